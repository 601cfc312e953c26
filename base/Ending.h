#pragma once
// How the steps of the run come out, and the code locations of its runtime
// errors. A step answers an outcome; only the run ends the process
// (run/End.h).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"

// Code locations of the runtime-error line: the high word names the file
// operation's subject, the low word the operation.
enum class Location : std::uint32_t {
    ExitInfoRead = 0x0001'0001,
    ExitInfoReadTail = 0x0001'0002,
    ExitInfoClose = 0x0001'0003,
    WriteBackCreate = 0x0001'0011,  // the write-back steps follow in order, up to 0001:0019
    ConfigRead = 0x0002'0001,
    ConfigClose = 0x0002'0002,
    DisplayRead = 0x0003'0001,
    DisplayClose = 0x0003'0002,
    ConsoleWrite = 0x0004'0001,
    DoorSysRead = 0x0005'0001,
    DoorSysClose = 0x0005'0002,
    DoorSysReadTail = 0x0005'0003,   // the copy of what the write-back keeps of the file
    DoorSysWriteBack = 0x0005'0011,  // the write-back steps follow in order
};

Location WriteBackLocation(ReplaceStep step);
Location DoorSysWriteBackLocation(ReplaceStep step);

// The console line of a runtime error, "Runtime error 100 at 0001:0001.".
std::string RuntimeErrorLine(int code, Location where);
// The same into a buffer of the caller's, with its line end, for an end that
// needs no memory; answers its length, or 0.
std::size_t FormatRuntimeError(char (&line)[64], int code, Location where);

// How a step of the run came out: it went through, or it calls for an end
// (with console lines, a runtime error, or the local break's), which the run
// then makes. A step that answers an outcome ends nothing itself.
enum class OutcomeKind : std::uint8_t { Go, Message, RuntimeError, Break };

struct [[nodiscard]] StepOutcome {
    OutcomeKind Kind = OutcomeKind::Go;
    int Code = 0;                    // the exit code
    Location Where{};                // a runtime error's code location
    std::vector<std::string> Lines;  // the console lines of an end with a message
};

// Writes a line to the local console. It calls for the runtime-error end
// when the write fails and for the break's end when a local break is
// waiting; the run makes either.
StepOutcome ShowConsoleLine(std::string_view line);

StepOutcome StopWithMessage(int code, std::initializer_list<std::string_view> lines);
StepOutcome StopWithRuntimeError(int code, Location where);
inline bool Stops(const StepOutcome& outcome)
{
    return outcome.Kind != OutcomeKind::Go;
}
