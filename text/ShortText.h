#pragma once
// A text of at most 255 single-byte characters that carries its own length.
// Every text in the program is of this kind; a longer result keeps its
// first 255 bytes. Bytes are characters of the DOS code page and pass
// through untouched.

#include <cstdint>
#include <string_view>

constexpr std::uint8_t ShortTextMax = 255;

struct ShortText {
    std::uint8_t Length = 0;
    char Chars[ShortTextMax] = {};

    std::string_view View() const { return {Chars, Length}; }
    // Positions count from 1, as in the rules that the utilities follow.
    char At(std::uint8_t position) const { return Chars[position - 1]; }
};

ShortText MakeText(std::string_view text);
void AppendText(ShortText& text, std::string_view more);
void AppendChar(ShortText& text, char c);

inline bool operator==(const ShortText& a, const ShortText& b)
{
    return a.View() == b.View();
}
