// The DOS code page's upper half as Unicode, for an operator's UTF-8 terminal.

#include "text/Cp437.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KELBRANT_CP437_WIDE 1
#endif

static const char16_t UpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

namespace {

// Each byte's UTF-8 form, worked out once: its length and up to three
// bytes, also as a word that is stored whole: the bytes in its low three
// bytes, the length in its top byte. The upper half's bytes are also kept
// by their place in the character, for the wide steps' table lookups.
struct Utf8Table {
    std::uint8_t Length[256];
    std::uint8_t Bytes[256][3];
    std::uint32_t Word[256];
    alignas(64) std::uint8_t Lead[128];
    alignas(64) std::uint8_t Second[128];
    alignas(64) std::uint8_t Third[128];
    // Slot j of register k takes character 16k + j: its first byte from the
    // leads (an index below 64), its second from the seconds (64 and up),
    // its third from the thirds in a step of its own.
    alignas(64) std::uint8_t Spread[4][64];
};

Utf8Table MakeTable()
{
    Utf8Table table{};
    for (unsigned b = 0; b < 256; ++b) {
        if (b < 0x80) {
            table.Length[b] = 1;
            table.Bytes[b][0] = static_cast<std::uint8_t>(b);
            continue;
        }
        char16_t c = UpperHalf[b - 0x80];
        if (c < 0x800) {
            table.Length[b] = 2;
            table.Bytes[b][0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
            table.Bytes[b][1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        } else {
            table.Length[b] = 3;
            table.Bytes[b][0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
            table.Bytes[b][1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            table.Bytes[b][2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        }
    }
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint8_t* bytes = table.Bytes[b];
        table.Word[b] = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | table.Length[b] << 24);
    }
    for (unsigned k = 0; k < 128; ++k) {
        table.Lead[k] = table.Bytes[0x80 + k][0];
        table.Second[k] = table.Bytes[0x80 + k][1];
        table.Third[k] = table.Bytes[0x80 + k][2];
    }
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t j = 0; j < 16; ++j) {
            auto place = static_cast<std::uint8_t>(16 * k + j);
            table.Spread[k][4 * j] = place;
            table.Spread[k][4 * j + 1] = static_cast<std::uint8_t>(64 + place);
            table.Spread[k][4 * j + 2] = place;
        }
    return table;
}

const Utf8Table Table = MakeTable();

// Eight bytes at a time: eight of plain ASCII go in one store, and a group
// with a byte of the upper half goes byte by byte without a branch, one
// word loaded and stored a byte, of which its length counts. Art mixes the
// halves too finely for a branch per byte to guess. A word reaches a byte
// past the three a byte that out has room for, so the last byte is never in
// a group.
std::size_t ToUtf8Narrow(const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    constexpr std::uint64_t High = 0x8080808080808080u;
    std::size_t n = 0;
    std::size_t i = 0;
    for (; i + 8 < size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + i, sizeof word);
        if ((word & High) == 0) {
            std::memcpy(out + n, &word, sizeof word);
            n += 8;
            continue;
        }
        for (std::size_t k = 0; k < 8; ++k) {
            std::uint32_t glyph = Table.Word[in[i + k]];
            std::memcpy(out + n, &glyph, sizeof glyph);
            n += glyph >> 24;
        }
    }
    for (; i < size; ++i) {
        std::uint8_t b = in[i];
        if (b < 0x80) {
            out[n++] = b;
            continue;
        }
        out[n] = Table.Bytes[b][0];
        out[n + 1] = Table.Bytes[b][1];
        out[n + 2] = Table.Bytes[b][2];
        n += Table.Length[b];
    }
    return n;
}

#if defined(KELBRANT_CP437_WIDE)
// Sixty-four bytes at a time, on processors that look up a byte in a table
// of 128 and squeeze bytes out of a register in one instruction each: the
// three bytes of every character looked up at once, spread into slots of
// four bytes, sixteen characters a register, and the slots' unused bytes
// squeezed out. Each store writes exactly the characters' bytes. Returns
// how many bytes of in it took, a multiple of 64; n counts what it wrote.
[[gnu::target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] std::size_t ToUtf8Wide(
    const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t& n)
{
    const __m512i leadLow = _mm512_load_si512(Table.Lead);
    const __m512i leadHigh = _mm512_load_si512(Table.Lead + 64);
    const __m512i secondLow = _mm512_load_si512(Table.Second);
    const __m512i secondHigh = _mm512_load_si512(Table.Second + 64);
    const __m512i thirdLow = _mm512_load_si512(Table.Third);
    const __m512i thirdHigh = _mm512_load_si512(Table.Third + 64);
    __m512i slots[4];
    for (std::size_t k = 0; k < 4; ++k)
        slots[k] = _mm512_load_si512(Table.Spread[k]);
    constexpr std::uint64_t Firsts = 0x1111111111111111u;
    constexpr std::uint64_t Seconds = 0x2222222222222222u;
    constexpr std::uint64_t Thirds = 0x4444444444444444u;
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        __m512i bytes = _mm512_loadu_si512(in + i);
        std::uint64_t high = _mm512_movepi8_mask(bytes);
        if (high == 0) {
            _mm512_storeu_si512(out + n, bytes);
            n += 64;
            continue;
        }
        // The lookups use the low seven bits: the upper half's place.
        __m512i lead = _mm512_mask_blend_epi8(high, bytes, _mm512_permutex2var_epi8(leadLow, bytes, leadHigh));
        __m512i second = _mm512_permutex2var_epi8(secondLow, bytes, secondHigh);
        __m512i third = _mm512_permutex2var_epi8(thirdLow, bytes, thirdHigh);
        std::uint64_t long3 = _mm512_mask_cmpge_epu8_mask(high, lead, _mm512_set1_epi8(static_cast<char>(0xE0)));
        for (unsigned k = 0; k < 4; ++k) {
            __m512i two = _mm512_permutex2var_epi8(lead, slots[k], second);
            __m512i all = _mm512_mask_permutexvar_epi8(two, Thirds, slots[k], third);
            std::uint64_t keep = Firsts | _pdep_u64((high >> (16 * k)) & 0xFFFF, Seconds) |
                                 _pdep_u64((long3 >> (16 * k)) & 0xFFFF, Thirds);
            auto count = static_cast<unsigned>(_mm_popcnt_u64(keep));
            _mm512_mask_storeu_epi8(out + n, _bzhi_u64(~std::uint64_t{0}, count),
                                    _mm512_maskz_compress_epi8(keep, all));
            n += count;
        }
    }
    return i;
}

bool HasWide()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
                            __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    return has;
}
#endif

}  // namespace

std::size_t Cp437ToUtf8(const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    std::size_t n = 0;
    std::size_t i = 0;
#if defined(KELBRANT_CP437_WIDE)
    if (size >= 64 && HasWide())
        i = ToUtf8Wide(in, size, out, n);
#endif
    return n + ToUtf8Narrow(in + i, size - i, out + n);
}

std::size_t Cp437CharToUtf8(std::uint8_t b, std::uint8_t* out)
{
    std::size_t length = Table.Length[b];
    for (std::size_t i = 0; i < length; ++i)
        out[i] = Table.Bytes[b][i];
    return length;
}

std::size_t Cp437Utf8Length(std::uint8_t b)
{
    return Table.Length[b];
}
