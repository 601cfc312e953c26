/*
 * Appends to length-counted texts and silently drops what goes beyond 255 bytes; MakeText is an
 * append to an empty text.
 */
#include "text/ShortText.h"

#include <cstring>

ShortText MakeText(std::string_view text)
{
    ShortText result;
    AppendText(result, text);
    return result;
}

void AppendText(ShortText& text, std::string_view more)
{
    std::size_t room = ShortTextMax - text.Length;
    std::size_t count = more.size() < room ? more.size() : room;
    // Returning here also keeps the null data pointer of an empty view away from memcpy.
    if (count == 0)
        return;
    std::memcpy(text.Chars + text.Length, more.data(), count);
    text.Length = static_cast<std::uint8_t>(text.Length + count);
}

void AppendChar(ShortText& text, char c)
{
    if (text.Length < ShortTextMax)
        text.Chars[text.Length++] = c;
}
