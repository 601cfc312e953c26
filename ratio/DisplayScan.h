#pragma once
// The items of a display file, read from bytes handed in by blocks: a run of
// plain bytes, one of the control codes, a macro with its selector, or the
// Ctrl-Z that ends the display. The player reads its files with it, and so
// does the sysop's checker, so that both see the same items.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KELBRANT_SCAN_AVX2 1
#endif

constexpr std::uint8_t WaitCode = 1;
constexpr std::uint8_t PauseCode = 2;
constexpr std::uint8_t StopOnCode = 3;
constexpr std::uint8_t UserMacro = 6;
constexpr std::uint8_t RatioMacro = 11;
constexpr std::uint8_t DisplayEnd = 26;

enum class DisplayItemKind : std::uint8_t { Text, Wait, Pause, StopOn, Macro, End };

struct DisplayItem {
    DisplayItemKind Kind = DisplayItemKind::End;
    std::size_t Start = 0;  // Text: the plain bytes from Start up to End of the block
    std::size_t End = 0;
    std::uint8_t Code = 0;  // Macro: UserMacro or RatioMacro, and the selector byte
    std::uint8_t Selector = 0;
};

struct DisplayScanner {
    std::uint8_t PendingMacro = 0;  // a macro code whose selector is the next block's first byte
};

namespace displayscan {

struct CodeTable {
    bool Is[256] = {};
    constexpr CodeTable()
    {
        Is[WaitCode] = Is[PauseCode] = Is[StopOnCode] = Is[UserMacro] = Is[RatioMacro] = Is[DisplayEnd] = true;
    }
};
inline constexpr CodeTable Codes;

// Every code is below 27, the escape byte, so eight bytes of which none is
// below 27 hold no code. The test is exact for whether such a byte is
// present, not for which one it is.
inline bool HasByteBelow27(std::uint64_t word)
{
    constexpr std::uint64_t Ones = 0x0101010101010101ull;
    return ((word - Ones * 27) & ~word & (Ones * 0x80)) != 0;
}

#if defined(__SSE2__)
// The codes among sixteen bytes, one bit each. Compared with every code, so
// that the line ends of ANSI text, which are low bytes too, cost no branch.
inline unsigned CodeBits(const std::uint8_t* at)
{
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i hit = _mm_cmpeq_epi8(chunk, _mm_set1_epi8(WaitCode));
    for (std::uint8_t code : {PauseCode, StopOnCode, UserMacro, RatioMacro, DisplayEnd})
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(static_cast<char>(code))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

#if defined(KELBRANT_SCAN_AVX2)
// The same test on thirty-two bytes, on processors that have AVX2 (almost
// every one in use): half the instructions for the same bytes.
[[gnu::target("avx2")]] inline unsigned CodeBits32(const std::uint8_t* at)
{
    __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    __m256i hit = _mm256_cmpeq_epi8(chunk, _mm256_set1_epi8(WaitCode));
    for (std::uint8_t code : {PauseCode, StopOnCode, UserMacro, RatioMacro, DisplayEnd})
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(chunk, _mm256_set1_epi8(static_cast<char>(code))));
    return static_cast<unsigned>(_mm256_movemask_epi8(hit));
}

// Sixty-four bytes at a time while they last: where the first code is, or
// where fewer than sixty-four are left.
[[gnu::target("avx2")]] inline std::size_t PlainRunEnd64Avx2(const std::uint8_t* bytes, std::size_t end,
                                                             std::size_t limit)
{
    while (end + 64 <= limit) {
        std::uint64_t bits = CodeBits32(bytes + end) | std::uint64_t{CodeBits32(bytes + end + 32)} << 32;
        if (bits != 0)
            return end + static_cast<unsigned>(__builtin_ctzll(bits));
        end += 64;
    }
    return end;
}

inline bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}
#endif

// The end of the run of plain bytes that starts at from, at most at limit.
inline std::size_t PlainRunEnd(const std::uint8_t* bytes, std::size_t from, std::size_t limit)
{
    std::size_t end = from;
#if defined(KELBRANT_SCAN_AVX2)
    // The steps below end at once at a code that the wide steps found.
    if (end + 128 <= limit && HasAvx2())
        end = PlainRunEnd64Avx2(bytes, end, limit);
#endif
#if defined(__SSE2__)
    // Sixty-four bytes at a time, then sixteen.
    while (end + 64 <= limit) {
        std::uint64_t bits = CodeBits(bytes + end) | std::uint64_t{CodeBits(bytes + end + 16)} << 16 |
                             std::uint64_t{CodeBits(bytes + end + 32)} << 32 |
                             std::uint64_t{CodeBits(bytes + end + 48)} << 48;
        if (bits != 0)
            return end + static_cast<unsigned>(__builtin_ctzll(bits));
        end += 64;
    }
    while (end + 16 <= limit) {
        if (unsigned bits = CodeBits(bytes + end))
            return end + static_cast<unsigned>(__builtin_ctz(bits));
        end += 16;
    }
#endif
    while (end < limit) {
        if (end + 8 <= limit) {
            std::uint64_t word;
            std::memcpy(&word, bytes + end, sizeof word);
            if (!HasByteBelow27(word)) {
                end += 8;
                continue;
            }
        }
        if (Codes.Is[bytes[end]])
            break;
        ++end;
    }
    return end;
}

}  // namespace displayscan

// The next item from bytes[pos] on, with pos just after it; false when the
// block is used up. A Ctrl-Z is given as an End item and not consumed. The
// byte after a macro code is its selector whatever it is, even in the next
// block.
inline bool NextDisplayItem(DisplayScanner& scan, const std::uint8_t* bytes, std::size_t size, std::size_t& pos,
                            DisplayItem& item)
{
    if (pos >= size)
        return false;
    if (scan.PendingMacro != 0) {
        item.Kind = DisplayItemKind::Macro;
        item.Code = scan.PendingMacro;
        item.Selector = bytes[pos++];
        scan.PendingMacro = 0;
        return true;
    }
    std::uint8_t b = bytes[pos];
    switch (b) {
    case DisplayEnd:
        item.Kind = DisplayItemKind::End;
        return true;
    case WaitCode:
        item.Kind = DisplayItemKind::Wait;
        ++pos;
        return true;
    case PauseCode:
        item.Kind = DisplayItemKind::Pause;
        ++pos;
        return true;
    case StopOnCode:
        item.Kind = DisplayItemKind::StopOn;
        ++pos;
        return true;
    case UserMacro:
    case RatioMacro:
        ++pos;
        if (pos == size) {
            scan.PendingMacro = b;
            return false;
        }
        item.Kind = DisplayItemKind::Macro;
        item.Code = b;
        item.Selector = bytes[pos++];
        return true;
    default:
        break;
    }
    item.Kind = DisplayItemKind::Text;
    item.Start = pos;
    pos = displayscan::PlainRunEnd(bytes, pos + 1, size);
    item.End = pos;
    return true;
}

// At the end of the file: a macro code as its last byte takes the selector
// 26, and is the last item.
inline bool FinishDisplayItems(DisplayScanner& scan, DisplayItem& item)
{
    if (scan.PendingMacro == 0)
        return false;
    item.Kind = DisplayItemKind::Macro;
    item.Code = scan.PendingMacro;
    item.Selector = DisplayEnd;
    scan.PendingMacro = 0;
    return true;
}
