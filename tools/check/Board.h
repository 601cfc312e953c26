#pragma once
// kelbrant-check --board HOST:BBSDIR DIR: what the program would do to every
// active caller of the board if each called now, through the program's own
// configuration reader and decision, writing nothing. The board is walked one
// user at a time and never held whole.
//
// Exit code: 0 when the board was read and nothing would fail, 1 when a run
// would fail for some caller, 2 when the board or the configuration cannot
// be read.

#include <string_view>

enum class BoardFormat : unsigned char { Text, Csv, Json };

// The format's name as the option takes it: "text", "csv" or "json".
bool BoardFormatFromName(std::string_view name, BoardFormat& format);

int CheckBoard(std::string_view hostAndRoot, std::string_view dir, bool list, BoardFormat format);
