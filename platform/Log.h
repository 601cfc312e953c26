#pragma once
// The operator log, chosen by KELBRANT_LOG: a file to append to, "stderr" or
// "syslog". Unset or empty, every procedure here does nothing. A log that
// cannot be written is dropped without a word: it never changes the run,
// and a line that its destination cannot take at once is dropped.

#include <cstdint>
#include <string_view>

#include "text/ShortText.h"

bool LogActive();
// The caller's port, once it is known: standard error is never written when
// it is that port's line.
void LogSelectPort(std::uint8_t port);
// One line, stamped with the time in UTC.
void LogWrite(std::string_view line);
// The run's last line. When lines were dropped before it, it ends with
// ", lines dropped N".
void LogLastLine(std::string_view line);
// Why the next console line is shown, where the console line does not say:
// the system's error text, and the setting that named what failed.
void LogReason(std::string_view reason);
// A console line of the run, with the reason held for it.
void LogConsoleLine(std::string_view line);
// The system's text for one of the file layer's error codes.
ShortText LogErrorText(int code);
// How the port's line is set, e.g. "FOSSIL_COM1=socket:5".
ShortText LogLineSetting(std::uint8_t port);
