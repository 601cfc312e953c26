#pragma once
// The caller table of kelbrant-check: for each level that a caller can
// reach, what its callers of each class get and which display file they see.

#include <string>

#include "tools/check/Common.h"
#include "tools/check/Display.h"

void PrintCallerTable(const std::string& dir, const ConfigText& text, const DisplayUses& uses);
