// The tools' command lines: --help and --version, every option given
// without its value, with an empty one, twice or misspelled, and the DOOR.SYS
// that kelbrant-exitinfo makes as each host writes it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/tests/ToolRunner.h"
#include "tests/fakes/DoorSysLines.h"

namespace {

namespace fs = std::filesystem;

// Runs both programs with each option in an empty folder and builds the expected text from the
// program's own file name, so a binary built under another name must print that name in its usage
// and version lines.
TEST(ToolCommandLine, HelpAndVersionGoToStandardOutput)
{
    ScratchFolder folder;
    for (const char* tool : {KELBRANT_CHECK, KELBRANT_EXITINFO}) {
        // Only the last part of the path counts: a path ending in /bin/kelbrant-check gives
        // kelbrant-check, the name the checks below look for.
        std::string name = fs::path(tool).filename().string();
        SCOPED_TRACE(name);
        RunResult help = RunTool(tool, {"--help"}, folder.Path);
        EXPECT_EQ(help.Code, 0);
        // rfind with position 0 can match only at the very start, so this is a prefix test: 0 when
        // the text begins so, npos otherwise, even if the usage line comes later.
        EXPECT_EQ(help.Out.rfind("usage: " + name + " ", 0), 0u) << help.Out;
        EXPECT_NE(help.Out.find(name + " --help | --version\n"), std::string::npos) << help.Out;
        RunResult version = RunTool(tool, {"--version"}, folder.Path);
        EXPECT_EQ(version.Code, 0);
        // The literals around KELBRANT_VERSION are joined at compile time, so the macro must
        // itself be a string literal. The comparison is exact: one space, the version, one line
        // end and nothing more.
        EXPECT_EQ(version.Out, name + " " KELBRANT_VERSION "\n");
        EXPECT_EQ(version.Err, "");
    }
}

// Each wrong command line names the option and the form it takes, ends with
// exit code 2, and writes nothing.
TEST(ToolCommandLine, AWrongOptionIsNamedWithItsForm)
{
    // Each row is one run. Args leaves out the program name, which RunTool puts in front. Says may
    // stop partway through a message, as in the rows ending in a colon and a space, which leaves
    // the wording after that point free to change.
    const struct {
        const char* Tool;
        std::vector<std::string> Args;
        const char* Says;  // how standard error begins
    } cases[] = {
        {KELBRANT_CHECK, {"--record"}, "kelbrant-check: --record needs a value: --record FILE\n"},
        {KELBRANT_CHECK, {"--record", "--show", "x", "."}, "kelbrant-check: --record needs a value: --record FILE\n"},
        {KELBRANT_CHECK, {"--record", "", "."}, "kelbrant-check: --record needs a value, not an empty one: "},
        {KELBRANT_CHECK, {"--show", "", "."}, "kelbrant-check: --show needs a value, not an empty one: --show "},
        {KELBRANT_CHECK,
         {"--record", "a", "--record", "b", "."},
         "kelbrant-check: --record is given twice: give it once, as --record FILE\n"},
        {KELBRANT_CHECK,
         {"--recrod", "EXITINFO.BBS", "."},
         "kelbrant-check: unknown option --recrod: did you mean --record FILE?\n"},
        {KELBRANT_CHECK, {"--lne", "none"}, "kelbrant-check: unknown option --lne: did you mean --line SETTING?\n"},
        {KELBRANT_CHECK, {"--line", "none", "--log", "stderr"}, "kelbrant-check: --line, --log, --board and "},
        {KELBRANT_CHECK, {"--line", "none", "."}, "kelbrant-check: --line takes no folder\n"},
        {KELBRANT_CHECK, {"--record", "EXITINFO.BBS"}, "kelbrant-check: a folder is needed: "},
        {KELBRANT_CHECK, {"--no-open"}, "kelbrant-check: --no-open goes with --line SETTING\n"},
        {KELBRANT_CHECK, {"--record=", "."}, "kelbrant-check: --record needs a value, not an empty one: "},
        {KELBRANT_EXITINFO, {"make", "rec", "--name"}, "kelbrant-exitinfo: --name needs a value: --name NAME\n"},
        {KELBRANT_EXITINFO, {"make", "rec", "--name", ""}, "kelbrant-exitinfo: --name needs a value, not an empty "},
        {KELBRANT_EXITINFO,
         {"make", "rec", "--host", "sbbs"},
         "kelbrant-exitinfo: --host takes synchronet, wwiv or generic: sbbs\n"},
        {KELBRANT_EXITINFO,
         {"make", "rec", "--hots", "wwiv"},
         "kelbrant-exitinfo: unknown option --hots: did you mean --host synchronet|wwiv|generic?\n"},
        {KELBRANT_EXITINFO,
         {"make", "rec", "--calls", "1", "--calls", "2"},
         "kelbrant-exitinfo: --calls is given twice: give it once, as --calls N\n"},
        {KELBRANT_EXITINFO, {"make", "rec", "--ansi", "--no-ansi"}, "kelbrant-exitinfo: --ansi and --no-ansi: "},
        {KELBRANT_EXITINFO, {"make", "rec", "--ansi=yes"}, "kelbrant-exitinfo: --ansi takes no value\n"},
        {KELBRANT_EXITINFO,
         {"make", "rec", "--host", "wwiv", "--flags", "A=X-------"},
         "kelbrant-exitinfo: --flags: WWIV's DOOR.SYS holds a conference list on line 23, no flags\n"},
        {KELBRANT_EXITINFO,
         {"make", "rec", "--host", "generic", "--size", "600"},
         "kelbrant-exitinfo: --size is for EXITINFO.BBS: a DOOR.SYS has its 52 lines\n"},
        {KELBRANT_EXITINFO, {"show", ""}, "usage: kelbrant-exitinfo"},
        {KELBRANT_EXITINFO,
         {"make", "DOOR.SYS", "--line-ends", "cr"},
         "kelbrant-exitinfo: --line-ends takes crlf or lf: cr\n"},
        {KELBRANT_EXITINFO, {"make", "rec", "--line-ends", "lf"}, "kelbrant-exitinfo: --line-ends is for DOOR.SYS: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        // A new folder for each row makes the emptiness check below speak of this command alone;
        // in a shared one, a single stray file would fail each later row too. It also means that a
        // record named in a row, such as EXITINFO.BBS, does not exist, yet the message expected is
        // still about the command line.
        ScratchFolder folder;
        RunResult r = RunTool(c.Tool, c.Args, folder.Path);
        // RunTool gives -1 for a program that was killed and 127 for one that could not be
        // started, so neither passes for a refusal.
        EXPECT_EQ(r.Code, 2);
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(r.Err.rfind(c.Says, 0), 0u) << r.Err;
        EXPECT_TRUE(fs::is_empty(folder.Path)) << "a refused command wrote a file";
    }
}

// Returns the bytes as they are, line ends included, since stream buffer iterators skip no white
// space. A file that cannot be opened gives an empty string and no error, so the caller has to
// check.
std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The hosts' own files are the models: made with the figures that the host
// wrote for its test caller, the file is the host's but for the password
// (line 14) and, under Synchronet, the alias (line 36).
TEST(ToolCommandLine, MakeWritesDoorSysAsEachHostWritesIt)
{
    const std::string hosts = KELBRANT_HOSTS_DIR;
    const std::string sbbs = ReadFile(hosts + "/synchronet/DOOR.SYS.52-crlf");
    const std::string wwiv = ReadFile(hosts + "/wwiv/door.sys");
    // The LF file is of a later call (line 18, the minutes left, differs).
    const std::string sbbsLf = WithLine(ReadFile(hosts + "/synchronet/DOOR.SYS.52-lf"), 18, "1730");
    // A missing model would come back from ReadFile as an empty string; stopping here shows that
    // as the cause instead of a confusing mismatch further down.
    ASSERT_FALSE(sbbs.empty());
    ASSERT_FALSE(wwiv.empty());
    const struct {
        const char* Host;
        // Options added after the common make arguments; --line-ends travels here too, so the loop
        // needs no special case for the LF row.
        std::vector<std::string> Figures;
        std::string Want;
    } cases[] = {
        {"synchronet",
         {"--name", "Fix Tester", "--level", "20", "--calls", "8", "--msgs", "3", "--flags",
          "A=X-------,B=X-------,C=X-------"},
         WithLine(WithLine(sbbs, 14, "SECRET"), 36, "Fix Tester")},
        {"wwiv", {"--name", "Alice Caller", "--level", "30", "--calls", "20", "--msgs", "4"}, wwiv},
        // Synchronet set up to run the door as native writes LF alone.
        {"synchronet",
         {"--name", "Fix Tester", "--level", "20", "--calls", "8", "--msgs", "3", "--flags",
          "A=X-------,B=X-------,C=X-------", "--line-ends", "lf"},
         WithLine(WithLine(sbbsLf, 14, "SECRET"), 36, "Fix Tester")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Host);
        // With a folder for each row, a DOOR.SYS left by an earlier host cannot be compared in
        // place of the one this run should make.
        ScratchFolder folder;
        std::vector<std::string> args = {"make", "DOOR.SYS", "--host", c.Host};
        // For wwiv the list becomes make DOOR.SYS --host wwiv --name, then Alice Caller, and so
        // on. No shell is involved, so the name with its space stays one argument.
        args.insert(args.end(), c.Figures.begin(), c.Figures.end());
        RunResult made = RunTool(KELBRANT_EXITINFO, args, folder.Path);
        ASSERT_EQ(made.Code, 0) << made.Err;
        // The whole file is compared byte for byte, so a wrong line end or a missing last line
        // fails as surely as a wrong figure.
        EXPECT_EQ(folder.Read("DOOR.SYS"), c.Want);
    }

    // Without --host a DOOR.SYS is the generic one; line 1 tells a local
    // logon, and show reads back what make wrote.
    ScratchFolder folder;
    // The lower-case file name must be taken as a DOOR.SYS as well. Flags are given for D alone,
    // which leaves A, B and C to come out as eight dashes in the report below.
    RunResult made = RunTool(KELBRANT_EXITINFO,
                             {"make", "door.sys", "--name", "SAM CALLER", "--level", "20", "--calls", "25", "--msgs",
                              "2", "--baud", "0", "--no-ansi", "--flags", "D=-X------"},
                             folder.Path);
    ASSERT_EQ(made.Code, 0) << made.Err;
    std::string text = folder.Read("door.sys");
    EXPECT_EQ(text.rfind("COM0:\r\n0\r\n", 0), 0u) << text;
    RunResult shown = RunTool(KELBRANT_EXITINFO, {"show", "door.sys"}, folder.Path);
    EXPECT_EQ(shown.Code, 0) << shown.Err;
    // The size comes from the text just read, so the check holds if the file's length changes. The
    // rest is exact, including the spaces that align the columns.
    EXPECT_EQ(shown.Out, "file:          door.sys, " + std::to_string(text.size()) +
                             " bytes\n"
                             "kind:          DOOR.SYS, CR LF line ends\n"
                             "line 1:        COM0:\n"
                             "name:          SAM CALLER\n"
                             "ANSI:          no\n"
                             "flags A:       --------\n"
                             "flags B:       --------\n"
                             "flags C:       --------\n"
                             "flags D:       -X------\n"
                             "messages:      2\n"
                             "level:         20\n"
                             "calls:         25\n"
                             "connect rate:  0 (a local logon)\n");
    // Comparing inside EXPECT_TRUE keeps a failure to the short message instead of printing both
    // copies of the file.
    EXPECT_TRUE(folder.Read("door.sys") == text) << "show wrote to the file";
}

}  // namespace
