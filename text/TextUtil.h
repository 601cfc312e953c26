#pragma once
// Words and numbers in text. Words are separated by blanks (byte 32) only;
// numbers are decimal or, after "$", hexadecimal, with an optional sign.

#include <cstdint>
#include <string>
#include <string_view>

#include "text/ShortText.h"

// Position of the start of the n-th word at or after start; 0 when there is none.
std::uint8_t WordStart(const ShortText& text, std::uint8_t start, std::uint8_t n);
// count words from word number first, with the blanks between them as they stand.
ShortText ExtractWords(const ShortText& text, std::uint8_t first, std::uint8_t count);
ShortText IntToText(std::int32_t value);
// Fixed-point text, rounded half away from zero on the exact decimal value.
ShortText RealToText(double value, std::uint8_t decimals);
// The low 16 bits of the number; 0 for a text that is not a number.
std::int16_t TextToInt(const ShortText& text);

// The number syntax shared by TextToInt and the configuration's action
// numbers: an optional sign, then decimal digits below 2^31 or "$" and hex
// digits that fit in 32 bits, and nothing after. The sign is applied in 32-bit
// two's complement. False when the text is not a number.
bool ParseNumber(std::string_view text, std::uint32_t& value);

// The text without the blanks and tabs at either end, as a host or a sysop
// may leave them around a value.
std::string_view TrimBlanksAndTabs(std::string_view text);

// A user or record number as a host writes it in a drop file: blanks and
// tabs around, then 1 to 9 decimal digits and nothing else.
bool ParseDigits(std::string_view text, std::uint32_t& value);

// A whole number in decimal digits, for the log and the tools.
std::string DecimalText(std::uint64_t value);

// The text with control bytes (0 to 31, 127 to 159) and backslashes written
// as \xNN and \\.
std::string EscapeControls(std::string_view text);

// The text in double quotes for the log, escaped as EscapeControls does and
// a double quote in it written as \x22, so that the quotes end it.
std::string QuotedText(std::string_view text);
