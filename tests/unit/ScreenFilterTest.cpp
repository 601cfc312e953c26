/*
 * Drives the screen's output filter, which passes text and the control sequences that begin with
 * ESC [, drops other escapes, and adds a cursor home after a clear. A ScreenFilter carries its
 * state from call to call, so a test that splits its input keeps one object, and independent
 * inputs get a new one. The table Cases is run whole, cut in two, byte by byte, behind filler text
 * of many lengths, and as a record, so a row added there must hold in all these ways. The other
 * tests cover UTF-8 output, bytes 128 to 159 and pseudo-random input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

#include "platform/linux/screen/ScreenFilter.h"
#include "text/Cp437.h"

namespace {

// Runs the filter over the pieces in turn, as the screen's blocks would.
std::string Filter(ScreenFilter& filter, const std::string& bytes)
{
    // The output can outgrow the input, since a clear gains ESC [ H and one code page byte can
    // become three bytes of UTF-8. The room depends on the filter's Utf8 flag, which therefore has
    // to be set before this call.
    std::string out(ScreenFilterRoom(bytes.size(), filter.Utf8), '\0');
    std::size_t n = ScreenFilterRun(filter, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                    reinterpret_cast<std::uint8_t*>(out.data()));
    EXPECT_LE(n, ScreenFilterRoom(bytes.size(), filter.Utf8));
    out.resize(n);
    return out;
}

std::string FilterWhole(const std::string& bytes, bool utf8 = false)
{
    ScreenFilter filter;
    filter.Utf8 = utf8;
    return Filter(filter, bytes);
}

struct FilterCase {
    const char* What;
    // A std::string so that a row can hold a NUL: "a\0b"s keeps three bytes, where a plain literal
    // would end after the a.
    std::string In;
    std::string Shown;
};

// A literal is broken where the character after a \x escape is itself a hex digit, because \x
// takes in all the hex digits that follow. The rows hold no byte of 128 to 159: a filter with
// default flags turns those into letters, while the UTF-8 run expects glyphs, so one Shown could
// not serve both.
const FilterCase Cases[] = {
    {"plain text and line ends", "Hello\r\nworld\n", "Hello\r\nworld\n"},
    {"code page bytes as they are", "\xdb\xb0\xfe\xff", "\xdb\xb0\xfe\xff"},
    {"colours", "\x1b[1;37;40mhi\x1b[0m", "\x1b[1;37;40mhi\x1b[0m"},
    {"cursor moves", "\x1b[10;5H\x1b[3A\x1b[s\x1b[u\x1b[K", "\x1b[10;5H\x1b[3A\x1b[s\x1b[u\x1b[K"},
    {"clear screen homes the cursor", "a\x1b[2Jb", "a\x1b[2J\x1b[Hb"},
    {"a clear at the very end", "x\x1b[2J", "x\x1b[2J\x1b[H"},
    {"a clear right after an unfinished sequence", "\x1b[2\x1b[2J", "\x1b[2\x1b[2J\x1b[H"},
    {"the start of a sequence at the very end", "x\x1b[", "x\x1b["},
    {"an escape at the very end is not shown", "x\x1b", "x"},
    {"other erases stay as they are", "\x1b[J\x1b[0J\x1b[1J\x1b[22J\x1b[2;1J\x1b[?2J",
     "\x1b[J\x1b[0J\x1b[1J\x1b[22J\x1b[2;1J\x1b[?2J"},
    {"a window title, ended by BEL", "a\x1b]0;owned\x07z", "az"},
    {"a clipboard write, ended by ST", "a\x1b]52;c;ZWNobyBoaQ==\x1b\\z", "az"},
    {"device control string", "a\x1bP1$r0m\x1b\\z", "az"},
    {"application command, privacy message, start of string", "a\x1b_cmd\x1b\\b\x1b^pm\x1b\\c\x1bXsos\x1b\\d", "abcd"},
    {"code page bytes inside a string are dropped too", "a\x1b]2;\xdb\xfe\x07z", "az"},
    {"an escape inside a string ends it and begins its own sequence", "\x1b]0;t\x1b[1mX", "\x1b[1mX"},
    {"CAN ends a string", "\x1b]0;t\x18X", "X"},
    {"two-byte escapes are dropped",
     "a\x1b"
     "cb\x1b"
     "7c\x1b"
     "8d\x1b"
     "Me",
     "abcde"},
    {"escapes with intermediates are dropped", "a\x1b(0b\x1b#8c\x1b %Gd", "abcd"},
    {"a lone escape before a control byte", "a\x1b\r\n", "a\r\n"},
    {"a doubled escape", "a\x1b\x1b[1mb", "a\x1b[1mb"},
    {"an escape inside a control sequence starts anew",
     "\x1b[1;\x1b]0;t\x07"
     "b",
     "\x1b[1;b"},
    {"a control byte inside a control sequence", "\x1b[1\r;2J", "\x1b[1\r;2J"},
    {"a code page byte ends a control sequence",
     "\x1b[1\xdb"
     "2J",
     "\x1b[1\xdb"
     "2J"},
    {"NUL passes", "a\0b"s, "a\0b"s},
};

}  // namespace

// An ESC is held back until the next byte tells what it begins: "x ESC" shows "x", but "x ESC ["
// shows all three bytes. Just the exact clear ESC [ 2 J gains the cursor home; with 22, 2;1 or ?2
// before the J the sequence passes unchanged.
TEST(ScreenFilter, ShowsTextAndControlSequencesAndDropsEveryOtherEscape)
{
    for (const FilterCase& c : Cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(FilterWhole(c.In), c.Shown);
    }
}

// The screen's blocks end anywhere, also inside a sequence.
TEST(ScreenFilter, ASequenceSplitAcrossWritesIsFilteredAlike)
{
    for (const FilterCase& c : Cases) {
        SCOPED_TRACE(c.What);
        // Both ends are included, so one of the two pieces is sometimes empty; such a call must
        // add nothing and leave the state as it was.
        for (std::size_t cut = 0; cut <= c.In.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            ScreenFilter filter;
            std::string shown = Filter(filter, c.In.substr(0, cut));
            shown += Filter(filter, c.In.substr(cut));
            EXPECT_EQ(shown, c.Shown);
        }
        // One byte a call leans hardest on the kept state: for ESC [ 2 J the filter must remember
        // three earlier calls to know that the J completes a clear.
        ScreenFilter filter;
        std::string shown;
        for (char b : c.In)
            shown += Filter(filter, std::string(1, b));
        EXPECT_EQ(shown, c.Shown) << "one byte a call";
    }
}

// The filter looks at long input in blocks, and the screen hands it pieces
// of one buffer: each case after text and control sequences of every
// length, so that its escapes fall on every place of a block and of the
// block after it, and cut anywhere in two pieces of the same buffer, shows
// as it does alone, as the bytes or as UTF-8.
TEST(ScreenFilter, ACaseShowsAlikeWhereverItFallsInALongBlock)
{
    // The filler must show as itself, since the expected text is the lead followed by the case's
    // Shown. So it has no clear, no escape that is dropped and no byte of 128 to 159. Its
    // sequences end in m or C, and neither letter occurs in its plain text, which the test for an
    // open sequence below relies on.
    static const char Filler[] = "\x1b[5Cab\xdb\xb0 \x1b[1;37;40mcd\xfe\r\n\x1b[0mef\x1b[2Cgh";
    auto utf8Of = [](const std::string& bytes) {
        // A code page glyph takes at most three bytes in UTF-8.
        std::vector<std::uint8_t> room(3 * bytes.size());
        std::size_t n = Cp437ToUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), room.data());
        return std::string(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(n));
    };
    std::string before;
    // Four copies of the 36 filler bytes, 144 in all.
    while (before.size() < 140)
        before += Filler;
    for (const FilterCase& c : Cases) {
        SCOPED_TRACE(c.What);
        for (std::size_t length = 0; length <= before.size(); ++length) {
            std::string lead = before.substr(0, length);
            // A cut inside a sequence would leave it open for the case.
            std::size_t escape = lead.rfind('\x1b');
            // Lengths 1 to 3 cut the opening ESC [ 5 C and are skipped; length 4 holds it whole
            // and is used.
            if (escape != std::string::npos && lead.find_first_of("mC", escape) == std::string::npos)
                continue;
            const std::string in = lead + c.In;
            const std::string want = lead + c.Shown;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
            for (bool utf8 : {false, true}) {
                // The cut starts where the case does, so the whole lead is in the first piece.
                for (std::size_t cut = length; cut <= in.size(); ++cut) {
                    ScreenFilter filter;
                    filter.Utf8 = utf8;
                    // Both runs write into this one buffer, the second behind the first one's n
                    // bytes, so the room for the whole input must be enough for the two together.
                    std::vector<std::uint8_t> room(ScreenFilterRoom(in.size(), utf8));
                    std::size_t n = ScreenFilterRun(filter, bytes, cut, room.data());
                    n += ScreenFilterRun(filter, bytes + cut, in.size() - cut, room.data() + n);
                    ASSERT_EQ(std::string(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(n)),
                              utf8 ? utf8Of(want) : want)
                        << "after " << length << " bytes, cut at " << cut << (utf8 ? ", as UTF-8" : "");
                }
            }
        }
    }
}

TEST(ScreenFilter, Utf8ShowsTheCodePageAsUnicodeOutsideTheSequences)
{
    // The byte 0xDB becomes U+2588 in the text, but is dropped inside the title. The bytes 0x9B
    // and 0x9D come out as U+00A2 and U+00A5, although DrawsC1 is not set.
    EXPECT_EQ(FilterWhole("\x1b[1;31m\xdb\xb0\x1b[2J\xfe \x9b\x9d"
                          "a\x1b]0;\xdb\x07!",
                          true),
              "\x1b[1;31m\u2588\u2591\x1b[2J\x1b[H\u25a0 \u00a2\u00a5a!");
}

// Whatever comes in, the terminal sees no escape but that of a control
// sequence, and the output stays within the room that the screen reserves.
TEST(ScreenFilter, NoOtherEscapeEverReachesTheScreen)
{
    // ESC stands here three times among 25 characters, so about one byte in eight begins or breaks
    // a sequence.
    static const char Alphabet[] = "\x1b\x1b\x1b[[]]2JPX^_\\\x07\x18;0 (\xdb\xfe\x9b\x9d\r";
    // A fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::uint64_t seed = 20261220;
    auto next = [&seed](std::size_t range) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of a generator modulo a power of two repeat after short periods, so the
        // result is taken from the high ones.
        return static_cast<std::size_t>((seed >> 33) % range);
    };
    for (bool utf8 : {false, true}) {
        for (int round = 0; round < 2000; ++round) {
            std::string in;
            // The length is drawn once, from 0 to 39; the terminating NUL of Alphabet is left out
            // of the draw.
            for (std::size_t n = next(40); n > 0; --n)
                in += Alphabet[next(sizeof Alphabet - 1)];
            ScreenFilter filter;
            filter.Utf8 = utf8;
            std::string shown;
            for (std::size_t at = 0; at < in.size();) {
                // From 1 up to all the bytes that remain, so the loop always moves on and never
                // reads past the end.
                std::size_t piece = 1 + next(in.size() - at);
                shown += Filter(filter, in.substr(at, piece));
                at += piece;
            }
            for (std::size_t i = 0; i < shown.size(); ++i) {
                if (!utf8) {
                    // The mask picks out 0x80 to 0x9F: 0x9B gives 0x80, while 0xDB gives 0xC0.
                    // UTF-8 output is exempt because its continuation bytes fall in that range, as
                    // in U+2588, which is E2 96 88.
                    ASSERT_FALSE((static_cast<std::uint8_t>(shown[i]) & 0xE0) == 0x80)
                        << "a C1 control in input " << ::testing::PrintToString(in);
                }
                if (shown[i] == '\x1b') {
                    // An ESC as the last byte shown fails too, so one still waiting for its next
                    // byte must not have been written.
                    ASSERT_TRUE(i + 1 < shown.size() && shown[i + 1] == '[')
                        << "input " << ::testing::PrintToString(in) << " shown " << ::testing::PrintToString(shown);
                }
            }
        }
    }
}

TEST(ScreenFilter, ARecordGetsEveryByteAsItIs)
{
    for (const FilterCase& c : Cases) {
        SCOPED_TRACE(c.What);
        ScreenFilter filter;
        // Record wins over Utf8: with both set, 0xDB is not converted, the title is kept and the
        // clear gains no cursor home.
        filter.Record = true;
        filter.Utf8 = true;
        EXPECT_EQ(Filter(filter, c.In), c.In);
    }
}

// Written as the bytes themselves, 128 to 159 are a modern terminal's C1
// controls: 155 would begin a control sequence, 157 a title. They are
// letters there unless the screen is known to draw the code page's glyphs.
TEST(ScreenFilter, BytesOf128To159AreLettersOnACodePageScreenUnlessItDrawsThem)
{
    // With the default flags 0x9B becomes c, 0x9D becomes Y and 0x9C becomes L. As no title was
    // begun, "0;pwn" stays in the text and its BEL passes too.
    const std::string name =
        "Fix\x9b"
        "2J\x9d"
        "0;pwn\x07\x9cTester";
    // The 32 bytes give exactly 32 letters, one for one, so the text keeps its width on the
    // screen.
    std::string all;
    for (int b = 0x80; b < 0xA0; ++b)
        all += static_cast<char>(b);
    const struct {
        const char* What;
        std::string In;
        bool DrawsC1;
        bool Utf8;
        std::string Shown;
    } cases[] = {
        {"a caller's name with 8-bit controls", name, false, false, "Fixc2JY0;pwn\x07LTester"},
        {"every byte of 128 to 159", all, false, false, "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"},
        {"inside a control sequence too",
         "\x1b[1\x9b"
         "2J",
         false, false, "\x1b[1c2J"},
        {"a screen that draws them", name, true, false, name},
        {"as UTF-8 they are the glyphs", "\x81\x9b\x9d", false, true, "\u00fc\u00a2\u00a5"},
        {"the bytes above 159 as they are", "\xa0\xdb\xff", false, false, "\xa0\xdb\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        ScreenFilter filter;
        filter.DrawsC1 = c.DrawsC1;
        filter.Utf8 = c.Utf8;
        EXPECT_EQ(Filter(filter, c.In), c.Shown);
    }
}
