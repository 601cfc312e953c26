#pragma once
// The program's console messages, each said here once: the run shows them
// and kelbrant-check quotes them.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Files.h"
#include "records/DoorSys.h"

constexpr std::string_view MessageInvalidPort = "Invalid Comm Port specified!";
constexpr std::string_view MessageNoExitInfo = "EXITINFO.BBS not found in the current directory.";
constexpr std::string_view MessageNoFossil = "Unable to initialize the FOSSIL driver! Program ABORT!";
constexpr std::string_view MessageAbort = "Program ABORT!";
// "Unable to find " + the configuration file's full name + " !".
constexpr std::string_view MessageNoConfigBefore = "Unable to find ";
constexpr std::string_view MessageNoConfigAfter = " !";
constexpr std::string_view MessageConfigError = "Error in the configuration file!";
constexpr std::string_view MessageLineWithError = "Line with error: ";
constexpr std::string_view MessageNoLevel = "Unable to find this users security level in the config file.";
// "Unable to locate " + the display file's full name, then "Program abort!".
constexpr std::string_view MessageNoDisplay = "Unable to locate ";
constexpr std::string_view MessageDisplayAbort = "Program abort!";
// After a key wait that the caller's hang-up ended, below an empty line.
constexpr std::string_view MessageCarrierLost = "\xFE Carrier Lost! Aborting \"Wait for ENTER\" feature";
constexpr std::string_view MessageBadMask = " Command Line Error - Program Terminating!";
// The record's name + this, for a DOOR.SYS that cannot be opened.
constexpr std::string_view MessageDoorSysNotOpened = " cannot be opened for reading and writing.";

constexpr std::string_view UsageLines[] = {
    "Program syntax is as follows:",
    "",
    "KELBRANT [Comm Port] [Path to KELBRANT files]",
    "",
    "Where:",
    "             Comm Port = The port number of the BBS line to use.",
    "Path to KELBRANT files = The complete path to the KELBRANT files.",
    "",
    "  Eg- KELBRANT 1 C:\\KELBRANT\\",
};

// What a name that is no regular file is: "a folder", "a FIFO", ...
std::string_view FileKindName(FileKind kind);

// The console line for a DOOR.SYS that cannot be used, naming it as found;
// "Program ABORT!" follows it.
std::string DoorSysFaultText(DoorSysFault fault, std::size_t line, std::string_view name);
