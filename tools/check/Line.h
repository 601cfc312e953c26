#pragma once
// kelbrant-check --line SETTING: opens a caller's line as kelbrant would, from
// any value that FOSSIL_COM1 ... FOSSIL_COM4 take, and tells what it is.

// Prints the report on standard output; 0 when the line opens, 1 when not.
int CheckLine(const char* setting);

// kelbrant-check --line SETTING --no-open: the setting's form and what it
// names (a descriptor that is open and a socket, a device that is there),
// without opening anything or connecting anywhere: what a wrapper may check
// before it starts the program. 0 when nothing is wrong, 1 when something is.
int CheckLineForm(const char* setting);
