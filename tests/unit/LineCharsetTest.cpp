#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/line/LineCharset.h"
#include "text/Cp437.h"

TEST(LineCharset, TheSettingNamesOneOfTheTwoFormsOrFailsTheLine)
{
    const struct {
        const char* Value;
        bool Valid;
        bool Utf8;
    } cases[] = {
        {nullptr, true, false},   {"", true, false},     {"cp437", true, false},
        {"CP437", true, false},   {"utf8", true, true},  {"UTF-8", true, true},
        {"latin1", false, false}, {"utf", false, false}, {"yes", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value != nullptr ? c.Value : "(unset)");
        bool utf8 = !c.Utf8;
        EXPECT_EQ(LineCharsetNamed(c.Value, utf8), c.Valid);
        EXPECT_EQ(utf8, c.Utf8);
    }
}

// A purge keeps the end of a character that a partial write began, and only that.
TEST(LineCharset, APurgeKeepsOnlyTheRestOfACharacterAlreadyBegun)
{
    const struct {
        const char* What;
        std::string Pending;
        std::size_t Kept;
    } cases[] = {
        {"nothing pending", "", 0},
        {"a whole character first",
         "\xe2\x96\x88"
         "a",
         0},
        {"ASCII first", "ab", 0},
        {"the last byte of a character",
         "\x88"
         "ab",
         1},
        {"the last two bytes of a character", "\x96\x88\xe2\x96\x88", 2},
        {"the last byte, then a new character", "\xa0\xc3\xa9", 1},
        {"nothing after the rest", "\x96\x88", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Utf8Rest(reinterpret_cast<const std::uint8_t*>(c.Pending.data()), c.Pending.size()), c.Kept);
    }
}

// The driver's single byte writes exactly the character's bytes: its buffer
// may have no more room than that.
TEST(LineCharset, OneByteWritesItsCharacterAndNothingPastIt)
{
    for (unsigned b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        auto byte = static_cast<std::uint8_t>(b);
        std::uint8_t block[8];
        std::size_t n = Cp437ToUtf8(&byte, 1, block);
        std::uint8_t single[8];
        std::memset(single, 0xEE, sizeof single);
        ASSERT_EQ(Cp437CharToUtf8(byte, single), n);
        EXPECT_EQ(Cp437Utf8Length(byte), n);
        EXPECT_EQ(std::memcmp(single, block, n), 0);
        for (std::size_t i = n; i < sizeof single; ++i)
            EXPECT_EQ(single[i], 0xEE) << "written past the character at " << i;
    }
}

// Runs of any length and mix convert as their bytes one by one, within
// three bytes of room a byte.
TEST(LineCharset, ARunConvertsAsItsBytesOneByOne)
{
    std::uint64_t seed = 437;
    auto next = [&seed](unsigned range) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>((seed >> 33) % range);
    };
    for (int round = 0; round < 532; ++round) {
        std::string in;
        const unsigned high = next(100);  // percent of the upper half
        for (unsigned n = next(70); n > 0; --n)
            in += static_cast<char>(next(100) < high ? 0x80 + next(128) : next(128));
        // Characters of three bytes only, which fill the room to its end.
        if (round >= 500)
            in = std::string(static_cast<std::size_t>(round - 499), '\xdb');
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
        std::string want;
        for (char c : in) {
            auto b = static_cast<std::uint8_t>(c);
            std::uint8_t one[3];
            want.append(reinterpret_cast<const char*>(one), Cp437CharToUtf8(b, one));
        }
        // Exactly the room that the callers give, so that the sanitizers
        // see a write past it.
        std::vector<std::uint8_t> room(3 * in.size());
        std::size_t n = Cp437ToUtf8(bytes, in.size(), room.data());
        ASSERT_EQ(std::string(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(n)), want)
            << ::testing::PrintToString(in);
    }
}

// Every byte, at every place of a run that spans several of the wide steps
// and their tail, among ASCII or among characters of three bytes, is its own
// character and leaves its neighbours as they are.
TEST(LineCharset, EveryByteIsItsCharacterWhereverItStands)
{
    const std::string upperHalf =
        "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
        "áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
        "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
        "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
    std::vector<std::string> glyph(256);
    for (unsigned b = 0; b < 128; ++b)
        glyph[b] = std::string(1, static_cast<char>(b));
    for (std::size_t at = 0, b = 128; at < upperHalf.size(); ++b) {
        auto lead = static_cast<unsigned char>(upperHalf[at]);
        std::size_t length = lead < 0xE0 ? 2 : 3;
        glyph[b] = upperHalf.substr(at, length);
        at += length;
    }
    ASSERT_EQ(glyph[255], "\xc2\xa0");
    constexpr std::size_t Run = 150;
    for (std::uint8_t filler : {std::uint8_t{'x'}, std::uint8_t{0xDB}}) {
        for (unsigned b = 0; b < 256; ++b) {
            for (std::size_t at = 0; at < Run; ++at) {
                std::vector<std::uint8_t> in(Run, filler);
                in[at] = static_cast<std::uint8_t>(b);
                std::string want;
                for (std::uint8_t c : in)
                    want += glyph[c];
                std::vector<std::uint8_t> room(3 * Run);
                std::size_t n = Cp437ToUtf8(in.data(), in.size(), room.data());
                ASSERT_EQ(std::string(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(n)), want)
                    << "byte " << b << " at " << at << " among " << static_cast<unsigned>(filler);
            }
        }
    }
}
