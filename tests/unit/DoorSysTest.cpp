/*
 * Checks how DOOR.SYS drop files are parsed and written back, and how the choice between DOOR.SYS
 * and EXITINFO.BBS is made. Inputs are sample files under KELBRANT_HOSTS_DIR or text built in
 * memory by Lines. A test parses bytes into a DoorSysRecord and checks its fault and fields; some
 * then pass that record to EncodeDoorSys and apply the DoorSysWrite with DoorSysBytes. The write
 * is made from the parsed record, so it must be applied to the same bytes that were parsed. The
 * last test reads no file and fills a RecordLookup by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "records/Choice.h"
#include "records/DoorSys.h"
#include "tests/unit/TempDir.h"

namespace {

using testdisk::Bytes;

// KELBRANT_HOSTS_DIR has to come from the build as a string. It is the root of the sample files,
// with a folder for each host.
Bytes Fixture(const char* name)
{
    return testdisk::ReadFile(std::string(KELBRANT_HOSTS_DIR) + "/synchronet/" + name);
}

TEST(DoorSysParse, TheHostsFilesDecodeToTheCallersFigures)
{
    for (const char* name : {"DOOR.SYS.52-crlf", "DOOR.SYS.52-lf"}) {
        SCOPED_TRACE(name);
        DoorSysRecord record;
        const Bytes file = Fixture(name);
        ParseDoorSys(record, file.data(), file.size());
        ASSERT_EQ(record.Fault, DoorSysFault::None);
        const DoorSysFields& f = record.Fields;
        EXPECT_EQ(f.Baud, 38400);
        EXPECT_EQ(f.Name.View(), "Fix Tester");
        EXPECT_EQ(f.SecLevel, 20);
        EXPECT_EQ(f.Calls, 8);
        EXPECT_EQ(f.MsgsPosted, 3);
        EXPECT_TRUE(f.Ansi);
        // A, I and Q: bit 0 of sets A, B and C, the bytes of EXITINFO.BBS's 361 to 364.
        EXPECT_EQ(f.Flags[0], 0x01);
        EXPECT_EQ(f.Flags[1], 0x01);
        EXPECT_EQ(f.Flags[2], 0x01);
        EXPECT_EQ(f.Flags[3], 0x00);
        DoorSysWrite write;
        // The level and flags handed back are the ones just read, so no line needs new text. The
        // write then comes down to a single copy spanning the file, and the result must equal the
        // input byte for byte, line ends included.
        EncodeDoorSys(record, f.SecLevel, f.Flags, write);
        EXPECT_TRUE(DoorSysBytes(file.data(), file.size(), write) == file) << "nothing changed, nothing moves";
        EXPECT_EQ(write.Count, 1u) << "one copy of the whole file";
    }
}

std::string Lines(std::size_t count, const std::string& end)
{
    std::string text;
    for (std::size_t n = 1; n <= count; ++n) {
        std::string line = n == 1 ? "COM0:" : n == 15 ? "70000" : n == 16 ? " 12 " : n == 52 ? "4" : "";
        if (n == 2)
            line = "115200";
        if (n == 23)
            line = "                        YZ";
        text += line + end;
    }
    return text;
}

TEST(DoorSysParse, EdgesOfTheFields)
{
    const struct {
        const char* Claim;
        std::string Text;
        DoorSysFault Fault;
        std::size_t Line;
    } cases[] = {
        {"52 lines", Lines(52, "\n"), DoorSysFault::None, 0},
        {"51 lines", Lines(51, "\r\n"), DoorSysFault::TooFewLines, 52},
        {"no final line end still counts the line", Lines(52, "\n").substr(0, Lines(52, "\n").size() - 1),
         DoorSysFault::None, 0},
        {"an empty posts line", Lines(51, "\n") + "\n", DoorSysFault::PostsNotNumber, 52},
        {"a lone CR ends the last line", Lines(52, "\r\n").substr(0, Lines(52, "\r\n").size() - 1), DoorSysFault::None,
         0},
        {"a lone CR before a Ctrl-Z ends the last line",
         Lines(52, "\r\n").substr(0, Lines(52, "\r\n").size() - 1) + "\x1a", DoorSysFault::None, 0},
        {"a lone CR inside a line is text", Lines(51, "\n") + "4\r4\n", DoorSysFault::PostsNotNumber, 52},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        DoorSysRecord record;
        ParseDoorSys(record, reinterpret_cast<const std::uint8_t*>(c.Text.data()), c.Text.size());
        EXPECT_EQ(record.Fault, c.Fault);
        EXPECT_EQ(record.FaultLine, c.Line);
        if (c.Fault == DoorSysFault::None) {
            EXPECT_EQ(record.Fields.Baud, 0) << "COM0: is a local logon";
            EXPECT_EQ(record.Fields.SecLevel, 65535) << "counts beyond 16 bits are the largest";
            EXPECT_EQ(record.Fields.Calls, 12) << "blanks around a count";
            EXPECT_EQ(record.Fields.Flags[3], 0x03) << "Y and Z are bits 0 and 1 of set D";
        }
    }
}

TEST(DoorSysEncode, OnlyTheLevelAndFlagLinesChangeAndTheirLineEndsStay)
{
    std::string text = Lines(52, "\r\n");
    text.resize(text.size() - 2);  // the host wrote no last line end
    DoorSysRecord record;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    ParseDoorSys(record, bytes, text.size());
    std::uint8_t flags[4] = {0x01, 0x00, 0x02, 0xFE};  // A, R and Z; set D's bits 2-7 have no letter
    DoorSysWrite write;
    EncodeDoorSys(record, 15, flags, write);
    Bytes out = DoorSysBytes(bytes, text.size(), write);
    std::string want = text;
    // Columns run from A at 0 to Z at 25. R is column 17, so 16 blanks follow the A, and 7 more
    // fill columns 18 to 24 before Z: 1 + 16 + 1 + 7 + 1 = 26 characters, as long as the text
    // replaced. Y disappears because bit 0 of 0xFE is clear.
    std::string flagLine = std::string("A") + std::string(16, ' ') + "R" + std::string(7, ' ') + "Z";
    want.replace(want.find("70000"), 5, "15");
    want.replace(want.find("                        YZ"), 26, flagLine);
    EXPECT_EQ(std::string(out.begin(), out.end()), want);
}

// A line 23 that holds no flag letters stays as the host wrote it, whatever
// the flags become; the write says that it kept them.
TEST(DoorSysEncode, ALine23WithoutFlagLettersIsNeverRewritten)
{
    for (std::string line23 : {"1,2,3", "A-C-----------------------", "YES"}) {
        SCOPED_TRACE(line23);
        std::string text = Lines(52, "\r\n");
        std::size_t start = 0;
        for (int n = 1; n < 23; ++n)
            start = text.find('\n', start) + 1;
        text.replace(start, text.find('\r', start) - start, line23);
        DoorSysRecord record;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        ParseDoorSys(record, bytes, text.size());
        ASSERT_EQ(record.Fault, DoorSysFault::None);
        std::uint8_t flags[4] = {0xFF, 0x01, 0x00, 0x00};
        DoorSysWrite write;
        EncodeDoorSys(record, record.Fields.SecLevel, flags, write);
        EXPECT_TRUE(write.FlagsKept);
        EXPECT_FALSE(write.FlagsChanged);
        Bytes out = DoorSysBytes(bytes, text.size(), write);
        EXPECT_EQ(std::string(out.begin(), out.end()), text);
    }
}

// The same fields, places and write-back whatever blocks the file comes in:
// a CR LF or a Ctrl-Z split between two blocks included.
TEST(DoorSysParse, AnyBlockSizeGivesTheSameRecord)
{
    std::string edge = Lines(52, "\r\n");
    edge.insert(edge.size() - 2, "\x1a tail\r\n");
    std::string loneCr = Lines(52, "\r\n");
    loneCr.back() = '\x1a';
    const Bytes files[] = {Fixture("DOOR.SYS.52-crlf"), Fixture("DOOR.SYS.52-lf"),
                           testdisk::ReadFile(std::string(KELBRANT_HOSTS_DIR) + "/wwiv/door.sys"),
                           Bytes(edge.begin(), edge.end()), Bytes(loneCr.begin(), loneCr.end())};
    std::uint8_t flags[4] = {0x81, 0, 0, 0};
    for (const Bytes& file : files) {
        // Parsing the file in one call gives the reference that every block size below is held to.
        DoorSysRecord whole;
        ParseDoorSys(whole, file.data(), file.size());
        DoorSysWrite wholeWrite;
        EncodeDoorSys(whole, 31, flags, wholeWrite);
        const Bytes want = DoorSysBytes(file.data(), file.size(), wholeWrite);
        for (std::size_t block : {1u, 2u, 3u, 5u, 7u, 13u, 64u, 4096u}) {
            SCOPED_TRACE(std::to_string(file.size()) + " bytes in blocks of " + std::to_string(block));
            DoorSysRecord record;
            DoorSysBegin(record);
            for (std::size_t at = 0; at < file.size(); at += block)
                DoorSysFeed(record, file.data() + at, std::min(block, file.size() - at));
            DoorSysFinish(record);
            EXPECT_EQ(record.Fault, whole.Fault);
            EXPECT_EQ(record.Fields.Name.View(), whole.Fields.Name.View());
            EXPECT_EQ(record.Fields.SecLevel, whole.Fields.SecLevel);
            EXPECT_EQ(record.Fields.MsgsPosted, whole.Fields.MsgsPosted);
            EXPECT_EQ(record.Fields.Baud, whole.Fields.Baud);
            EXPECT_EQ(std::memcmp(record.Fields.Flags, whole.Fields.Flags, 4), 0);
            DoorSysWrite write;
            // Level 31 and new flags make the encoder use the places the parser noted for the
            // lines it may rewrite. A place counted from the start of a block instead of the file
            // would show up in the bytes here, though all the fields above agree.
            EncodeDoorSys(record, 31, flags, write);
            EXPECT_TRUE(DoorSysBytes(file.data(), file.size(), write) == want);
        }
    }
}

// One line's text as a host may write it, and what the program reads there.
TEST(DoorSysParse, EachLineReadAsTheHostsWriteIt)
{
    // Together these tell a long number from a large one: 302 digits that are mostly leading zeros
    // still read as 20, while 300 nines are capped at 65535.
    const std::string many0 = std::string(300, '0') + "20";
    const std::string many9(300, '9');
    const struct {
        std::size_t Line;
        std::string Text;
        DoorSysFault Fault;
        std::uint32_t Value;  // the field of the line; flags as A | B << 8 | C << 16 | D << 24, a list as
                              // ~0, other text on line 23 (no flags) as ~1
    } cases[] = {
        {15, " 20\t", DoorSysFault::None, 20},
        {15, "2 0", DoorSysFault::LevelNotNumber, 0},
        {15, "", DoorSysFault::LevelNotNumber, 0},
        {15, many0, DoorSysFault::None, 20},
        {15, many9, DoorSysFault::None, 65535},
        {15, "20\x1a", DoorSysFault::TooFewLines, 0},
        {52, "2\x1a", DoorSysFault::None, 2},
        {1, "  COM0  ", DoorSysFault::None, 0},
        {1, "COM0:x", DoorSysFault::None, 65535},
        {1, "COM1", DoorSysFault::None, 65535},
        {2, "38400 BPS", DoorSysFault::None, 38400},
        {2, "N/A", DoorSysFault::None, 0},
        {23, "A       I       Q", DoorSysFault::None, 0x010101},
        {23, "A       I       Q         ", DoorSysFault::None, 0x010101},
        {23, "ABC", DoorSysFault::None, 0x000007},
        {23, "aBc", DoorSysFault::None, 0x000007},
        {23, "  C", DoorSysFault::None, 0x000004},
        {23, "A\tC", DoorSysFault::None, 0x000005},  // a tab is a blank column
        {23, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", DoorSysFault::None, 0x03FFFFFF},
        // Not a flag line: no flags read, whatever letters stand there.
        {23, "AIQ", DoorSysFault::None, ~1u},
        {23, "A-C-----------------------", DoorSysFault::None, ~1u},
        {23, "ABCDEFGHIJKLMNOPQRSTUVWXYZA", DoorSysFault::None, ~1u},
        {23, "A       I       Q          Z", DoorSysFault::None, ~1u},
        {23, "A\tB", DoorSysFault::None, ~1u},
        {23, "YES", DoorSysFault::None, ~1u},
        {23, "1,2,3", DoorSysFault::None, ~0u},
        {23, " 1, 2, 13 ", DoorSysFault::None, ~0u},
        {23, "0", DoorSysFault::None, ~0u},
        {23, "1\t2,3", DoorSysFault::None, ~0u},  // a tab is a blank, inside a list as around it
        {23, ",", DoorSysFault::None, ~1u},
        {23, "", DoorSysFault::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.Line) + " \"" + c.Text + "\"");
        std::string lines = Lines(52, "\n");
        std::size_t start = 0;
        for (std::size_t n = 1; n < c.Line; ++n)
            start = lines.find('\n', start) + 1;
        std::string text = lines.substr(0, start) + c.Text + lines.substr(lines.find('\n', start));
        if (c.Text.find('\x1a') != std::string::npos)
            text = lines.substr(0, start) + c.Text;
        if (c.Line == 2)
            text = "COM2:" + text.substr(text.find('\n'));  // a caller, so that the rate counts
        DoorSysRecord record;
        ParseDoorSys(record, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        EXPECT_EQ(record.Fault, c.Fault);
        if (c.Fault != DoorSysFault::None)
            continue;
        const DoorSysFields& f = record.Fields;
        switch (c.Line) {
        case 1:
        case 2:
            EXPECT_EQ(f.Baud, c.Value);
            break;
        case 15:
            EXPECT_EQ(f.SecLevel, c.Value);
            break;
        case 52:
            EXPECT_EQ(f.MsgsPosted, c.Value);
            EXPECT_TRUE(record.CtrlZ);
            break;
        default:
            EXPECT_EQ(f.FlagLine, c.Value == ~0u   ? DoorSysFlagLine::ConferenceList
                                  : c.Value == ~1u ? DoorSysFlagLine::Unknown
                                                   : DoorSysFlagLine::Letters);
            if (c.Value == ~1u) {
                EXPECT_EQ(f.Flags[0] | f.Flags[1] | f.Flags[2] | f.Flags[3], 0) << "no flags from other text";
            } else if (c.Value != ~0u) {
                EXPECT_EQ(f.Flags[0] | f.Flags[1] << 8 | f.Flags[2] << 16 | f.Flags[3] << 24, c.Value);
            }
        }
    }
}

TEST(RecordChoice, EitherFileAloneOrBothByTheirAgesOrTheOneNamed)
{
    constexpr std::int64_t S = 1'000'000'000;
    using C = Candidate;
    // Times are in nanoseconds. Ages decide only when both are files, and DOOR.SYS must then be
    // newer by more than 2 s: 1002 s against 1000 s stays with EXITINFO.BBS, 1002.1 s does not. A
    // known name, in any letter case, beats both age and absence. DOOR32.SYS is not one, so there
    // the ages decide again.
    const struct {
        const char* Claim;
        C Exit;
        std::int64_t ExitTime;
        C Door;
        std::int64_t DoorTime;
        const char* Named;
        RecordChoice Choice;
    } cases[] = {
        {"neither: EXITINFO.BBS, which then fails as it always did", C::Missing, 0, C::Missing, 0, "",
         RecordChoice::ExitInfo},
        {"EXITINFO.BBS alone", C::File, 100 * S, C::Missing, 0, "", RecordChoice::ExitInfo},
        {"DOOR.SYS alone", C::Missing, 0, C::File, 100 * S, "", RecordChoice::DoorSys},
        {"written together", C::File, 1000 * S, C::File, 1000 * S, "", RecordChoice::ExitInfo},
        {"DOOR.SYS 2 s later is still together", C::File, 1000 * S, C::File, 1002 * S, "", RecordChoice::ExitInfo},
        {"DOOR.SYS 2.1 s later is newer", C::File, 1000 * S, C::File, 1002 * S + S / 10, "", RecordChoice::DoorSys},
        {"EXITINFO.BBS 2 s later is still together", C::File, 1002 * S, C::File, 1000 * S, "", RecordChoice::ExitInfo},
        {"EXITINFO.BBS an hour later", C::File, 4600 * S, C::File, 1000 * S, "", RecordChoice::ExitInfo},
        {"a folder named DOOR.SYS is passed over", C::File, 1000 * S, C::NotAFile, 9000 * S, "",
         RecordChoice::ExitInfo},
        {"a link named EXITINFO.BBS is passed over", C::NotAFile, 9000 * S, C::File, 1000 * S, "",
         RecordChoice::DoorSys},
        {"named DOOR.SYS, though EXITINFO.BBS is newer", C::File, 9000 * S, C::File, 1000 * S, "door.sys",
         RecordChoice::DoorSys},
        {"named EXITINFO.BBS, though there is none", C::Missing, 0, C::File, 1000 * S, "EXITINFO.BBS",
         RecordChoice::ExitInfo},
        {"a name that is neither is no name", C::File, 1000 * S, C::File, 9000 * S, "DOOR32.SYS",
         RecordChoice::DoorSys},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        RecordLookup lookup;
        lookup.ExitInfo = c.Exit;
        lookup.ExitInfoNs = c.ExitTime;
        lookup.DoorSys = c.Door;
        lookup.DoorSysNs = c.DoorTime;
        // One call fills two members, Named from its result and NamedChoice through its second
        // argument. Both have to be set before ChooseRecord looks at them.
        lookup.Named = RecordNamed(c.Named, lookup.NamedChoice);
        EXPECT_EQ(ChooseRecord(lookup).Choice, c.Choice);
    }
}

}  // namespace
