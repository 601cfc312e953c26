#include "platform/linux/ScreenFilter.h"

#include <cstring>

#include "platform/linux/Internal.h"

// Within a control sequence every byte is shown as the text around it
// would be, so only the escapes need a look: the text between them goes in
// runs, and a control sequence is text once its ESC [ is written, unless it
// is the clear, ESC [2J.

namespace {

constexpr std::uint8_t Esc = 0x1B;
constexpr std::uint8_t Bel = 0x07;
constexpr std::uint8_t Can = 0x18;
constexpr std::uint8_t Sub = 0x1A;
constexpr std::uint8_t Home[] = {Esc, '[', 'H'};

using Phase = ScreenFilter::Phase;

void Write(const std::uint8_t* bytes, std::size_t size, std::uint8_t* out, std::size_t& n)
{
    std::memcpy(out + n, bytes, size);
    n += size;
}

// One byte of an escape, taken byte by byte: the state after it. Text means
// the escape has ended; the byte itself is left to the text that follows
// when `used` comes back false.
Phase Step(ScreenFilter& filter, std::uint8_t b, std::uint8_t* out, std::size_t& n, bool& used)
{
    used = true;
    switch (filter.At) {
    case Phase::Text:
        break;
    case Phase::Escape:
    case Phase::StringEscape:
        if (filter.At == Phase::StringEscape && b == '\\')
            return Phase::Text;  // the string terminator
        // Any other escape inside a string ends the string and begins a
        // sequence of its own.
        switch (b) {
        case '[': {
            static const std::uint8_t Start[] = {Esc, '['};
            Write(Start, sizeof Start, out, n);
            return Phase::Control;
        }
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
        // Not a sequence at all: the lone ESC is dropped, the byte is text.
        used = false;
        return Phase::Text;
    case Phase::EscapeTail:
        if (b >= 0x20 && b <= 0x2F)
            return Phase::EscapeTail;
        if (b >= 0x30 && b <= 0x7E)
            return Phase::Text;
        filter.At = Phase::Escape;
        return Step(filter, b, out, n, used);
    case Phase::Control:
        if (b == '2') {
            Write(&b, 1, out, n);
            return Phase::ClearTwo;
        }
        used = false;
        return Phase::Text;
    case Phase::ClearTwo:
        if (b == 'J') {
            Write(&b, 1, out, n);
            Write(Home, sizeof Home, out, n);
            return Phase::Text;
        }
        used = false;
        return Phase::Text;
    case Phase::String:
        if (b == Esc)
            return Phase::StringEscape;
        return b == Bel || b == Can || b == Sub ? Phase::Text : Phase::String;
    }
    used = false;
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
    for (;;) {
        // An escape, byte by byte; it may have begun in an earlier call.
        while (i < size && filter.At != Phase::Text) {
            bool used = true;
            filter.At = Step(filter, in[i], out, n, used);
            i += used ? 1 : 0;
        }
        if (i == size)
            return n;
        // Text up to the next escape.
        std::size_t end;
        if (filter.Utf8) {
            end = i + Cp437ToUtf8Until(in + i, size - i, Esc, out, n);
        } else {
            const void* found = std::memchr(in + i, Esc, size - i);
            end = found != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - in) : size;
            Write(in + i, end - i, out, n);
        }
        if (end == size)
            return n;
        i = end + 1;
        // Most escapes begin a control sequence that is not the clear: it
        // is written as it is, and the rest of it is text.
        if (size - i >= 3 && in[i] == '[' && (in[i + 1] != '2' || in[i + 2] != 'J')) {
            static const std::uint8_t Start[] = {Esc, '['};
            Write(Start, sizeof Start, out, n);
            ++i;
            continue;
        }
        filter.At = Phase::Escape;
    }
}
