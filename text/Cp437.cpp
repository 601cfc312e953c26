// The DOS code page's upper half as Unicode, for an operator's UTF-8 terminal.

#include "text/Cp437.h"

#include <cstring>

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
// bytes, the length in its top byte.
struct Utf8Table {
    std::uint8_t Length[256];
    std::uint8_t Bytes[256][3];
    std::uint32_t Word[256];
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
    return table;
}

const Utf8Table Table = MakeTable();

}  // namespace

// Eight bytes at a time: eight of plain ASCII go in one store, and a group
// with a byte of the upper half goes byte by byte without a branch, one
// word loaded and stored a byte, of which its length counts. Art mixes the halves too finely
// for a branch per byte to guess. A word reaches a byte past the three a
// byte that out has room for, so the last byte is never in a group.
std::size_t Cp437ToUtf8(const std::uint8_t* in, std::size_t size, std::uint8_t* out)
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
