#include "platform/linux/ScreenFilter.h"

#include <cstring>

#include "platform/linux/Internal.h"

namespace {

constexpr std::uint8_t Esc = 0x1B;
constexpr std::uint8_t Bel = 0x07;
constexpr std::uint8_t Can = 0x18;
constexpr std::uint8_t Sub = 0x1A;

using Phase = ScreenFilter::Phase;

std::size_t Show(const ScreenFilter& filter, const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    if (filter.Utf8)
        return Cp437ToUtf8(in, size, out);
    std::memcpy(out, in, size);
    return size;
}

// One byte after an escape: what kind of sequence it begins. Only a control
// sequence is shown; its ESC was held back until now.
Phase AfterEscape(ScreenFilter& filter, std::uint8_t b, std::uint8_t* out, std::size_t& n)
{
    switch (b) {
    case '[':
        out[n++] = Esc;
        out[n++] = '[';
        filter.Clear = 0;
        return Phase::Control;
    case ']':  // operating system command
    case 'P':  // device control string
    case 'X':  // start of string
    case '^':  // privacy message
    case '_':  // application program command
        return Phase::String;
    case Esc:
        return Phase::Escape;
    default:
        break;
    }
    if (b >= 0x20 && b <= 0x2F)
        return Phase::EscapeTail;
    if (b >= 0x30 && b <= 0x7E)
        return Phase::Text;  // a two-byte escape sequence, dropped whole
    // Not a sequence at all: the lone ESC is dropped and the byte is text.
    n += Show(filter, &b, 1, out + n);
    return Phase::Text;
}

}  // namespace

std::size_t ScreenFilterRun(ScreenFilter& filter, const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    if (filter.Record) {
        std::memcpy(out, in, size);
        return size;
    }
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < size) {
        if (filter.At == Phase::Text) {
            // Text runs up to the next escape go in one piece.
            const void* esc = std::memchr(in + i, Esc, size - i);
            std::size_t end = esc != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(esc) - in) : size;
            n += Show(filter, in + i, end - i, out + n);
            if (end == size)
                break;
            filter.At = Phase::Escape;
            i = end + 1;
            continue;
        }
        std::uint8_t b = in[i++];
        switch (filter.At) {
        case Phase::Text:
            break;
        case Phase::Escape:
            filter.At = AfterEscape(filter, b, out, n);
            break;
        case Phase::EscapeTail:
            if (b == Esc)
                filter.At = Phase::Escape;
            else if (b >= 0x30 && b <= 0x7E)
                filter.At = Phase::Text;
            else if (b < 0x20 || b > 0x2F)
                filter.At = AfterEscape(filter, b, out, n);
            break;
        case Phase::Control:
            if (b == Esc) {
                filter.At = Phase::Escape;
            } else if (b >= 0x40 && b <= 0x7E) {
                out[n++] = b;
                if (b == 'J' && filter.Clear == 1) {
                    out[n++] = Esc;
                    out[n++] = '[';
                    out[n++] = 'H';
                }
                filter.At = Phase::Text;
            } else if (b >= 0x20 && b <= 0x3F) {
                out[n++] = b;
                filter.Clear = b == '2' && filter.Clear == 0 ? 1 : 2;
            } else if (b == Can || b == Sub) {
                out[n++] = b;  // the sequence is cancelled
                filter.At = Phase::Text;
            } else if (b < 0x20) {
                // A control byte inside a sequence acts and the sequence goes on.
                out[n++] = b;
            } else {
                n += Show(filter, &b, 1, out + n);
                filter.At = Phase::Text;
            }
            break;
        case Phase::String:
            if (b == Esc)
                filter.At = Phase::StringEscape;
            else if (b == Bel || b == Can || b == Sub)
                filter.At = Phase::Text;
            break;
        case Phase::StringEscape:
            // ESC \ ends the string; any other escape ends it too and begins
            // a sequence of its own.
            filter.At = b == '\\' ? Phase::Text : AfterEscape(filter, b, out, n);
            break;
        }
    }
    return n;
}
