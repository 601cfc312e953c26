#pragma once
// The first stage of kelbrant-check: the configuration's lines, read and
// decoded one by one as kelbrant reads them, but all of them.

#include "tools/check/Common.h"

// Fills text.Lines and what the reading found from text.Data.
void ReadConfigLines(ConfigText& text);

// The next line from data[pos] on, the last one without a line end
// included; false after the last line or the Ctrl-Z.
bool NextConfigLine(LineReader& reader, const std::vector<std::uint8_t>& data, std::size_t& pos);
