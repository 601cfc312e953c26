#pragma once
// What kelbrant-check --line adds when a setting does not open: how the
// setting was read, what a setting must look like, and the valid setting
// nearest to it when it looks like a slip of the keyboard ("sockt:5",
// "Stdio", "ttyS0", "COM2").

#include <string>
#include <vector>

// The lines to print after "opens: no: ...": "read as: ...", then
// "nearest setting: ..." when one is near, then "settings: ...".
std::vector<std::string> LineAdvice(const char* value);
