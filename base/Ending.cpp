/*
 * Builds the outcomes with which a step asks for an end, and the locations and text of runtime
 * errors. ShowConsoleLine turns a failed write into an outcome through StopWithRuntimeError, and
 * RuntimeErrorLine takes its text from FormatRuntimeError. No state is kept here between calls.
 */
#include "base/Ending.h"

#include <cstdio>

#include "platform/Console.h"
#include "platform/Log.h"
#include "platform/Process.h"

Location WriteBackLocation(ReplaceStep step)
{
    if (step == ReplaceStep::ReadTail)
        return Location::ExitInfoReadTail;
    // A step of value 1 gives 0001:0011 and 9 gives 0001:0019, so renumbering ReplaceStep changes
    // the printed locations.
    return static_cast<Location>(static_cast<std::uint32_t>(Location::WriteBackCreate) +
                                 static_cast<std::uint32_t>(step) - 1u);
}

Location DoorSysWriteBackLocation(ReplaceStep step)
{
    if (step == ReplaceStep::ReadTail)
        return Location::DoorSysReadTail;
    return static_cast<Location>(static_cast<std::uint32_t>(Location::DoorSysWriteBack) +
                                 static_cast<std::uint32_t>(step) - 1u);
}

StepOutcome ShowConsoleLine(std::string_view line)
{
    LogConsoleLine(line);
    // A failed write returns before any break is taken, so its error comes first.
    if (int error = ConsoleWriteLine(line))
        return StopWithRuntimeError(error, Location::ConsoleWrite);
    // A local break is acted on after the line that follows it.
    if (ProcessTakeBreak()) {
        StepOutcome outcome;
        outcome.Kind = OutcomeKind::Break;
        outcome.Code = 255;
        return outcome;
    }
    return {};
}

StepOutcome StopWithMessage(int code, std::initializer_list<std::string_view> lines)
{
    StepOutcome outcome;
    outcome.Kind = OutcomeKind::Message;
    outcome.Code = code;
    // The lines are copied, so the outcome can outlive the caller's text.
    for (std::string_view line : lines)
        outcome.Lines.emplace_back(line);
    return outcome;
}

StepOutcome StopWithRuntimeError(int code, Location where)
{
    StepOutcome outcome;
    outcome.Kind = OutcomeKind::RuntimeError;
    outcome.Code = code;
    outcome.Where = where;
    return outcome;
}

std::size_t FormatRuntimeError(char (&line)[64], int code, Location where)
{
    auto place = static_cast<std::uint32_t>(where);
    // The remainder keeps the code to three digits: 1002 prints as 002.
    int length = std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\n", code % 1000,
                               static_cast<unsigned>(place >> 16), static_cast<unsigned>(place & 0xFFFF));
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

std::string RuntimeErrorLine(int code, Location where)
{
    char line[64];
    std::size_t length = FormatRuntimeError(line, code, where);
    // Leaves off the line end: 32 characters become 31 for code 100.
    return length > 0 ? std::string(line, length - 1) : std::string();
}
