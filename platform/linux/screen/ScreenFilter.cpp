#include "platform/linux/screen/ScreenFilter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/linux/Internal.h"
#include "text/Cp437.h"

// Within a control sequence every byte is shown as the text around it
// would be, so only the escapes need a look: the text between them goes in
// runs, and a control sequence is text once its ESC [ is written, unless it
// is the clear, ESC [2J. The filter works on the code page's bytes; UTF-8
// is made of the text that passes, run by run.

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

// Where the text's runs end: at every escape but the start of a control
// sequence that is not the clear, and at one too near the end of the input
// to tell, with fewer than three bytes after it. Found sixty-four bytes at a
// time, one bit a byte, kept until the search passes the block: art has an
// escape every dozen bytes or so, nearly all of them control sequences that
// pass, and a search that starts anew at each one costs more than the rest
// of the filter.
struct RunEnds {
    const std::uint8_t* In;
    std::size_t Size;
    std::size_t Base = ~std::size_t{0};
    std::uint64_t Bits = 0;

    std::uint64_t BlockBits(std::size_t base) const
    {
        std::uint64_t bits = 0;
#if defined(__SSE2__)
        if (base + 64 + 3 <= Size) {
            auto same = [this](std::size_t at, std::uint8_t b) {
                __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + at));
                return static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(static_cast<char>(b)))));
            };
            // Without a branch on whether a piece has an escape: in art
            // about every other one has, and no guess would hold.
            for (std::size_t k = 0; k < 64; k += 16) {
                unsigned ends = same(base + k, Esc) &
                                (~same(base + k + 1, '[') | (same(base + k + 2, '2') & same(base + k + 3, 'J')));
                bits |= std::uint64_t{ends} << k;
            }
            return bits;
        }
#endif
        std::size_t end = Size - base < 64 ? Size : base + 64;
        for (std::size_t p = base; p < end; ++p) {
            bool ends = In[p] == Esc && (p + 4 > Size || In[p + 1] != '[' || (In[p + 2] == '2' && In[p + 3] == 'J'));
            bits |= std::uint64_t{ends} << (p - base);
        }
        return bits;
    }

    // The first place at or after from where the run ends; Size when the
    // run goes to the end.
    std::size_t Next(std::size_t from)
    {
        while (from < Size) {
            std::size_t base = from & ~std::size_t{63};
            if (base != Base) {
                Base = base;
                Bits = BlockBits(base);
            }
            std::uint64_t left = Bits & (~std::uint64_t{0} << (from - base));
            if (left != 0)
                return base + static_cast<std::size_t>(__builtin_ctzll(left));
            from = base + 64;
        }
        return Size;
    }
};

// The code page's glyphs at 128 to 159 as plain letters: Ç ü é â ä à å ç
// ê ë è ï î ì Ä Å, É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ.
constexpr char C1Letters[] = "CueaaaaceeeiiiAAEaAooouuyOUcLYPf";
static_assert(sizeof C1Letters == 32 + 1);

// Art holds few of them: sixteen bytes are looked at at once, and only a
// piece that has one is gone through byte by byte.
void ReplaceC1(std::uint8_t* bytes, std::size_t size)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i top = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i c1 = _mm_set1_epi8(static_cast<char>(0x80));
    for (; i + 16 <= size; i += 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(chunk, top), c1)) == 0)
            continue;
        for (std::size_t k = i; k < i + 16; ++k)
            if ((bytes[k] & 0xE0) == 0x80)
                bytes[k] = static_cast<std::uint8_t>(C1Letters[bytes[k] - 0x80]);
    }
#endif
    for (; i < size; ++i)
        if ((bytes[i] & 0xE0) == 0x80)
            bytes[i] = static_cast<std::uint8_t>(C1Letters[bytes[i] - 0x80]);
}

// Text goes out as it is, or as UTF-8: what passes the filter is the text
// and ASCII of its own, so the passing bytes are converted as they are.
void WriteText(const ScreenFilter& filter, const std::uint8_t* bytes, std::size_t size, std::uint8_t* out,
               std::size_t& n)
{
    if (filter.Utf8) {
        n += Cp437ToUtf8(bytes, size, out + n);
        return;
    }
    std::uint8_t* at = out + n;
    Write(bytes, size, out, n);
    if (!filter.DrawsC1)
        ReplaceC1(at, size);
}

// What passes unchanged is gathered as a span of the input and written in
// one piece where the output differs.
std::size_t FilterBytes(ScreenFilter& filter, const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    RunEnds ends{in, size};
    std::size_t n = 0;
    std::size_t i = 0;
    for (;;) {
        // An escape, byte by byte; it may have begun in an earlier call.
        while (i < size && filter.At != Phase::Text) {
            bool used = true;
            filter.At = Step(filter, in[i], out, n, used);
            i += used ? 1 : 0;
        }
        // Text, and the control sequences that are not the clear, up to
        // the next escape that is neither.
        std::size_t end = ends.Next(i);
        WriteText(filter, in + i, end - i, out, n);
        if (end == size)
            return n;
        i = end + 1;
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
    return FilterBytes(filter, in, size, out);
}
