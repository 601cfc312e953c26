#include "platform/linux/ScreenFilter.h"

#include <cstring>

#include "platform/linux/Internal.h"
#include "text/Cp437.h"

// Within a control sequence every byte is shown as the text around it
// would be, so only the escapes need a look: the text between them goes in
// runs, and a control sequence is text once its ESC [ is written, unless it
// is the clear, ESC [2J. The filter works on the code page's bytes; UTF-8
// is made of what passes.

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

// The filter on the bytes as they are. What passes unchanged is gathered
// as a span of the input and written in one piece where the output differs.
std::size_t FilterBytes(ScreenFilter& filter, const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    std::size_t n = 0;
    std::size_t i = 0;
    for (;;) {
        // An escape, byte by byte; it may have begun in an earlier call.
        while (i < size && filter.At != Phase::Text) {
            bool used = true;
            filter.At = Step(filter, in[i], out, n, used);
            i += used ? 1 : 0;
        }
        std::size_t from = i;
        // Text, and the control sequences that are not the clear, up to
        // the next escape that is neither.
        for (;;) {
            const void* found = std::memchr(in + i, Esc, size - i);
            if (found == nullptr) {
                Write(in + from, size - from, out, n);
                return n;
            }
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - in) + 1;
            if (size - i < 3 || in[i] != '[' || (in[i + 1] == '2' && in[i + 2] == 'J'))
                break;
            ++i;
        }
        Write(in + from, i - 1 - from, out, n);
        filter.At = Phase::Escape;
    }
}

}  // namespace

std::size_t ScreenFilterRun(ScreenFilter& filter, const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    if (filter.Record) {
        std::memcpy(out, in, size);
        return size;
    }
    if (!filter.Utf8)
        return FilterBytes(filter, in, size, out);
    // What passes the filter is the text and ASCII of its own, so the
    // filtered bytes are converted as they are: in pieces, through a
    // buffer that the cache keeps.
    constexpr std::size_t Piece = 4096;
    std::uint8_t filtered[ScreenFilterRoom(Piece, false)];
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; i += Piece) {
        std::size_t piece = size - i < Piece ? size - i : Piece;
        n += Cp437ToUtf8(filtered, FilterBytes(filter, in + i, piece, filtered), out + n);
    }
    return n;
}
