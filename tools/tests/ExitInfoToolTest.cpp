// kelbrant-exitinfo: the records that make writes, byte for byte, what show
// says about them and about records of other lengths, its refusals, and a
// run of kelbrant on a made record and the sample files.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "tools/tests/ToolRunner.h"

namespace {

// Runs the kelbrant-exitinfo program in a scratch folder and compares its exit code, its output
// and the files it leaves with literal expectations. Tool fixes the program and the working
// folder, so a test passes plain file names, and a show can read what an earlier make left in the
// same folder. Made records are checked in two ways: as raw bytes through Word and Byte, and as
// the text that show prints. The last two tests hand a made record to kelbrant itself, once
// without a line and once with a socket in its place. Runs share nothing but the folder on disk,
// so make has to come first.
RunResult Tool(const ScratchFolder& folder, const std::vector<std::string>& args)
{
    return RunTool(KELBRANT_EXITINFO, args, folder.Path);
}

// Puts two bytes together with the low one first: 0x60 0x09 gives 0x0960, which is 2400. Each byte
// goes through unsigned char, since a signed char of 0x80 or more would be widened as a negative
// number and spoil the high bits. The index is unchecked, so the caller must know that at + 1 is
// inside the string.
unsigned Word(const std::string& bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The cast makes 0x80 come out as 128 where char is signed; the check of flag set D relies on it.
// The index is unchecked here as well.
unsigned Byte(const std::string& bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]);
}

TEST(ExitInfoTool, MakeLaysEveryFieldAtItsOffset)
{
    ScratchFolder folder;
    // The items of --flags are separated by commas and the set letter may be lower case. Sets B
    // and C are not named, so their bytes must stay zero.
    RunResult made = Tool(folder, {"make", "EXITINFO.BBS", "--name", "SAM CALLER", "--level", "20", "--calls", "25",
                                   "--msgs", "2", "--baud", "2400", "--flags", "A=X---X---,d=-------X"});
    ASSERT_EQ(made.Code, 0) << made.Err;
    EXPECT_EQ(made.Out, "");
    std::string bytes = folder.Read("EXITINFO.BBS");
    // An ASSERT and not an EXPECT, because the reads below index up to byte 376 and would run past
    // the end of a shorter string.
    ASSERT_EQ(bytes.size(), 476u);
    EXPECT_EQ(Word(bytes, 0), 2400u);
    // The name is stored with its length in front: 10 at byte 241, then the ten characters of SAM
    // CALLER from byte 242.
    EXPECT_EQ(Byte(bytes, 241), 10u);
    EXPECT_EQ(bytes.substr(242, 10), "SAM CALLER");
    EXPECT_EQ(Byte(bytes, 360), 8u);  // the ANSI bit
    // The first character of a flag set is bit 0. X---X--- has its first and fifth characters set,
    // so bits 0 and 4, 0x01 + 0x10 = 0x11; the eighth character of set D is bit 7, 0x80.
    EXPECT_EQ(Byte(bytes, 361), 0x11u);
    EXPECT_EQ(Byte(bytes, 362), 0u);
    EXPECT_EQ(Byte(bytes, 363), 0u);
    EXPECT_EQ(Byte(bytes, 364), 0x80u);
    EXPECT_EQ(Word(bytes, 369), 2u);
    EXPECT_EQ(Word(bytes, 373), 20u);
    EXPECT_EQ(Word(bytes, 375), 25u);
    // Every other byte is zero.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The name covers bytes 241 to 251, its length and ten characters, so the unused rest of
        // the name field has to be zero too. A field added to make needs its bytes listed here and
        // a check of its value above.
        bool named =
            i < 2 || (i >= 241 && i < 252) || (i >= 360 && i <= 364) || i == 369 || i == 370 || (i >= 373 && i <= 376);
        if (!named) {
            EXPECT_EQ(Byte(bytes, i), 0u) << "byte " << i;
        }
    }
}

TEST(ExitInfoTool, ShowPrintsTheFieldsThatKelbrantUses)
{
    ScratchFolder folder;
    // The options are given here as --name=VALUE in one argument, where the byte test gives name
    // and value as two; both forms must give the same record.
    ASSERT_EQ(Tool(folder, {"make", "EXITINFO.BBS", "--name=SAM CALLER", "--level=20", "--calls=25", "--msgs=2",
                            "--baud=2400", "--flags=A=X---X---,D=-------X"})
                  .Code,
              0);
    RunResult shown = Tool(folder, {"show", "EXITINFO.BBS"});
    EXPECT_EQ(shown.Code, 0);
    // The whole output is compared, so the order of the lines, the labels and the spacing are all
    // fixed by this text.
    EXPECT_EQ(shown.Out,
              "file:          EXITINFO.BBS, 476 bytes\n"
              "name:          SAM CALLER\n"
              "ANSI:          yes\n"
              "flags A:       X---X---\n"
              "flags B:       --------\n"
              "flags C:       --------\n"
              "flags D:       -------X\n"
              "messages:      2\n"
              "level:         20\n"
              "calls:         25\n"
              "connect rate:  2400\n");
    EXPECT_EQ(shown.Err, "");
}

