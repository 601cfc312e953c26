#pragma once
// The local console: operator messages, one line at a time. Nothing written
// here reaches the caller.

#include <cstdint>
#include <string_view>

// Tells the console which port is the caller's, so that it can keep operator
// lines off a caller's line that shares the process's standard descriptors.
void ConsoleSelectPort(std::uint8_t port);
// Writes one line and its line end. 0, or the error code of the failed write.
int ConsoleWriteLine(std::string_view line);
// The runtime-error line, written straight to standard output (or where the
// console went); failures are ignored, since nothing is left to report them.
void ConsoleWriteDirect(std::string_view text);
// Empties the local keyboard's buffer.
void ConsoleFlushKeyboard();
