#pragma once
// The DOS code page as UTF-8, for terminals that show UTF-8: the operator's
// screen, and a caller's line that is set to it.

#include <cstddef>
#include <cstdint>

// Writes the UTF-8 form of size bytes to out, which has room for three bytes
// a byte; returns the number of bytes written.
std::size_t Cp437ToUtf8(const std::uint8_t* in, std::size_t size, std::uint8_t* out);
// One byte's UTF-8 form, exactly its own bytes written; and its length.
std::size_t Cp437CharToUtf8(std::uint8_t b, std::uint8_t* out);
std::size_t Cp437Utf8Length(std::uint8_t b);
