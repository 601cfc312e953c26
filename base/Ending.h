#pragma once
// The one place where the run ends early or with an error. Every subsystem
// may end the run through here; the run itself tells what is noted at an end.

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
    DoorSysWriteBack = 0x0005'0011,  // the write-back steps follow in order
};

Location WriteBackLocation(ReplaceStep step);

// Writes a line to the local console, ending the run when the write fails or
// when a local break is waiting.
void WriteConsoleLine(std::string_view line);

// What is noted at every end, just before the process ends. The run sets it
// when it starts; an end before that, or without a run, notes nothing.
using EndNote = void (*)(int code);
void SetEndNote(EndNote note);

[[noreturn]] void EndRun(int code);
[[noreturn]] void EndWithMessage(int code, std::initializer_list<std::string_view> lines);
[[noreturn]] void RuntimeError(int code, Location where);
// The console line of a runtime error, "Runtime error 100 at 0001:0001.".
std::string RuntimeErrorLine(int code, Location where);

// How a step of the run came out: it went through, or it calls for one of the
// two ends above, which the run then makes. A step that answers an outcome
// ends nothing itself.
enum class OutcomeKind : std::uint8_t { Go, Message, RuntimeError };

struct [[nodiscard]] StepOutcome {
    OutcomeKind Kind = OutcomeKind::Go;
    int Code = 0;                    // the exit code
    Location Where{};                // a runtime error's code location
    std::vector<std::string> Lines;  // the console lines of an end with a message
};

StepOutcome StopWithMessage(int code, std::initializer_list<std::string_view> lines);
StepOutcome StopWithRuntimeError(int code, Location where);
inline bool Stops(const StepOutcome& outcome)
{
    return outcome.Kind != OutcomeKind::Go;
}
// Makes the end that the outcome calls for, and returns when it calls for none.
void EndIfStopped(const StepOutcome& outcome);
