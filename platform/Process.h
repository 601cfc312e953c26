#pragma once
// The end of the process. Written-out driver output, terminal settings and
// signal dispositions are put back here, and nowhere else.

[[noreturn]] void ProcessExit(int code);

// True once when a local break (Ctrl-C at the keyboard) has been noted since
// the last call.
bool ProcessTakeBreak();
