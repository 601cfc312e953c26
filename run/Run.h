#pragma once
// The run from the command line to the exit code. Never returns.
[[noreturn]] void RunProgram(int count, const char* const* arguments);
void ShowUsage();
