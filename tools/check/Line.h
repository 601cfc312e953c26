#pragma once
// kelbrant-check --line SETTING: opens a caller's line as kelbrant would, from
// any value that FOSSIL_COM1 ... FOSSIL_COM4 take, and tells what it is.

// Prints the report on standard output; 0 when the line opens, 1 when not.
int CheckLine(const char* setting);
