/*
 * Tests the configuration reader from the bottom up: splitting bytes into lines, turning an action
 * into a number, decoding one level line, and then finding a caller's line in a real file in a
 * scratch folder. The first three run on tables of cases in memory. The file tests go through the
 * shared State, and wherever a run must end they let it end in a child process and match the exit
 * code and the text it leaves. One test calls the reader directly, to look at the outcome before
 * anything acts on it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "config/Configuration.h"
#include "base/RunState.h"
#include "run/End.h"
#include "tests/fakes/FakeDriver.h"
#include "tests/unit/TempDir.h"

namespace {

using testdisk::ExactLines;
using testdisk::TempDir;
using testdisk::WriteFile;
using Lines = std::vector<std::string>;

std::string Shown(const std::string& bytes)
{
    std::string shown;
    for (char c : bytes) {
        // Where char is signed, a byte such as 0xEF would be negative, so below 32, and would be
        // shown as a control byte.
        auto b = static_cast<unsigned char>(c);
        if (b == '\r')
            shown += "<CR>";
        else if (b == '\n')
            shown += "<LF>";
        else if (b < 32)
            shown += "<" + std::to_string(b) + ">";
        else
            shown += c;
    }
    // The cut comes after the expansion, so a shown <CR> counts as four characters and may itself
    // be cut.
    return shown.size() > 120 ? shown.substr(0, 120) + "..." : shown;
}

// The lines of input fed to the reader in blocks of the given size, as the
// configuration reader feeds the blocks of the file.
Lines ReadLines(const std::string& input, std::size_t blockSize)
{
    // One reader serves all blocks, because a line, a CR LF pair or a byte-order mark may begin in
    // one block and end in the next.
    LineReader reader;
    Lines lines;
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    for (std::size_t at = 0; at < input.size() && !reader.Ended; at += blockSize) {
        std::size_t size = std::min(blockSize, input.size() - at);
        std::size_t pos = 0;
        // One block can hold many lines: pos carries the place between calls until NextLine has no
        // further whole line to give. Each line is copied out at once, as the reader has a single
        // Line for them all.
        while (NextLine(reader, data + at, size, pos))
            lines.emplace_back(reader.Line.View());
    }
    // A last line without a line end comes out only here. Once Ended is set this is skipped, so
    // the "ab" of "ab\x1A" must already have come from NextLine.
    if (!reader.Ended && FinishLines(reader))
        lines.emplace_back(reader.Line.View());
    return lines;
}

TEST(LineReaderTest, SplitsLinesTheSameWhateverTheBlockSize)
{
    const std::string x255(255, 'x');
    struct Case {
        std::string Input;
        Lines Expected;
    };
    // CR, LF and CR LF each end one line, but LF CR is two ends. In "a\r\r\nb" the first CR ends
    // "a", the CR LF after it ends an empty line, and "b" is left for FinishLines.
    const Case cases[] = {
        {"a\rb\r\nc\nd", {"a", "b", "c", "d"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\r", {"a", ""}},
        {"a\r\n\nb", {"a", "", "b"}},  // an LF after a whole CR LF ends an empty line
        {"\n\n", {"", ""}},
        {"last line", {"last line"}},
        {"a\r", {"a"}},
        {"a\r\n", {"a"}},
        {"", {}},
        // Ctrl-Z ends the file wherever it stands.
        {"a\rb\x1A"
         "c\rd",
         {"a", "b"}},
        {"a\r\x1A"
         "b\r",
         {"a"}},
        {"\x1A", {}},
        {"\x1A\x1A\r", {}},
        {"\r\x1A", {""}},
        {"ab\x1A", {"ab"}},
        // Other control bytes, NUL among them, are characters of the line.
        {std::string("a\0b\tc\r", 6), {std::string("a\0b\tc", 5)}},
        // 255 characters kept; the rest up to the line end is skipped.
        {x255 + "\r\nnext", {x255, "next"}},
        {x255 + "yyyy\r\nnext", {x255, "next"}},
        {x255 + std::string(3000, 'y') + "\nnext\r", {x255, "next"}},
        {x255 + "yy\r", {x255}},
        {x255 + "yy\x1A"
                "\rnext",
         {x255}},
        // A UTF-8 byte-order mark is skipped at the very start only, and
        // only whole: what merely begins like one is text.
        {"\xEF\xBB\xBF"
         "20 10 30 15\r\n",
         {"20 10 30 15"}},
        {"\xEF\xBB\xBF", {}},
        {"\xEF\xBB\xBF\x1A"
         "a",
         {}},
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         "a",
         {"\xEF\xBB\xBF"
          "a"}},
        {"a\r\xEF\xBB\xBF"
         "b",
         {"a",
          "\xEF\xBB\xBF"
          "b"}},
        {"\xEF\xBB"
         "a\r",
         {"\xEF\xBB"
          "a"}},
        {"\xEF\r", {"\xEF"}},
        {"\xEF\xBB", {"\xEF\xBB"}},
        {"\xEF\xBB\x1A", {"\xEF\xBB"}},
    };
    // Size 1 parts every CR from its LF and splits the byte-order mark over three calls. 4096
    // takes each input whole, the longest being 255 + 3000 + 6 = 3261 bytes.
    const std::size_t blockSizes[] = {1, 7, 4096};
    for (const Case& c : cases) {
        for (std::size_t blockSize : blockSizes) {
            SCOPED_TRACE(Shown(c.Input) + " in blocks of " + std::to_string(blockSize));
            EXPECT_EQ(ReadLines(c.Input, blockSize), c.Expected);
        }
    }
}

TEST(ActionNumberTest, TakesTheLow16BitsOfA32BitNumber)
{
    struct Case {
        const char* Text;
        bool Valid;
        std::uint16_t Level;
    };
    // The number must fit 32 bits before it is cut to 16: 70000 gives 70000 - 65536 = 4464, and
    // -2147483647 is $80000001, whose low half is 1. Hexadecimal may use all 32 bits, up to
    // $FFFFFFFF, where decimal stops at 2147483647; leading zeros do not count towards the size.
    const Case cases[] = {
        {"20", true, 20},
        {"$1F", true, 31},
        {"$ff", true, 255},
        {"+7", true, 7},
        {"-1", true, 65535},
        {"70000", true, 4464},
        {"65536", true, 0},
        {"0", true, 0},
        {"007", true, 7},
        {"2147483647", true, 65535},
        {"-2147483647", true, 1},
        {"$FFFFFFFF", true, 65535},
        {"$00000000FFFFFFFF", true, 65535},
        {"-$10", true, 65520},
        {"+$10", true, 16},
        // Not an action number.
        {"2147483648", false, 0},
        {"-2147483648", false, 0},
        {"$100000000", false, 0},
        {"", false, 0},
        {"x5", false, 0},
        {"5x", false, 0},
        {"1.5", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"$G", false, 0},
        {"0x10", false, 0},
        {"five", false, 0},
        {"A????X???", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.Text + "\"");
        // No row expects 12345, so a call that reports success without storing a level fails the
        // comparison below.
        std::uint16_t level = 12345;
        EXPECT_EQ(ActionNumber(MakeText(c.Text), level), c.Valid);
        if (c.Valid) {
            EXPECT_EQ(level, c.Level);
        }
    }
}

TEST(LevelLineTest, DecodesTheFieldsOrRejectsABadNumericAction)
{
    struct Case {
        std::string Line;
        LineKind Kind;
        std::uint16_t Level;
        // Signed, unlike Level: 40000 comes out as 40000 - 65536 = -25536, and $FFFF in the level
        // field stays 65535 where -1 here stays -1.
        std::int16_t Ratio;
        const char* OkAction;
        const char* BadAction;
        bool ActionIsLevel;
        // Compared only when ActionIsLevel is true; in the rows with masks the zeros are mere
        // fillers.
        std::uint16_t OkLevel;
        std::uint16_t BadLevel;
    };
    const LineKind S = LineKind::Skipped, L = LineKind::Level, E = LineKind::Error;
    const Case cases[] = {
        {"; level ratio ok-action bad-action", S, 0, 0, "", "", false, 0, 0},
        {";10 5 20 5", S, 0, 0, "", "", false, 0, 0},
        {"", S, 0, 0, "", "", false, 0, 0},
        {"10 5 20 5", L, 10, 5, "20", "5", true, 20, 5},
        {"20 3 A????X??? A???\?-??? new members", L, 20, 3, "A????X???", "A???\?-???", false, 0, 0},
        {"   10   5   20   5   ", L, 10, 5, "20", "5", true, 20, 5},
        {"10 5 70000 -1", L, 10, 5, "70000", "-1", true, 4464, 65535},
        {"10 5 $1F +7", L, 10, 5, "$1F", "+7", true, 31, 7},
        {"-1 5 20 5", L, 65535, 5, "20", "5", true, 20, 5},
        {"$FFFF -1 20 5", L, 65535, -1, "20", "5", true, 20, 5},
        {"70000 40000 20 5", L, 4464, -25536, "20", "5", true, 20, 5},
        {"10 five 20 5", L, 10, 0, "20", "5", true, 20, 5},
        {"ten 5 20 5", L, 0, 5, "20", "5", true, 20, 5},
        {" ; 5 20 30", L, 0, 5, "20", "30", true, 20, 30},
        // A flag-mask ok action makes both masks, and neither is examined here.
        {"20 3 A????X??? 15", L, 20, 3, "A????X???", "15", false, 0, 0},
        {"20 3 d???????? x", L, 20, 3, "d????????", "x", false, 0, 0},
        {"20 3 bXXXXXXXX", L, 20, 3, "bXXXXXXXX", "", false, 0, 0},
        // A numeric ok action makes both numbers, and both must be valid.
        {"20 3 15 A???\?-???", E, 0, 0, "", "", false, 0, 0},
        {"10 5 20 x5", E, 0, 0, "", "", false, 0, 0},
        {"10 5 x5 20", E, 0, 0, "", "", false, 0, 0},
        {"10 5 E-------- 5", E, 0, 0, "", "", false, 0, 0},
        {"10 5 2147483648 5", E, 0, 0, "", "", false, 0, 0},
        {"10 5 20 $100000000", E, 0, 0, "", "", false, 0, 0},
        {"10 5 20", E, 0, 0, "", "", false, 0, 0},
        {"10 5", E, 0, 0, "", "", false, 0, 0},
        {"10", E, 0, 0, "", "", false, 0, 0},
        {" ", E, 0, 0, "", "", false, 0, 0},
        {"10\t5\t20\t5", E, 0, 0, "", "", false, 0, 0},
        {"10 5 20,5", E, 0, 0, "", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.Line + "\"");
        LevelEntry entry;
        LineKind kind = DecodeLevelLine(MakeText(c.Line), entry);
        EXPECT_EQ(kind, c.Kind);
        // A wrong kind has already been reported above. For skipped and error lines the table
        // holds no real field values, so there is nothing more to compare.
        if (kind != LineKind::Level || c.Kind != LineKind::Level)
            continue;
        EXPECT_EQ(entry.Level, c.Level);
        EXPECT_EQ(entry.Ratio, c.Ratio);
        EXPECT_EQ(std::string(entry.OkAction.View()), c.OkAction);
        EXPECT_EQ(std::string(entry.BadAction.View()), c.BadAction);
        EXPECT_EQ(entry.ActionIsLevel, c.ActionIsLevel);
        if (c.ActionIsLevel) {
            EXPECT_EQ(entry.OkLevel, c.OkLevel);
            EXPECT_EQ(entry.BadLevel, c.BadLevel);
        }
    }
}

// A scratch folder holding KELBRANT.CFG, and a caller of a given level.
class ReadConfigurationTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so this is built anew for each as
    // well.
    TempDir Dir;

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test goes on without a
        // folder.
        ASSERT_FALSE(Dir.Path.empty());
        ResetFake();
        // The slash belongs to the path handed to the reader; the message in Unopenable shows
        // exactly one between folder and name.
        State.FilesPath = Dir.Path + "/";
    }

    void Config(const std::string& bytes, const std::string& name = "KELBRANT.CFG") { WriteFile(Dir / name, bytes); }

    // Reads as a run does, ending the process if the outcome says so; a call that is to fail must
    // therefore stand inside EXPECT_EXIT. The result refers to State.Entry, which the next Read
    // overwrites.
    static const LevelEntry& Read(std::uint16_t secLevel)
    {
        State.User.SecLevel = secLevel;
        EndIfStopped(ReadConfiguration(State.FilesPath, State.User.SecLevel, State.Entry));
        return State.Entry;
    }

    static std::string ConfigError(const std::string& line)
    {
        // EXPECT_EXIT matches this against what the child process wrote to standard error.
        return ExactLines({"Error in the configuration file!", "Line with error: " + line});
    }

    static std::string LevelMissing()
    {
        return ExactLines({"Unable to find this users security level in the config file.", "Program ABORT!"});
    }

    std::string Unopenable() const
    {
        return ExactLines({"Unable to find " + Dir.Path + "/KELBRANT.CFG !", "Program ABORT!"});
    }
};

// Holds one line of each kind that passes: a comment, a numeric action pair, an empty line, and a
// mask pair with words after the fourth field, which are ignored.
const std::string SampleFile =
    "; level ratio ok-action bad-action\r\n"
    "10 5 20 5\r\n"
    "\r\n"
    "20 3 A????X??? A???\?-??? new members\r\n";

TEST_F(ReadConfigurationTest, SampleFileFindsEachCallersLine)
{
    Config(SampleFile);

    const LevelEntry& ten = Read(10);
    EXPECT_EQ(ten.Level, 10);
    EXPECT_EQ(ten.Ratio, 5);
    EXPECT_TRUE(ten.ActionIsLevel);
    EXPECT_EQ(ten.OkLevel, 20);
    EXPECT_EQ(ten.BadLevel, 5);

    // Both references name the same State.Entry, so the checks on ten have to come before this
    // call.
    const LevelEntry& twenty = Read(20);
    EXPECT_EQ(twenty.Level, 20);
    EXPECT_EQ(twenty.Ratio, 3);
    EXPECT_FALSE(twenty.ActionIsLevel);
    EXPECT_EQ(std::string(twenty.OkAction.View()), "A????X???");
    EXPECT_EQ(std::string(twenty.BadAction.View()), "A???\?-???");

    EXPECT_EXIT(Read(30), testing::ExitedWithCode(1), LevelMissing());
}

TEST_F(ReadConfigurationTest, BadActionBeforeTheMatchStopsEveryCaller)
{
    // Lines are decoded in file order until one matches, so level 20 never gets to its own good
    // line, and level 30 gets the error instead of the missing-level message.
    Config("; level ratio ok-action bad-action\r\n10 5 20 x5\r\n\r\n20 3 A????X??? A???\?-???\r\n");
    for (std::uint16_t level : {std::uint16_t{10}, std::uint16_t{20}, std::uint16_t{30}}) {
        SCOPED_TRACE(level);
        EXPECT_EXIT(Read(level), testing::ExitedWithCode(1), ConfigError("10 5 20 x5"));
    }
}

TEST_F(ReadConfigurationTest, LinesAfterTheMatchAreNeverRead)
{
    // The second line for level 10 would be an error, and so would the last.
    Config("10 5 20 5\r10 7 30 x\r20 3 x y\r");
    const LevelEntry& entry = Read(10);
    EXPECT_EQ(entry.Ratio, 5);
    EXPECT_EQ(entry.OkLevel, 20);
    EXPECT_EQ(entry.BadLevel, 5);

    // With two good lines for one level the first wins: ratio 5, not 7.
    Config("10 5 20 5\r10 7 30 6\r");
    EXPECT_EQ(Read(10).Ratio, 5);
}

TEST_F(ReadConfigurationTest, LevelsCompareAs16BitValues)
{
    // A caller's level of 65535 is met by -1 as well as by $FFFF, since both leave the same 16
    // bits.
    Config("-1 9 20 5\r");
    EXPECT_EQ(Read(65535).Ratio, 9);
    Config("$FFFF 8 20 5\r");
    EXPECT_EQ(Read(65535).Ratio, 8);
    // The word counts as level 0, so a caller of level 0 gets this line.
    Config("ten 7 20 5\r");
    EXPECT_EQ(Read(0).Ratio, 7);
}

TEST_F(ReadConfigurationTest, LinuxLineEndsAndABlankLedLineAreRead)
{
    Config("; written on Linux\n10 5 20 5\n20 3 30 4\n");
    EXPECT_EQ(Read(20).OkLevel, 30);

    // Not a comment, because the semicolon is not in the first column: it is the level field, read
    // as 0, and 5 is the ratio.
    Config(" ; 5 20 30\r\n");
    EXPECT_EQ(Read(0).Ratio, 5);

    Config("; no line end on the last line\r\n20 3 30 4");
    EXPECT_EQ(Read(20).BadLevel, 4);
}

TEST_F(ReadConfigurationTest, FindsALineThatStraddlesTwoReadBlocks)
{
    // A long comment over the first blocks, then comment lines up to 3 bytes
    // before the 12288-byte mark, so that the level line crosses a block end.
    std::string bytes = ";" + std::string(9000, 'c') + "\r\n";
    // The 40 bytes of slack leave room for the closing comment, as a filler line here is at most
    // 14 bytes long. The loop starts at 9003 bytes and stops at 12253.
    for (int i = 0; bytes.size() + 40 < 4093 + 8192; ++i)
        bytes += "; filler " + std::to_string(i) + "\r\n";
    // The 3 taken off are the semicolon, CR and LF: 12285 - 12253 - 3 = 29 letters. With less room
    // than 3 bytes the unsigned subtraction would wrap to a huge count.
    bytes += ";" + std::string(4093 + 8192 - bytes.size() - 3, 'p') + "\r\n";
    // Checked because the test proves nothing if the offset drifts: from byte 12285, "42 " lies
    // before the 12288 mark and "6 43 44" after it.
    ASSERT_EQ(bytes.size(), 4093u + 8192u);
    Config(bytes + "42 6 43 44\r\n");
    const LevelEntry& entry = Read(42);
    EXPECT_EQ(entry.Ratio, 6);
    EXPECT_EQ(entry.OkLevel, 43);
    EXPECT_EQ(entry.BadLevel, 44);
}

TEST_F(ReadConfigurationTest, CtrlZHidesEverythingAfterIt)
{
    Config(
        "10 5 20 5\r\n\x1A"
        "20 3 30 4\r\n");
    // The line for level 20 is in the file but behind the Ctrl-Z, so the level counts as missing.
    EXPECT_EXIT(Read(20), testing::ExitedWithCode(1), LevelMissing());
    // A file of nothing but Ctrl-Z reads like an empty one, not like one with a bad line.
    Config("\x1A");
    EXPECT_EXIT(Read(20), testing::ExitedWithCode(1), LevelMissing());
}

TEST_F(ReadConfigurationTest, FileWithoutLevelLinesHasNoLevel)
{
    const std::string files[] = {"", "; only\r\n;comments\r\n\r\n", "\r\n\n\r"};
    for (const std::string& bytes : files) {
        SCOPED_TRACE(Shown(bytes));
        Config(bytes);
        // Level 0 is also what a wordy level field decodes to; a skipped line must not match it.
        EXPECT_EXIT(Read(0), testing::ExitedWithCode(1), LevelMissing());
    }
}

TEST_F(ReadConfigurationTest, ErrorLineShowsTheLineAsReadUpTo255Characters)
{
    // 8 + 400 = 408 characters, of which the message shows the first 255: the 8 and then 247 of
    // the letters.
    const std::string line = "10 5 20 " + std::string(400, 'y');
    Config("; first\r\n" + line + "\r\n10 5 20 5\r\n");
    EXPECT_EXIT(Read(10), testing::ExitedWithCode(1), ConfigError(line.substr(0, 255)));

    // A tab does not part fields, so the whole line is one field without actions, and the message
    // shows the tabs as they were.
    Config("10\t5\t20\t5\r\n");
    EXPECT_EXIT(Read(0), testing::ExitedWithCode(1), ConfigError("10\t5\t20\t5"));

    // A short line after a longer one: nothing of the longer one is left in it.
    Config("30 5 20 5 55\r\n10 5\r\n");
    // The first line is good but for level 30, its fifth field ignored, so the reader goes on to
    // "10 5", which lacks both actions.
    EXPECT_EXIT(Read(10), testing::ExitedWithCode(1), ConfigError("10 5"));
}

TEST_F(ReadConfigurationTest, MissingOrUnopenableFileStopsTheRun)
{
    // Nothing has called Config yet, so the folder has no such file.
    EXPECT_EXIT(Read(10), testing::ExitedWithCode(1), Unopenable()) << "missing";

    // Linux lets a directory be opened for reading and fails only the read that follows; the
    // caller must get the same message either way.
    ASSERT_EQ(mkdir((Dir / "KELBRANT.CFG").c_str(), 0755), 0);
    EXPECT_EXIT(Read(10), testing::ExitedWithCode(1), Unopenable()) << "directory";
}

// The reader ends nothing itself: it tells the run which end to make, and
// writes nothing to the console.
TEST_F(ReadConfigurationTest, TellsTheEndInsteadOfMakingIt)
{
    const struct {
        const char* Name;
        const char* File;  // nullptr: no KELBRANT.CFG at all
        bool Goes;
        std::vector<std::string> Lines;
    } cases[] = {
        {"found", "10 5 20 5\r\n", true, {}},
        {"missing", nullptr, false, {"Unable to find " + Dir.Path + "/KELBRANT.CFG !", "Program ABORT!"}},
        {"error line", "10 5 20 x5\r\n", false, {"Error in the configuration file!", "Line with error: 10 5 20 x5"}},
        {"no such level",
         "20 5 20 5\r\n",
         false,
         {"Unable to find this users security level in the config file.", "Program ABORT!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears away the file of the case before, which the "missing" case would otherwise find;
        // removing a file that is not there is no error.
        std::filesystem::remove(Dir / "KELBRANT.CFG");
        if (c.File != nullptr)
            Config(c.File);
        ResetFake();
        LevelEntry entry;
        // Called directly and not through Read, so nothing acts on the outcome and the test
        // process lives to examine it.
        StepOutcome outcome = ReadConfiguration(Dir.Path + "/", 10, entry);
        EXPECT_EQ(outcome.Kind, c.Goes ? OutcomeKind::Go : OutcomeKind::Message);
        EXPECT_EQ(outcome.Code, c.Goes ? 0 : 1);
        EXPECT_EQ(outcome.Lines, c.Lines);
        EXPECT_TRUE(Fake.Console.empty());
        if (c.Goes) {
            EXPECT_EQ(entry.OkLevel, 20);
        }
    }
}

TEST_F(ReadConfigurationTest, LowerCaseFileNameIsFound)
{
    // The folder holds only the lower-case name, which a case-sensitive file system does not take
    // for KELBRANT.CFG.
    Config("10 5 20 5\r\n", "kelbrant.cfg");
    EXPECT_EQ(Read(10).OkLevel, 20);
}

}  // namespace
