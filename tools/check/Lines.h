#pragma once
// The first stage of kelbrant-check: the configuration's lines, read and
// decoded one by one as kelbrant reads them, but all of them.

#include "tools/check/Common.h"

// Fills text.Lines and what the reading found from text.Data.
void ReadConfigLines(ConfigText& text);
