#pragma once
// kelbrant-check --log WHERE: whether the operator log that KELBRANT_LOG=WHERE
// names can take the run's lines, for the user who runs the check, and if
// not, why: a link, a folder, a permission, a missing folder.

// Prints the report on standard output; 0 when the log can be used, 1 when not.
int CheckLog(const char* where);
