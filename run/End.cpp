/*
 * Turns the outcome of a step, a message or a runtime error into the end of the process. The ends
 * made here go through EndRun, which calls the note before it exits. WriteConsoleLine and
 * EndIfStopped call each other, so showing a message line can itself end the run before the lines
 * after it are shown.
 */
#include "run/End.h"

#include "platform/Console.h"
#include "platform/Log.h"
#include "platform/Process.h"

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

void WriteConsoleLine(std::string_view line)
{
    EndIfStopped(ShowConsoleLine(line));
}

void EndWithMessage(int code, std::initializer_list<std::string_view> lines)
{
    for (std::string_view line : lines)
        WriteConsoleLine(line);
    EndRun(code);
}

void EndIfStopped(const StepOutcome& outcome)
{
    // The cases that end in EndRun need no break, as it does not return. RuntimeError leaves the
    // switch for the call below it.
    switch (outcome.Kind) {
    case OutcomeKind::Go:
        return;
    case OutcomeKind::Message:
        for (const std::string& line : outcome.Lines)
            WriteConsoleLine(line);
        EndRun(outcome.Code);
    case OutcomeKind::Break:
        ConsoleFlushKeyboard();
        LogConsoleLine("^C");
        ConsoleWriteLine("^C");
        EndRun(255);
    case OutcomeKind::RuntimeError:
        break;
    }
    RuntimeError(outcome.Code, outcome.Where);
}

void RuntimeError(int code, Location where)
{
    char line[64];
    std::size_t length = FormatRuntimeError(line, code, where);
    if (length > 0 && LogActive()) {
        // The line's own end is not part of the logged line.
        std::string_view shown(line, length - 1);
        LogReason(LogErrorText(code).View());
        LogConsoleLine(shown);
    }
    // With no formatted text nothing is shown or logged, yet the run still ends with the code.
    if (length > 0)
        ConsoleWriteDirect(std::string_view(line, length));
    EndRun(code);
}
