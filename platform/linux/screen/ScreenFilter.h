#pragma once
// What the local screen is given of the display. The operator's terminal is
// a modern one, which understands far more escape sequences than the DOS
// console that display files are drawn for: a title, a clipboard write or a
// device string in a caller's name must not reach it. The screen gets what
// an ANSI.SYS console interprets, the plain bytes and the control sequences
// (ESC [ parameters final byte); every other escape sequence is dropped,
// strings (ESC ] ... ESC P ... ESC X ... ESC ^ ... ESC _ ...) up to their BEL
// or their string terminator ESC \. The caller's line is not filtered.
//
// The console clears the screen and homes the cursor at ESC [2J, which a
// modern terminal leaves where it is: the screen gets ESC [H after it.
//
// With Utf8 set the code page's characters are written as UTF-8. Written as
// the bytes themselves, 128 to 159 are the C1 controls of a modern terminal
// (155 begins a control sequence, 157 a title): they go out as the plain
// letter nearest to the code page's glyph (the u of \x81, a c for \x9B)
// unless the screen is known to draw them (DrawsC1). A screen that is a file
// or a pipe, a record of the display, takes every byte as it is (Record).
// The state carries over between calls, so a sequence may be split anywhere.

#include <cstddef>
#include <cstdint>

struct ScreenFilter {
    // Control: just after ESC [; ClearTwo: after ESC [2, which a J makes the
    // clear.
    enum class Phase : std::uint8_t { Text, Escape, EscapeTail, Control, ClearTwo, String, StringEscape };
    Phase At = Phase::Text;
    bool Utf8 = false;
    bool DrawsC1 = false;
    bool Record = false;
};

// The room that out must have for size bytes of input: the most bytes that
// ScreenFilterRun returns, and the few more that it may write past them.
constexpr std::size_t ScreenFilterRoom(std::size_t size, bool utf8)
{
    return (utf8 ? 3 : 2) * size + 4 + 3;
}

// Filters size bytes into out and returns how many were written.
std::size_t ScreenFilterRun(ScreenFilter& filter, const std::uint8_t* in, std::size_t size, std::uint8_t* out);
