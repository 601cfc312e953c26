/*
 * Plays byte strings as display files and checks what reaches the caller's line, the local screen
 * and the port driver. Play writes the bytes to a file under State.FilesPath and runs
 * PlayDisplayFile on it; macros in the file are filled from State.User and State.Entry, and the
 * fake driver collects the outcome in Fake.Line, Fake.Screen and its ordered list of calls. State
 * and Fake are shared by all the tests, so Reset has to come before each new play within a test,
 * and a test's own figures after Reset.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "base/RunState.h"
#include "run/End.h"
#include "link/Link.h"
#include "ratio/Decision.h"
#include "ratio/DisplayPlayer.h"
#include "tests/fakes/FakeDriver.h"

namespace {

using Calls = std::vector<std::string>;

// The control bytes, spelled out so that a letter after them is not read as
// part of a hexadecimal escape.
const std::string Wait = "\x01";
const std::string Pause = "\x02";
const std::string StopOn = "\x03";
// Like Ratio, this code takes the next byte as its selector, so a Ctrl-Z or another code right
// after it is swallowed and not acted on.
const std::string User = "\x06";
const std::string Ratio = "\x0b";
const std::string End = "\x1a";

// The blank after \xfe ends the hexadecimal escape; without it the C of "Carrier" would be read as
// one more digit.
const std::string CarrierLostLine = "\xfe Carrier Lost! Aborting \"Wait for ENTER\" feature";

// The two macro codes, and a macro's case: the selector after the code, the
// caller's counts, the ratio, and what the caller is sent for it.
constexpr char UserCode = '\x06';
constexpr char RatioCode = '\x0b';

struct MacroCase {
    char Code;
    char Selector;
    std::uint16_t Calls;
    std::uint16_t MsgsPosted;
    std::int16_t Ratio;
    const char* Sent;
};

// A display file in a fresh directory, a caller over the ratio (SAM CALLER,
// 25 calls, 2 messages, ratio 10 at level 20), and a port taken at 2400 baud
// by an ANSI caller.
class PlayerTest : public ::testing::Test {
protected:
    std::string Dir;

    void SetUp() override
    {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        ASSERT_FALSE(error);
        // mkdtemp writes the unique name over the six X's in place, so it needs a writable buffer,
        // and Dir can be copied from it only afterwards.
        std::string pattern = (base / "kelbrant-player-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        Reset(2400);
    }

    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(Dir, error);
    }

    // Puts the default caller back and opens port 0. A baud of 0 stands for a local logon, which
    // the pause test without carrier relies on.
    void Reset(std::uint16_t baud)
    {
        ResetFake();
        State.FilesPath = Dir + "/";
        State.User.Name = MakeText("SAM CALLER");
        State.User.Calls = 25;
        State.User.MsgsPosted = 2;
        State.User.SecLevel = 20;
        State.Entry.Level = 20;
        State.Entry.Ratio = 10;
        ASSERT_TRUE(OpenPort(0, baud, 8));
        // Cleared last, so that a test can compare Fake.Calls with what the playing alone caused,
        // free of anything recorded while the port was opened.
        Fake.Calls.clear();
    }

    ShortText Write(const std::string& name, const std::string& bytes)
    {
        std::string path(State.FilesPath);
        path += name;
        // Binary mode keeps CR LF and Ctrl-Z as given on platforms that translate text files, and
        // truncation lets a short file replace a longer one played earlier in the same test.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr) << path;
        if (file != nullptr) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
            EXPECT_EQ(std::fclose(file), 0);
        }
        return MakeText(path);
    }

    void Play(const std::string& bytes) { EndIfStopped(PlayDisplayFile(Write("RatioBad.ans", bytes))); }
};

std::string Printable(const std::string& bytes)
{
    std::string out;
    for (char c : bytes) {
        // Where char is signed, a byte such as 0xFE is negative and would print as FFFFFFFE; the
        // cast makes it "<FE>", which fits the buffer with its terminator.
        auto b = static_cast<unsigned char>(c);
        if (b >= 32 && b < 127) {
            out.push_back(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", b);
            out += hex;
        }
    }
    return out;
}

const std::string GreetingFile = "Hello " + User + "A, this is call " + User + "P; you posted " + User +
                                 "M messages.\r\n" + "Level " + Ratio + "C needs " + Ratio + "B, you have " + Ratio +
                                 "A.\r\n" + "Calls left: " + Ratio + "D. Post " + Ratio + "E more message(s).\r\n" +
                                 End;

TEST_F(PlayerTest, GreetingLinesReachTheCallerByteForByte)
{
    Play(GreetingFile);

    // With 25 calls, 2 messages and ratio 10, the figures are 25 / 2 = 12.50 calls per message, 10
    // x 2 - 25 = -5 calls left, and 5 / 10 rounded up to 1 message still to post.
    const std::string expected =
        "Hello SAM CALLER, this is call 25; you posted 2 messages.\r\n"
        "Level 20 needs 10:1, you have 12.50.\r\n"
        "Calls left: -5. Post 1 more message(s).\r\n";
    EXPECT_EQ(Fake.Line, expected);
    EXPECT_EQ(Fake.Screen, expected);
    EXPECT_TRUE(ControlCalls().empty());
}

TEST_F(PlayerTest, GreetingLinesForACallerWithinTheRatio)
{
    // Now 10 x 2 - 15 leaves 5 calls, and the messages needed, -5 / 10, round up to 0.
    State.User.Calls = 15;

    Play(GreetingFile);

    EXPECT_EQ(Fake.Line,
              "Hello SAM CALLER, this is call 15; you posted 2 messages.\r\n"
              "Level 20 needs 10:1, you have 7.50.\r\n"
              "Calls left: 5. Post 0 more message(s).\r\n");
}

// Each row plays "<", the macro, ">" to a caller with the row's counts and
// checks what the caller got.
const MacroCase MacroCases[] = {
    // The name, the messages and the calls; selectors are case-blind.
    {UserCode, 'A', 25, 2, 10, "SAM CALLER"},
    {UserCode, 'a', 25, 2, 10, "SAM CALLER"},
    {UserCode, 'M', 25, 2, 10, "2"},
    {UserCode, 'm', 0, 0, 10, "0"},
    {UserCode, 'M', 1, 65535, 10, "65535"},
    {UserCode, 'P', 25, 2, 10, "25"},
    {UserCode, 'p', 40000, 2, 10, "40000"},
    {UserCode, 'P', 65535, 0, 10, "65535"},
    // A: calls per message with two decimals.
    {RatioCode, 'A', 0, 0, 10, "1.00"},
    {RatioCode, 'a', 25, 2, 10, "12.50"},
    {RatioCode, 'A', 1, 3, 10, "0.33"},
    {RatioCode, 'A', 2, 3, 10, "0.67"},
    {RatioCode, 'A', 40000, 100, 10, "-255.36"},
    {RatioCode, 'A', 30000, 40000, 10, "-1.17"},
    {RatioCode, 'A', 7, 0, 0, "7.00"},
    // B: the required ratio.
    {RatioCode, 'B', 25, 2, 0, "NONE"},
    {RatioCode, 'b', 25, 2, 10, "10:1"},
    {RatioCode, 'B', 25, 2, -1, "-1:1"},
    {RatioCode, 'B', 25, 2, 32767, "32767:1"},
    {RatioCode, 'B', 25, 2, -32768, "-32768:1"},
    // D: the calls left, in sixteen bits.
    {RatioCode, 'D', 25, 2, 10, "-5"},
    {RatioCode, 'd', 15, 2, 10, "5"},
    {RatioCode, 'D', 7, 0, 10, "3"},
    {RatioCode, 'D', 100, 5000, 10, "-15636"},
    {RatioCode, 'D', 25, 2, -1, "-27"},
    {RatioCode, 'D', 0, 0, 0, "UNLIMITED"},
    {RatioCode, 'D', 25, 2, 0, "UNLIMITED"},
    // E: the messages needed, rounded up.
    {RatioCode, 'E', 25, 2, 10, "1"},
    {RatioCode, 'e', 20, 2, 10, "0"},
    {RatioCode, 'E', 15, 2, 10, "0"},
    {RatioCode, 'E', 5, 2, 10, "-1"},
    {RatioCode, 'E', 25, 0, 10, "3"},
    {RatioCode, 'E', 25, 2, -1, "-27"},
    {RatioCode, 'E', 1, 1, 3, "0"},           // -2/3 rounds up to 0
    {RatioCode, 'E', 10, 1, 3, "3"},          // 7/3
    {RatioCode, 'E', 100, 5000, 10, "1564"},  // -49900 kept in 16 bits is 15636
    {RatioCode, 'E', 25, 2, 0, "0"},
};

void PrintTo(const MacroCase& c, std::ostream* out)
{
    *out << (c.Code == UserCode ? "user " : "ratio ") << c.Selector << ", " << c.Calls << " calls, " << c.MsgsPosted
         << " messages, ratio " << c.Ratio;
}

class MacroTest : public PlayerTest, public ::testing::WithParamInterface<MacroCase> {};

// The odd figures in the table come from signed 16-bit arithmetic. For A, 40000 calls count as
// -25536, and divided by 100 messages give -255.36. For D, 10 x 5000 - 100 = 49900 wraps to
// -15636. For E, 100 - 50000 = -49900 wraps to 15636, and a tenth of that rounds up to 1564.
TEST_P(MacroTest, SelectorSendsItsFigureToTheCallerAndTheScreen)
{
    const MacroCase& c = GetParam();
    State.User.Calls = c.Calls;
    // Zero messages count as one for A and D, so 7 calls at ratio 10 leave 10 x 1 - 7 = 3. E takes
    // the zero as it is: 25 / 10 rounds up to 3, because three messages are needed to allow 25
    // calls.
    State.User.MsgsPosted = c.MsgsPosted;
    State.Entry.Ratio = c.Ratio;

    Play(std::string("<") + c.Code + c.Selector + ">");

    EXPECT_EQ(Fake.Line, std::string("<") + c.Sent + ">");
    EXPECT_EQ(Fake.Screen, Fake.Line);
}

// "Ratio_E_21": the macro, its selector and the row.
std::string MacroCaseName(const ::testing::TestParamInfo<MacroCase>& row)
{
    return std::string(row.param.Code == UserCode ? "User_" : "Ratio_") + row.param.Selector + "_" +
           std::to_string(row.index);
}

INSTANTIATE_TEST_SUITE_P(EverySelector, MacroTest, ::testing::ValuesIn(MacroCases), MacroCaseName);

TEST_F(PlayerTest, UserMacroSendsEveryCharacterOfTheName)
{
    // Bytes above 127, punctuation and digits in a name must go out unconverted.
    State.User.Name = MakeText(std::string("J\x8e") + "RGEN VAN DER BERG-O'NEIL \xfe 1234567");
    Play(User + "a");
    EXPECT_EQ(Fake.Line, std::string("J\x8e") + "RGEN VAN DER BERG-O'NEIL \xfe 1234567");

    Reset(2400);
    State.User.Name = ShortText();
    Play(User + "A");
    EXPECT_TRUE(Fake.Calls.empty());
}

TEST_F(PlayerTest, RatioMacroCSendsTheMatchedLevel)
{
    struct Case {
        std::uint16_t Level;
        const char* Sent;
    };
    // Each file holds the macro twice, once per letter case, so level 20 arrives as "2020". The
    // last row shows that the level is printed unsigned.
    const Case cases[] = {{0, "00"}, {20, "2020"}, {65535, "6553565535"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Level);
        Reset(2400);
        State.Entry.Level = c.Level;
        Play(Ratio + "C" + Ratio + "c");
        EXPECT_EQ(Fake.Line, c.Sent);
    }
}

TEST_F(PlayerTest, RatioMacroCShowsTheMatchedLevelAfterTheActionChangedIt)
{
    // This changes State.User.SecLevel only, while macro C reads State.Entry.Level, which Reset
    // set to 20.
    SetSecLevel(30);
    ASSERT_EQ(State.User.SecLevel, 30);

    Play("Level " + Ratio + "C");

    EXPECT_EQ(Fake.Line, "Level 20");
}

TEST_F(PlayerTest, UnknownSelectorsSendNothingAndAreNotShown)
{
    // Some selectors are themselves codes. Taken as selectors they lose that meaning: 0x01 here
    // starts no wait, which would show up in ControlCalls.
    const char selectors[] = {'1', ' ', '\r', '\n', 'Z', 'z', 'F', '\x06', '\x0b', '\x01', '\xfe'};
    for (char selector : selectors) {
        SCOPED_TRACE(Printable(std::string(1, selector)));
        for (const std::string& code : {User, Ratio}) {
            Reset(2400);
            Play("<" + code + selector + ">");
            EXPECT_EQ(Fake.Line, "<>");
            EXPECT_EQ(Fake.Screen, "<>");
            EXPECT_TRUE(ControlCalls().empty());
        }
    }
}

TEST_F(PlayerTest, EachMacroTextGoesToTheLinkInOneCall)
{
    // A stop key waiting at the local keyboard ends a text after its first
    // byte: a macro split over several texts would show more than that.
    struct Case {
        std::string Macro;
        const char* FirstByte;
    };
    // With 325 calls and 2 messages the full texts are "325", "162.50", "10:1", "20", "-305" and
    // "31", each longer than the one byte that may get out. The messages macro is left out because
    // its "2" is a single byte and could not show a split.
    const Case cases[] = {{User + "A", "S"},  {User + "P", "3"},  {Ratio + "A", "1"}, {Ratio + "B", "1"},
                          {Ratio + "C", "2"}, {Ratio + "D", "-"}, {Ratio + "E", "3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.Macro));
        Reset(2400);
        State.User.Calls = 325;  // messages needed 31, calls left -305
        State.User.MsgsPosted = 2;
        Fake.LocalKeys.push_back(0);

        Play(StopOn + c.Macro + "after");

        EXPECT_EQ(Fake.Line, c.FirstByte);
        EXPECT_TRUE(State.Link.Stopped);
    }
}

TEST_F(PlayerTest, CtrlZEndsTheDisplayUnlessItIsASelector)
{
    struct Case {
        std::string File;
        std::string Sent;
    };
    // In the fourth row both Ctrl-Z bytes are eaten as unknown selectors, so playing goes on to C;
    // in the fifth the first is eaten and the second ends the file. A macro code with no byte
    // after it sends nothing.
    const Case cases[] = {
        {"", ""},
        {End + "ABC", ""},
        {"AB" + End + Wait + Pause + StopOn + "CD" + User + "A", "AB"},
        {"A" + User + End + "B" + Ratio + End + "C", "ABC"},
        {"A" + User + End + End + "B", "A"},
        {"A" + User, "A"},
        {"A" + Ratio, "A"},
        {"AB\r\n", "AB\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.File));
        Reset(2400);

        Play(c.File);

        EXPECT_EQ(Fake.Line, c.Sent);
        EXPECT_EQ(Fake.Screen, c.Sent);
        EXPECT_TRUE(ControlCalls().empty());
        // The third row has a StopOn behind its Ctrl-Z, so this also shows that codes after the
        // end are not carried out.
        EXPECT_FALSE(State.Link.StopCheck);
        if (c.Sent.empty()) {
            EXPECT_TRUE(Fake.Calls.empty());
        }
    }
}

TEST_F(PlayerTest, BytesThatAreNotCodesAreSentAsText)
{
    const unsigned char bytes[] = {0, 4, 5, 7, 8, 9, 10, 12, 13, 27, '[', '1', 'm', 0x7f, 0xfe, 0xff, 'A'};
    // The explicit length is needed because the first byte is 0, where a plain C string would end.
    std::string file(reinterpret_cast<const char*>(bytes), sizeof bytes);

    Play(file);

    EXPECT_EQ(Printable(Fake.Line), Printable(file));
    EXPECT_EQ(Fake.Screen, file);
    EXPECT_TRUE(ControlCalls().empty());
}

TEST_F(PlayerTest, EachCodeIsFoundAtEveryOffsetAmongPlainBytes)
{
    // Plain bytes of every kind around the code, low ones included, so that
    // the code falls on every position within the blocks that the player
    // scans at once.
    const std::string kinds = std::string("A\x1b[1m\r\n\x00\x04\x1b\xff\x0c", 12) + "x";
    // Stepping by 7 through 13 kinds visits every one of them within 13 bytes, in the order 0, 7,
    // 1, 8 and so on, since 7 and 13 share no factor.
    auto filler = [&](std::size_t n) {
        std::string f;
        for (std::size_t i = 0; i < n; ++i)
            f += kinds[(i * 7) % kinds.size()];
        return f;
    };
    struct Item {
        std::string Code;
        std::string Sent;
        bool Ends;
    };
    const Item items[] = {{End, "", true},
                          {StopOn, "", false},
                          {Pause, "", false},
                          {User + "A", "SAM CALLER", false},
                          {Ratio + "C", "20", false}};
    for (const Item& item : items) {
        for (std::size_t at = 0; at < 300; ++at) {
            SCOPED_TRACE("code " + Printable(item.Code) + " after " + std::to_string(at) + " bytes");
            Reset(2400);
            const std::string after = filler(70);
            Play(filler(at) + item.Code + after + End);
            const std::string sent = filler(at) + (item.Ends ? "" : item.Sent + after);
            // ASSERT stops at the first mismatch; with 5 items at 300 offsets, one fault could
            // otherwise be reported up to 1500 times.
            ASSERT_EQ(Printable(Fake.Line), Printable(sent));
        }
    }
}

TEST_F(PlayerTest, FileLongerThanAReadBlockPlaysEveryItem)
{
    // Macros fall on every offset modulo three, so one of them is split
    // between two reads; a Ctrl-Z far into the file still ends it.
    std::string file;
    std::string sent;
    for (int i = 0; i < 50000; ++i) {
        file += User + "Ax";
        sent += "SAM CALLERx";
    }
    file += std::string(20000, 'y') + End + "after";
    sent += std::string(20000, 'y');

    Play(file);

    EXPECT_EQ(Fake.Line.size(), sent.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both texts, which are 50000 x 11
    // + 20000 = 570000 bytes long.
    EXPECT_TRUE(Fake.Line == sent);
}

TEST_F(PlayerTest, PauseCodePausesTwoSecondsBetweenItsNeighbours)
{
    Play("A" + Pause + "B");

    // 65 and 66 are A and B. Each byte goes to the port before the local screen, and the pause
    // falls after A is through on both.
    EXPECT_EQ(Fake.Calls, (Calls{"Transmit 0 65", "LocalWrite 65", "Pause 2000", "Transmit 0 66", "LocalWrite 66"}));
}

TEST_F(PlayerTest, PauseCodeDoesNotPauseOnceTheCallerHasHungUp)
{
    // The carrier goes at the first transmit, which still delivers A. From then on the text goes
    // to the local screen alone, and neither pause code takes effect.
    Fake.CarrierDropsAtTransmit = 0;

    Play("A" + Pause + "B" + Pause);

    EXPECT_TRUE(Fake.Pauses.empty());
    EXPECT_EQ(Fake.Line, "A");
    EXPECT_EQ(Fake.Screen, "AB");
}

TEST_F(PlayerTest, PauseCodeStillPausesInALocalLogonWithoutCarrier)
{
    Reset(0);
    Fake.CarrierDropsAtMs = 0;

    // The wait comes first so that the loss is already noted when the pause code is reached, which
    // the ASSERT confirms. Unlike for a remote caller, the pause then still happens.
    Play(Wait + Pause + "A");

    ASSERT_TRUE(State.Link.CarrierLost);
    EXPECT_EQ(Fake.Pauses, (std::vector<std::uint32_t>{2000}));
    EXPECT_EQ(Fake.Screen, "A");
}

TEST_F(PlayerTest, StopKeyAfterStopOnCodeEndsTheDisplay)
{
    Fake.Incoming.push_back({0, 'S'});

    Play("AB" + StopOn + "CDE" + Pause + "F" + User + "A" + Wait + "G");

    // The S waits from the start, but only counts once stop keys are on.
    EXPECT_EQ(Fake.Line, "ABC");
    EXPECT_EQ(Fake.Screen, "ABC");
    // A and B cause no Peek because stop keys are still off. After C the port is looked at once,
    // the S is taken in, and both buffers are purged, so nothing typed or queued lingers.
    EXPECT_EQ(ControlCalls(), (Calls{"Peek 0", "Receive 0", "PurgeInput 0", "PurgeOutput 0"}));
    EXPECT_TRUE(State.Link.Stopped);
    EXPECT_TRUE(State.Link.StopCheck);
}

TEST_F(PlayerTest, StopKeyInAMacroEndsTheDisplayBeforeTheNextItem)
{
    // A lower-case s stops the display just as the capital does.
    Fake.Incoming.push_back({0, 's'});

    Play(StopOn + User + "A" + Ratio + "A" + "tail");

    EXPECT_EQ(Fake.Line, "S");
    EXPECT_TRUE(State.Link.Stopped);
}

TEST_F(PlayerTest, WaitCodeEndsOnACallerKeyWhichStaysUnread)
{
    Fake.Incoming.push_back({300, '\r'});

    Play("A" + Wait + "B");

    EXPECT_EQ(Fake.Screen, "AB");
    // The wait ends at the moment the key arrives, 300 ms in, and not after the full sixty
    // seconds.
    EXPECT_EQ(Fake.NowMs, 300u);
    ASSERT_EQ(Fake.Incoming.size(), 1u);
    EXPECT_TRUE(Fake.Console.empty());
}

TEST_F(PlayerTest, WaitCodeWaitsSixtySecondsWhenNothingHappens)
{
    Play("A" + Wait + "B");

    EXPECT_EQ(Fake.Screen, "AB");
    EXPECT_EQ(Fake.NowMs, 60000u);
    EXPECT_TRUE(Fake.Console.empty());
}

TEST_F(PlayerTest, WaitCodeReportsTheLostCarrierEachTimeAndTheDisplayGoesOn)
{
    Fake.CarrierDropsAtMs = 500;

    Play("A" + Wait + "B" + Wait + "C");

    EXPECT_EQ(Fake.Screen, "ABC");
    EXPECT_EQ(Fake.Line, "AB");
    ASSERT_EQ(CarrierLostLine.size(), 49u);
    // Each report is a blank line followed by the message, and the second wait repeats both.
    EXPECT_EQ(Fake.Console, (std::vector<std::string>{"", CarrierLostLine, "", CarrierLostLine}));
    // Five passes idle 100 ms each and bring the clock to 500, when the carrier drops; the sixth
    // pass sees this in Status and ends without idling. The second wait purges the input again and
    // finds the loss on its first pass.
    Calls expected{"PurgeInput 0"};
    for (int pass = 0; pass < 5; ++pass)
        expected.insert(expected.end(), {"Peek 0", "KeyPeek", "Status 0", "Idle 0 100"});
    expected.insert(expected.end(), {"Peek 0", "KeyPeek", "Status 0"});
    expected.insert(expected.end(), {"PurgeInput 0", "Peek 0", "KeyPeek", "Status 0"});
    EXPECT_EQ(ControlCalls(), expected);
}

std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // EXPECT_EXIT matches a regular expression, so a dot or bracket in the temporary path has
        // to be escaped to stand for itself.
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

TEST_F(PlayerTest, MissingFileEndsTheRunWithExitOne)
{
    ShortText missing = MakeText(Dir + "/Special.ans");
    EXPECT_EXIT(EndIfStopped(PlayDisplayFile(missing)), ::testing::ExitedWithCode(1),
                "^Unable to locate " + Escaped(Dir) + "/Special\\.ans\nProgram abort!\n$");
}

TEST_F(PlayerTest, DirectoryInPlaceOfTheFileEndsTheRunWithExitOne)
{
    // A directory does exist under this path, but it must be reported in the same words as a
    // missing file.
    EXPECT_EXIT(EndIfStopped(PlayDisplayFile(MakeText(Dir))), ::testing::ExitedWithCode(1),
                "^Unable to locate " + Escaped(Dir) + "\nProgram abort!\n$");
}

}  // namespace