TEST(ExitInfoTool, MakeWithoutOptionsWritesARemoteAnsiCaller)
{
    ScratchFolder folder;
    ASSERT_EQ(Tool(folder, {"make", "rec"}).Code, 0);
    RunResult shown = Tool(folder, {"show", "rec"});
    EXPECT_EQ(shown.Code, 0);
    EXPECT_EQ(shown.Out,
              "file:          rec, 476 bytes\n"
              "name:          TEST CALLER\n"
              "ANSI:          yes\n"
              "flags A:       --------\n"
              "flags B:       --------\n"
              "flags C:       --------\n"
              "flags D:       --------\n"
              "messages:      0\n"
              "level:         10\n"
              "calls:         1\n"
              "connect rate:  38400\n");
}

TEST(ExitInfoTool, NamesAreKeptInTheDosCodePage)
{
    ScratchFolder folder;
    // The name goes in as UTF-8, in which each of the two umlauts takes two bytes, and --no-ansi
    // clears the bit that make sets by default.
    ASSERT_EQ(Tool(folder, {"make", "rec", "--name", "J\xC3\x9CRGEN M\xC3\xBCLLER", "--no-ansi"}).Code, 0);
    std::string bytes = folder.Read("rec");
    // The length byte counts characters of the code page and not UTF-8 bytes: 0x0D is 13, though
    // the argument had 15 bytes. The umlauts become the single bytes 0x9A and 0x81, and show turns
    // them back into UTF-8 below.
    EXPECT_EQ(bytes.substr(241, 14), "\x0DJ\x9ARGEN M\x81LLER");
    RunResult shown = Tool(folder, {"show", "rec"});
    EXPECT_NE(shown.Out.find("name:          J\xC3\x9CRGEN M\xC3\xBCLLER\nANSI:          no\n"), std::string::npos)
        << shown.Out;
}

TEST(ExitInfoTool, LongerRecordsGetATailThatShowAccountsFor)
{
    ScratchFolder folder;
    ASSERT_EQ(Tool(folder, {"make", "EXITINFO.BBS", "--size", "903"}).Code, 0);
    std::string bytes = folder.Read("EXITINFO.BBS");
    ASSERT_EQ(bytes.size(), 903u);
    // 903 - 476 leaves a tail of 427 bytes. It must not be all zero, or a run that replaced the
    // tail with zeros would go unnoticed.
    EXPECT_NE(bytes.substr(476), std::string(427, '\0'));
    RunResult shown = Tool(folder, {"show", "EXITINFO.BBS"});
    EXPECT_EQ(shown.Code, 0);
    EXPECT_NE(shown.Out.find("file:          EXITINFO.BBS, 903 bytes\n"), std::string::npos);
    EXPECT_NE(shown.Out.find("kelbrant uses the first 476 bytes and writes the 427 bytes after them back unchanged.\n"),
              std::string::npos)
        << shown.Out;
}

TEST(ExitInfoTool, ShowSaysPlainlyThatARecordOfAnotherLayoutIsNotRead)
{
    ScratchFolder folder;
    ASSERT_EQ(Tool(folder, {"make", "EXITINFO.BBS", "--size", "3000"}).Code, 0);
    RunResult shown = Tool(folder, {"show", "EXITINFO.BBS"});
    // Exit code 1 marks a record that kelbrant could not use properly, although make wrote it
    // without complaint; the 903-byte record gets 0.
    EXPECT_EQ(shown.Code, 1);
    EXPECT_NE(shown.Out.find("This record is 3000 bytes long, so it is of another layout, in which the caller's "
                             "record does not start at byte 241: the fields above are probably not the caller's, "
                             "and kelbrant would read and change the wrong bytes. Set the host to write the "
                             "476-byte record.\n"),
              std::string::npos)
        << shown.Out;
}

