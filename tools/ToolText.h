#pragma once
// What the sysop tools share: error texts, printable quotes of DOS text, and
// reading a whole file through the program's own file layer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/ShortText.h"

// A sentence for one of the file layer's error codes.
std::string ErrorText(int code);

// Text of the DOS code page as UTF-8, with control characters shown as ^X.
std::string Printable(std::string_view text);

// Reads all of path (at most limit bytes are kept; total counts them all).
// 0, or the file layer's error code; opened tells whether the open worked.
int ReadWholeFile(std::string_view path, std::vector<std::uint8_t>& data, std::size_t limit, std::size_t& total,
                  bool& opened);

// A decimal number from 0 to max, all digits; false otherwise.
bool ReadDecimal(std::string_view text, std::uint32_t max, std::uint32_t& value);

// Flushes and closes standard output and answers code, or, when either
// fails (a full disk, a closed pipe), says so on standard error and answers
// 2: a report that did not reach its reader is no report.
int FinishOutput(const char* tool, int code);
