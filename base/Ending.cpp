#include "base/Ending.h"

#include <cstdio>

#include "platform/Console.h"
#include "platform/Log.h"
#include "platform/Process.h"

Location WriteBackLocation(ReplaceStep step)
{
    if (step == ReplaceStep::ReadTail)
        return Location::ExitInfoReadTail;
    return static_cast<Location>(static_cast<std::uint32_t>(Location::WriteBackCreate) +
                                 static_cast<std::uint32_t>(step) - 1u);
}

void WriteConsoleLine(std::string_view line)
{
    LogConsoleLine(line);
    if (int error = ConsoleWriteLine(line))
        RuntimeError(error, Location::ConsoleWrite);
    // A local break is acted on after the line that follows it.
    if (ProcessTakeBreak()) {
        ConsoleFlushKeyboard();
        LogConsoleLine("^C");
        ConsoleWriteLine("^C");
        EndRun(255);
    }
}

static EndNote Note = nullptr;

void SetEndNote(EndNote note)
{
    Note = note;
}

void EndRun(int code)
{
    if (Note != nullptr)
        Note(code);
    ProcessExit(code);
}

void EndWithMessage(int code, std::initializer_list<std::string_view> lines)
{
    for (std::string_view line : lines)
        WriteConsoleLine(line);
    EndRun(code);
}

StepOutcome StopWithMessage(int code, std::initializer_list<std::string_view> lines)
{
    StepOutcome outcome;
    outcome.Kind = OutcomeKind::Message;
    outcome.Code = code;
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

void EndIfStopped(const StepOutcome& outcome)
{
    switch (outcome.Kind) {
    case OutcomeKind::Go:
        return;
    case OutcomeKind::Message:
        for (const std::string& line : outcome.Lines)
            WriteConsoleLine(line);
        EndRun(outcome.Code);
    case OutcomeKind::RuntimeError:
        break;
    }
    RuntimeError(outcome.Code, outcome.Where);
}

namespace {

// Formats the line into a buffer of the caller's: the end needs no memory.
int FormatRuntimeError(char (&line)[64], int code, Location where)
{
    auto place = static_cast<std::uint32_t>(where);
    return std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\n", code % 1000,
                         static_cast<unsigned>(place >> 16), static_cast<unsigned>(place & 0xFFFF));
}

}  // namespace

std::string RuntimeErrorLine(int code, Location where)
{
    char line[64];
    int length = FormatRuntimeError(line, code, where);
    return length > 0 ? std::string(line, static_cast<std::size_t>(length - 1)) : std::string();
}

void RuntimeError(int code, Location where)
{
    char line[64];
    int length = FormatRuntimeError(line, code, where);
    if (length > 0 && LogActive()) {
        // The line's own end is not part of the logged line.
        std::string_view shown(line, static_cast<std::size_t>(length - 1));
        LogReason(LogErrorText(code).View());
        LogConsoleLine(shown);
    }
    if (length > 0)
        ConsoleWriteDirect(std::string_view(line, static_cast<std::size_t>(length)));
    EndRun(code);
}