TEST(ExitInfoTool, ShowSaysThatAShortFileStopsTheRun)
{
    ScratchFolder folder;
    // 100 bytes are too few for the fields, so show prints none of them, only the file line and
    // how the run would end.
    folder.Write("EXITINFO.BBS", std::string(100, 'x'));
    RunResult shown = Tool(folder, {"show", "EXITINFO.BBS"});
    EXPECT_EQ(shown.Code, 1);
    EXPECT_EQ(shown.Out,
              "file:          EXITINFO.BBS, 100 bytes\n"
              "This file is shorter than the 476-byte record: kelbrant stops with \"Runtime error 100 "
              "at 0001:0001.\" and leaves it as it is.\n");
}

// The other drop files are named for what they are, not shown as a short
// EXITINFO.BBS that the run would stop on.
TEST(ExitInfoTool, ShowSaysWhatAnotherDropFileIs)
{
    const std::string door = "COM1\n38400\n" + std::string(200, '\n');
    const struct {
        const char* Name;
        const char* Says;
    } cases[] = {
        // A DOOR.SYS is read as the run reads it: this one has no level on line 15.
        {"door.sys",
         "This is a DOOR.SYS that kelbrant cannot use: it stops with \"DOOR.SYS line 15 (security level) is not a "
         "number.\" and leaves it as it is.\n"},
        {"node1.dat",
         "This is a DOOR.SYS that kelbrant cannot use: it stops with \"DOOR.SYS line 15 (security level) is not a "
         "number.\" and leaves it as it is.\n"},
        {"DOOR32.SYS",
         "This is a DOOR32.SYS, not an EXITINFO.BBS, so its fields are not shown here. It carries no counts of calls "
         "and messages: kelbrant cannot decide from it.\n"},
        {"dorinfo2.def",
         "This is a DORINFO1.DEF, not an EXITINFO.BBS, so its fields are not shown here. It carries no counts of "
         "calls and messages: kelbrant cannot decide from it.\n"},
    };
    // The content is the same in every row, so the file name alone decides what show calls it:
    // node1.dat counts as a DOOR.SYS and dorinfo2.def as a DORINFO1.DEF.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder;
        folder.Write(c.Name, door);
        RunResult shown = Tool(folder, {"show", c.Name});
        EXPECT_EQ(shown.Code, 1);
        EXPECT_EQ(shown.Out, "file:          " + std::string(c.Name) + ", 211 bytes\n" + c.Says);
    }
}

struct Refusal {
    std::vector<std::string> Args;
    // The complete standard error, compared for equality, so a refusal must not be followed by the
    // usage text.
    std::string Error;
};

TEST(ExitInfoTool, RefusesWrongCommandLinesWithAClearMessage)
{
    // The name of 119 characters is one too long: the field runs from byte 242 to byte 359, which
    // is 118 bytes. The three bytes E2 82 AC are the euro sign in UTF-8.
    const Refusal refusals[] = {
        {{"make", "rec", "--level", "70000"}, "kelbrant-exitinfo: --level takes a number from 0 to 65535: 70000\n"},
        {{"make", "rec", "--calls", "-1"}, "kelbrant-exitinfo: --calls takes a number from 0 to 65535: -1\n"},
        {{"make", "rec", "--size", "100"},
         "kelbrant-exitinfo: --size takes a number of bytes from 476 to 1048576: 100\n"},
        {{"make", "rec", "--flags", "A=XX"},
         "kelbrant-exitinfo: --flags takes SET=XXXXXXXX items, SET one of A to D: A=XX\n"},
        {{"make", "rec", "--flags", "E=--------"},
         "kelbrant-exitinfo: --flags takes SET=XXXXXXXX items, SET one of A to D: E=--------\n"},
        {{"make", "rec", "--flags", "B=X?------"},
         "kelbrant-exitinfo: a flag set takes eight characters of X (set) or - (clear): B=X?------\n"},
        {{"make", "rec", "--name", std::string(119, 'N')},
         "kelbrant-exitinfo: the name is longer than 118 characters\n"},
        {{"make", "rec", "--name", "\xE2\x82\xAC"},
         "kelbrant-exitinfo: the name has a character that the DOS code page lacks: \xE2\x82\xAC\n"},
        {{"show", "missing"}, "kelbrant-exitinfo: cannot open missing: no such file or directory\n"},
        {{"make", "no/such/folder/rec"},
         "kelbrant-exitinfo: cannot write no/such/folder/rec: no such file or directory\n"},
    };
    for (const Refusal& r : refusals) {
        // A new folder for each row, so that a rec left by one row cannot fail the check of the
        // next.
        ScratchFolder folder;
        RunResult run = Tool(folder, r.Args);
        EXPECT_EQ(run.Code, 2) << r.Error;
        EXPECT_EQ(run.Err, r.Error);
        EXPECT_EQ(run.Out, "");
        // The options have to be checked before the file is created: a refused make leaves no rec
        // behind.
        EXPECT_FALSE(std::filesystem::exists(folder.Path / "rec")) << r.Error;
    }
}

