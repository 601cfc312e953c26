#pragma once
// The one place where the run ends: the steps answer outcomes, and the run
// makes the end that they call for here.

#include <initializer_list>
#include <string_view>

#include "base/Ending.h"

// What is noted at every end, just before the process ends. The run sets it
// when it starts; an end before that, or without a run, notes nothing.
using EndNote = void (*)(int code);
void SetEndNote(EndNote note);

[[noreturn]] void EndRun(int code);
[[noreturn]] void EndWithMessage(int code, std::initializer_list<std::string_view> lines);
[[noreturn]] void RuntimeError(int code, Location where);
// Makes the end that the outcome calls for, and returns when it calls for none.
void EndIfStopped(const StepOutcome& outcome);
// A console line of the run's own, which ends it as ShowConsoleLine calls for.
void WriteConsoleLine(std::string_view line);