TEST(ExitInfoTool, UnknownOptionsAndCommandsGetTheUsage)
{
    const struct {
        std::vector<std::string> Args;
        // Searched for within standard error and not compared whole, so other text may stand
        // around it.
        const char* Says;  // a line of standard error
    } cases[] = {
        {{}, "usage: kelbrant-exitinfo show FILE\n"},
        {{"list", "x"}, "kelbrant-exitinfo: unknown command list: show or make\n"},
        {{"show"}, "kelbrant-exitinfo: show needs a FILE, not an empty name\n"},
        {{"make", "rec", "--bogus", "1"}, "kelbrant-exitinfo: unknown option --bogus\n"},
        {{"make", "rec", "--level"}, "kelbrant-exitinfo: --level needs a value: --level N\n"},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        RunResult run = Tool(folder, c.Args);
        EXPECT_EQ(run.Code, 2);
        EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    }
}

// What a sysop does to try a setup: a record from the tool, a local logon,
// the sample files.
TEST(ExitInfoTool, KelbrantRunsOnAMadeRecordAndTheSampleFiles)
{
    ScratchFolder folder;
    ASSERT_EQ(Tool(folder, {"make", "EXITINFO.BBS", "--name", "SAM CALLER", "--level", "20", "--calls", "25", "--msgs",
                            "2", "--size", "903"})
                  .Code,
              0);
    std::string before = folder.Read("EXITINFO.BBS");
    RunResult run = RunTool(KELBRANT_PROGRAM, {"1", KELBRANT_EXAMPLES}, folder.Path, {{"FOSSIL_COM1", "none"}});
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("SAM CALLER"), std::string::npos);
    RunResult shown = Tool(folder, {"show", "EXITINFO.BBS"});
    // The record was made with level 20, so a 15 here shows that the run wrote its new level into
    // the file.
    EXPECT_NE(shown.Out.find("level:         15\n"), std::string::npos) << shown.Out;
    std::string after = folder.Read("EXITINFO.BBS");
    ASSERT_EQ(after.size(), before.size());
    // Only the tail is compared, because the run is meant to change bytes in the first 476.
    EXPECT_EQ(after.substr(476), before.substr(476));
}

// A record made without --baud is a remote caller's: with a line attached,
// the display reaches it (a rate of 0 would send nothing and leave the
// caller before a blank screen through every key wait).
TEST(ExitInfoTool, AMadeRecordsDisplayReachesTheLineAttached)
{
    ScratchFolder folder;
    ASSERT_EQ(Tool(folder, {"make", "EXITINFO.BBS", "--name", "SAM CALLER", "--level", "20"}).Code, 0);
    // Both actions set level 20 again, so the level on the display is 20 whichever class the
    // caller falls into.
    folder.Write("KELBRANT.CFG", "20 10 20 20\r\n");
    // The string is split after each control byte because a hex escape takes in every hex digit
    // that follows: \x06A would be read as one number. Control byte 06 with A gives the name, 0b
    // with C the level.
    folder.Write("Ratio-Ok.ans",
                 "Hello \x06"
                 "A, level \x0b"
                 "C.\r\n\x1a");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The program gets the number of a descriptor and not a path, so pair[1] must stay open, under
    // the same number, until the run is over.
    const std::string setting = "socket:" + std::to_string(pair[1]);
    RunResult run = RunTool(KELBRANT_PROGRAM, {"1", "."}, folder.Path, {{"FOSSIL_COM1", setting.c_str()}});
    close(pair[1]);
    std::string line;
    char block[4096];
    // The run has ended, so what it sent is already queued. MSG_DONTWAIT makes recv return -1 on
    // an empty queue instead of waiting; that, or 0 for a closed peer, ends the loop.
    for (ssize_t n; (n = recv(pair[0], block, sizeof block, MSG_DONTWAIT)) > 0;)
        line.append(block, static_cast<std::size_t>(n));
    close(pair[0]);
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    // Only the end is compared, so the program may send other bytes before the text. The 0x1a that
    // closes the display file must not arrive.
    EXPECT_TRUE(line.ends_with("Hello SAM CALLER, level 20.\r\n")) << line;
}

}  // namespace
