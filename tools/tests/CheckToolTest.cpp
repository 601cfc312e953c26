// kelbrant-check on the sample files and on broken configurations, each in a
// scratch folder of its own that holds all eight display files unless the
// case takes some away.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tools/tests/ToolRunner.h"

namespace {

const char* const DisplayFiles[] = {"Special.ans",  "Special.ASC",  "Exempt.ans",   "Exempt.ASC",
                                    "RatioBad.ans", "RatioBad.ASC", "Ratio-Ok.ans", "Ratio-Ok.ASC"};

const std::string OtherLevels =
    "Callers of any other level stop with \"Unable to find this users security level in the config file.\" "
    "(exit 1).\n";

struct CheckCase {
    const char* Claim;
    std::string Config;
    std::vector<std::string> Missing;  // display files left out
    int Code;
    std::string Findings;  // the output up to the blank line before the table
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.Claim;
}

std::string Findings(const std::string& out)
{
    return out.substr(0, out.find("\n\n") + 1);
}

std::string Table(const std::string& out)
{
    std::size_t blank = out.find("\n\n");
    return blank == std::string::npos ? std::string() : out.substr(blank + 2);
}

RunResult CheckIn(const ScratchFolder& folder)
{
    return RunTool(KELBRANT_CHECK, {"."}, folder.Path);
}

void AddDisplayFiles(const ScratchFolder& folder, const std::vector<std::string>& missing = {})
{
    for (const char* name : DisplayFiles)
        if (std::find(missing.begin(), missing.end(), name) == missing.end())
            folder.Write(name,
                         "Hello \x06"
                         "A\r\n\x1a");
}

const CheckCase Cases[] = {
    {"a rejected level line stops every caller whose line comes later",
     "; levels\r\n10 5 20 x5\r\n20 10 20 20\r\n",
     {},
     1,
     "./KELBRANT.CFG:2: error: kelbrant rejects this line: its bad action \"x5\" is not a number. Every caller "
     "whose level has no line above it stops here with \"Error in the configuration file!\" (exit 1), so no caller "
     "reaches the line for level 20 below.\n"
     "./KELBRANT.CFG: 1 error, 0 warnings.\n"},
    {"a flag mask after a level action is rejected",
     "20 3 15 A????-???\r\n",
     {},
     1,
     "./KELBRANT.CFG:1: error: kelbrant rejects this line: its ok action is a level, so its bad action must be "
     "one too, and \"A????-???\" is a flag mask. Every caller whose level has no line above it stops here with "
     "\"Error in the configuration file!\" (exit 1).\n"
     "./KELBRANT.CFG: 1 error, 0 warnings.\n"},
    {"tabs between fields make one word and a rejected line",
     "20\t10\t20\t20\r\n",
     {},
     1,
     "./KELBRANT.CFG:1: warning: the level \"20^I10^I20^I20\" holds a tab (byte 9) at column 3, which kelbrant "
     "does not take for a blank: only spaces separate fields. kelbrant reads the level as 0. Use a space instead.\n"
     "./KELBRANT.CFG:1: error: kelbrant rejects this line: it has no ok action (a level line has four fields: "
     "level, ratio, ok action, bad action). Every caller whose level has no line above it stops here with \"Error "
     "in the configuration file!\" (exit 1).\n"
     "./KELBRANT.CFG: 1 error, 1 warning.\n"},
    {"a trailing tab is named in the field it ends",
     "30 5 30 30\t\r\n",
     {},
     1,
     "./KELBRANT.CFG:1: warning: the bad action \"30^I\" holds a tab (byte 9) at column 11, which kelbrant does not "
     "take for a blank: only spaces separate fields. Use a space instead.\n"
     "./KELBRANT.CFG:1: error: kelbrant rejects this line: its bad action \"30^I\" is not a number. Every caller "
     "whose level has no line above it stops here with \"Error in the configuration file!\" (exit 1).\n"
     "./KELBRANT.CFG: 1 error, 1 warning.\n"},
    {"a UTF-8 no-break space in the ratio is named",
     "20 10\xc2\xa0 20 20\r\n",
     {},
     0,
     "./KELBRANT.CFG:1: warning: the ratio \"10\xe2\x94\xac\xc3\xa1\" holds a UTF-8 no-break space (bytes 194 160) at "
     "column 6, which kelbrant does not take for a blank: only spaces separate fields. kelbrant reads the ratio as "
     "0. Use a space instead.\n"
     "./KELBRANT.CFG: 0 errors, 1 warning.\n"},
    {"a no-break space of the DOS code page in the level is named",
     "20\xff 10 0 0\r\n",
     {},
     0,
     "./KELBRANT.CFG:1: warning: the level \"20\xc2\xa0\" holds a no-break space of the DOS code page (byte 255) at "
     "column 3, which kelbrant does not take for a blank: only spaces separate fields. kelbrant reads the level as "
     "0. Use a space instead.\n"
     "./KELBRANT.CFG: 0 errors, 1 warning.\n"},
    {"control and non-ASCII bytes are named with their column",
     "20 10 2\a0 A????X??\xe9\r\n",
     {},
     1,
     "./KELBRANT.CFG:1: warning: the ok action \"2^G0\" holds the control byte ^G (byte 7) at column 8. Remove "
     "it.\n"
     "./KELBRANT.CFG:1: warning: the bad action \"A????X??\xce\x98\" holds the non-ASCII byte 233 (\xce\x98 in the DOS "
     "code page) at column 19. Remove it.\n"
     "./KELBRANT.CFG:1: error: kelbrant rejects this line: its ok action \"2^G0\" is neither a flag mask nor a "
     "number. Every caller whose level has no line above it stops here with \"Error in the configuration file!\" "
     "(exit 1).\n"
     "./KELBRANT.CFG: 1 error, 2 warnings.\n"},
    {"a blank before the semicolon makes a level line",
     " ; old line\r\n20 10 20 20\r\n",
     {},
     1,
     "./KELBRANT.CFG:1: warning: the line begins with a blank before the \";\", so it is not a comment but a level "
     "line, for level 0. Remove the blank to make it a comment.\n"
     "./KELBRANT.CFG:1: error: kelbrant rejects this line: its ok action \"line\" is neither a flag mask nor a "
     "number. Every caller whose level has no line above it stops here with \"Error in the configuration file!\" "
     "(exit 1), so no caller reaches the line for level 20 below.\n"
     "./KELBRANT.CFG: 1 error, 1 warning.\n"},
    {"a wrong character in the ok mask fails the callers within the ratio",
     "20 10 A????Y??? A????-???\r\n",
     {},
     1,
     "./KELBRANT.CFG:1: error: the ok action \"A????Y???\" is not a valid flag mask (its character \"Y\" at "
     "position 6 is not X, - or ?): a caller of level 20 within the ratio would end the run with \" Command Line "
     "Error - Program Terminating!\" (exit 0), see no display file, and keep the record unchanged.\n"
     "./KELBRANT.CFG: 1 error, 0 warnings.\n"},
    {"a bad mask of fewer than eight characters fails the callers over the ratio",
     "20 10 A????X??? A???-\r\n",
     {},
     1,
     "./KELBRANT.CFG:1: error: the bad action \"A???-\" is not a valid flag mask (it has 4 of the eight mask "
     "characters): a caller of level 20 over the ratio would end the run with \" Command Line Error - Program "
     "Terminating!\" (exit 0), see no display file, and keep the record unchanged.\n"
     "./KELBRANT.CFG: 1 error, 0 warnings.\n"},
    {"a level as bad action after an ok mask fails when applied",
     "20 3 A????X??? 15\r\n",
     {},
     1,
     "./KELBRANT.CFG:1: error: the bad action \"15\" is not a flag mask, but the ok action is one, and that makes "
     "both actions flag masks: a caller of level 20 over the ratio would end the run with \" Command Line Error - "
     "Program Terminating!\" (exit 0), see no display file, and keep the record unchanged.\n"
     "./KELBRANT.CFG: 1 error, 0 warnings.\n"},
    {"a missing bad mask fails the callers over the ratio",
     "20 10 A????X???\r\n",
     {},
     1,
     "./KELBRANT.CFG:1: error: the bad action is missing: a caller of level 20 over the ratio would end the run "
     "with \" Command Line Error - Program Terminating!\" (exit 0), see no display file, and keep the record "
     "unchanged.\n"
     "./KELBRANT.CFG: 1 error, 0 warnings.\n"},
    {"a wrong bad mask of a special level is never applied",
     "255 -1 A????X??? junk\r\n",
     {},
     0,
     "./KELBRANT.CFG:1: warning: the bad action \"junk\" is not a flag mask, but the ok action is one, and that "
     "makes both actions flag masks; it is never applied, since level 255 is special.\n"
     "./KELBRANT.CFG: 0 errors, 1 warning.\n"},
    {"a mask with a remark glued to it acts as its first nine characters",
     "20 10 A????X???new A????-???\r\n",
     {},
     0,
     "./KELBRANT.CFG:1: warning: the ok action \"A????X???new\" has characters after the ninth, which are "
     "ignored: it acts as \"A????X???\".\n"
     "./KELBRANT.CFG: 0 errors, 1 warning.\n"},
    {"a numeric action wraps in 16 bits",
     "20 10 70000 20\r\n4464 0 4464 4464\r\n",
     {},
     0,
     "./KELBRANT.CFG:1: warning: the ok action \"70000\" does not fit in 16 bits and wraps: the new level is "
     "4464.\n"
     "./KELBRANT.CFG: 0 errors, 1 warning.\n"},
    {"a negative numeric action wraps in 16 bits",
     "20 10 20 -1\r\n65535 -1 65535 65535\r\n",
     {},
     0,
     "./KELBRANT.CFG:1: warning: the bad action \"-1\" is negative and wraps in 16 bits: the new level is "
     "65535.\n"
     "./KELBRANT.CFG: 0 errors, 1 warning.\n"},
    {"a second line for a level is never reached",
     "20 10 20 20\r\n20 5 20 20\r\n",
     {},
     0,
     "./KELBRANT.CFG:2: warning: level 20 already has its line on line 1, which kelbrant finds first: this line is "
     "never used.\n"
     "./KELBRANT.CFG: 0 errors, 1 warning.\n"},
    {"text after a Ctrl-Z is never read",
     "20 10 20 20\r\n\x1a"
     "30 5 30 30\r\n",
     {},
     0,
     "./KELBRANT.CFG:2: warning: a Ctrl-Z ends the file here: the text after it is never read, including the level "
     "line for level 30.\n"
     "./KELBRANT.CFG: 0 errors, 1 warning.\n"},
    {"a Ctrl-Z inside a level line cuts it short",
     "20 10 20\x1a 20\r\n",
     {},
     1,
     "./KELBRANT.CFG:1: error: kelbrant rejects this line: it has no bad action. Every caller whose level has no "
     "line above it stops here with \"Error in the configuration file!\" (exit 1).\n"
     "./KELBRANT.CFG:1: warning: a Ctrl-Z ends the file here: the text after it is never read, including the level "
     "line for level 20.\n"
     "./KELBRANT.CFG: 1 error, 1 warning.\n"},
    {"a ratio word that is not a number makes the level exempt",
     "20 five 20 20\r\n",
     {},
     0,
     "./KELBRANT.CFG:1: warning: the ratio \"five\" is not a number, so it reads as 0 and level 20 is exempt.\n"
     "./KELBRANT.CFG: 0 errors, 1 warning.\n"},
    {"a ratio below -1 puts every caller over the ratio",
     "20 -5 20 15\r\n15 10 15 15\r\n",
     {},
     0,
     "./KELBRANT.CFG:1: warning: a ratio of -5 puts every caller of level 20 over the ratio: the ok action is never "
     "applied.\n"
     "./KELBRANT.CFG: 0 errors, 1 warning.\n"},
    {"a level word that is not a number gives level 0",
     "new 10 20 20\r\n20 10 20 20\r\n",
     {},
     0,
     "./KELBRANT.CFG:1: warning: the level \"new\" is not a number, so this line is for level 0.\n"
     "./KELBRANT.CFG: 0 errors, 1 warning.\n"},
    {"missing display files of either form fail the callers who would see them",
     "20 10 20 20\r\n30 10 30 30\r\n255 -1 255 255\r\n",
     {"RatioBad.ASC", "Special.ans"},
     1,
     "./KELBRANT.CFG:1: error: RatioBad.ASC is missing from ./: callers of levels 20 and 30 over the ratio without "
     "ANSI would stop with \"Unable to locate ./RatioBad.ASC\" (exit 1).\n"
     "./KELBRANT.CFG:3: error: Special.ans is missing from ./: a caller of level 255 (special) with an ANSI "
     "terminal would stop with \"Unable to locate ./Special.ans\" (exit 1).\n"
     "./KELBRANT.CFG: 2 errors, 0 warnings.\n"},
    {"a display file that no level uses may be missing",
     "20 10 20 20\r\n",
     {"Special.ans", "Exempt.ASC"},
     0,
     "./KELBRANT.CFG: no problems found.\n"},
    {"an action that sets a level without a line fails the caller's next call",
     "20 10 30 15\r\n15 10 20 15\r\n",
     {},
     1,
     "./KELBRANT.CFG:1: error: the ok action sets level 30, which has no line that a caller reaches: on the next "
     "call such a caller stops with \"Unable to find this users security level in the config file.\" (exit 1).\n"
     "./KELBRANT.CFG: 1 error, 0 warnings.\n"},
    {"a file without level lines stops every caller",
     "; only a comment\r\n\r\n",
     {},
     1,
     "./KELBRANT.CFG: error: there is no level line: every caller stops with \"Unable to find this users security "
     "level in the config file.\" (exit 1).\n"
     "./KELBRANT.CFG: 1 error, 0 warnings.\n"},
    {"a byte-order mark before the first line is skipped",
     "\xEF\xBB\xBF"
     "20 10 20 20\r\n",
     {},
     0,
     "./KELBRANT.CFG:1: note: the file begins with a UTF-8 byte-order mark (bytes 239 187 191), which kelbrant "
     "skips.\n"
     "./KELBRANT.CFG: no problems found.\n"},
    {"lines that end in line feeds alone are read line by line",
     "; levels\n20 10 20 15\n15 10 20 15\n",
     {},
     0,
     "./KELBRANT.CFG: no problems found.\n"},
};

class CheckFindings : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckFindings, ReportsEachProblemOnItsLine)
{
    const CheckCase& c = GetParam();
    ScratchFolder folder;
    folder.Write("KELBRANT.CFG", c.Config);
    AddDisplayFiles(folder, c.Missing);
    RunResult run = CheckIn(folder);
    EXPECT_EQ(run.Code, c.Code) << c.Claim;
    EXPECT_EQ(Findings(run.Out), c.Findings) << c.Claim;
    EXPECT_EQ(run.Err, "");
}

INSTANTIATE_TEST_SUITE_P(BrokenConfigurations, CheckFindings, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<CheckCase>& param) {
                             std::string name;
                             for (const char* p = param.param.Claim; *p != '\0'; ++p)
                                 if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))
                                     name += *p;
                                 else if (*p == ' ' && p[1] != '\0')
                                     name += '_';
                             return name;
                         });

TEST(CheckTool, PassesTheSampleFilesAndListsEveryLevel)
{
    ScratchFolder folder;
    RunResult run = RunTool(KELBRANT_CHECK, {KELBRANT_EXAMPLES}, folder.Path);
    EXPECT_EQ(run.Code, 0);
    // The samples check clean: a screen that ends with a key wait has no
    // pause besides, so that none holds a caller longer than its minute.
    const std::string cfg = std::string(KELBRANT_EXAMPLES) + "/KELBRANT.CFG";
    std::string findings = Findings(run.Out);
    EXPECT_EQ(findings, cfg + ": no problems found.\n") << findings;
    EXPECT_NE(Table(run.Out).find("LINE  LEVEL  RATIO"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(OtherLevels), std::string::npos);
    EXPECT_NE(run.Out.find("RatioBad.ASC  943    942    1          0       1 min        yes        Ctrl-Z\n"),
              std::string::npos)
        << run.Out;
}

// The program takes a folder of any length the system takes; so does the
// check, in both its forms, with the paths shown whole.
TEST(CheckTool, ChecksAFolderWhosePathIsLongerThanAnOldPathCouldBe)
{
    ScratchFolder folder;
    std::filesystem::path deep = folder.Path / std::string(150, 'a') / std::string(150, 'b');
    std::filesystem::create_directories(deep);
    for (const char* name : {"KELBRANT.CFG", "RatioBad.ans", "Ratio-Ok.ans", "Exempt.ans", "Special.ans",
                             "RatioBad.ASC", "Ratio-Ok.ASC", "Exempt.ASC", "Special.ASC"})
        std::filesystem::copy_file(std::filesystem::path(KELBRANT_EXAMPLES) / name, deep / name);
    ASSERT_GT(deep.string().size(), 300u);

    RunResult check = RunTool(KELBRANT_CHECK, {deep.string()}, folder.Path);
    EXPECT_EQ(check.Code, 0) << check.Out << check.Err;
    EXPECT_NE(check.Out.find(deep.string() + "/KELBRANT.CFG: no problems found."), std::string::npos) << check.Out;

    RunResult made = RunTool(KELBRANT_EXITINFO, {"make", "EXITINFO.BBS", "--level", "20", "--baud", "2400"}, deep);
    ASSERT_EQ(made.Code, 0) << made.Err;
    RunResult dry = RunTool(KELBRANT_CHECK, {"--record", "EXITINFO.BBS", deep.string()}, deep);
    EXPECT_EQ(dry.Code, 0) << dry.Out << dry.Err;
    EXPECT_NE(dry.Out.find("configuration:  " + deep.string() + "/KELBRANT.CFG line "), std::string::npos) << dry.Out;
    EXPECT_NE(dry.Out.find("display file:   " + deep.string() + "/"), std::string::npos) << dry.Out;
}

TEST(CheckTool, TableShowsWhatEachCallerGetsAndSees)
{
    ScratchFolder folder;
    folder.Write("KELBRANT.CFG",
                 "; level ratio ok bad\r\n"
                 "20 10 30 15\r\n"
                 "15 10 20 15\r\n"
                 "30 3 BX??????- b-??????x remark\r\n"
                 "100 0 100 100\r\n"
                 "255 -1 255 255\r\n");
    AddDisplayFiles(folder, {"Exempt.ASC"});
    RunResult run = CheckIn(folder);
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(Table(run.Out),
              "LINE  LEVEL  RATIO    CALLER        GETS                                SEES (ANSI)   SEES (PLAIN)\n"
              "2     20     10:1     within ratio  level 30                            Ratio-Ok.ans  Ratio-Ok.ASC\n"
              "                      over ratio    level 15                            RatioBad.ans  RatioBad.ASC\n"
              "3     15     10:1     within ratio  level 20                            Ratio-Ok.ans  Ratio-Ok.ASC\n"
              "                      over ratio    level 15                            RatioBad.ans  RatioBad.ASC\n"
              "4     30     3:1      within ratio  BX??????- (B: bit 0 on, bit 7 off)  Ratio-Ok.ans  Ratio-Ok.ASC\n"
              "                      over ratio    b-??????x (B: bit 7 on, bit 0 off)  RatioBad.ans  RatioBad.ASC\n"
              "5     100    exempt   exempt        level 100                           Exempt.ans    Exempt.ASC "
              "(missing)\n"
              "6     255    special  special       level 255                           Special.ans   Special.ASC\n" +
                  OtherLevels +
                  "\n"
                  "FILE          BYTES  SHOWN  KEY WAITS  PAUSES  HOLDS UP TO  STOP KEYS  ENDS\n"
                  "Special.ans   11     10     0          0       0 s          no         Ctrl-Z\n"
                  "Special.ASC   11     10     0          0       0 s          no         Ctrl-Z\n"
                  "Exempt.ans    11     10     0          0       0 s          no         Ctrl-Z\n"
                  "Ratio-Ok.ans  11     10     0          0       0 s          no         Ctrl-Z\n"
                  "Ratio-Ok.ASC  11     10     0          0       0 s          no         Ctrl-Z\n"
                  "RatioBad.ans  11     10     0          0       0 s          no         Ctrl-Z\n"
                  "RatioBad.ASC  11     10     0          0       0 s          no         Ctrl-Z\n");
}

TEST(CheckTool, TableLeavesOutTheLinesFromTheFirstRejectedOne)
{
    ScratchFolder folder;
    folder.Write("KELBRANT.CFG", "20 10 20 20\r\n10 5 20 x5\r\n30 10 30 30\r\n");
    AddDisplayFiles(folder);
    RunResult run = CheckIn(folder);
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(Table(run.Out),
              "LINE  LEVEL  RATIO  CALLER        GETS      SEES (ANSI)   SEES (PLAIN)\n"
              "1     20     10:1   within ratio  level 20  Ratio-Ok.ans  Ratio-Ok.ASC\n"
              "                    over ratio    level 20  RatioBad.ans  RatioBad.ASC\n"
              "Lines from line 2 on are not listed: every caller who gets to line 2 stops there.\n" +
                  OtherLevels +
                  "\n"
                  "FILE          BYTES  SHOWN  KEY WAITS  PAUSES  HOLDS UP TO  STOP KEYS  ENDS\n"
                  "Ratio-Ok.ans  11     10     0          0       0 s          no         Ctrl-Z\n"
                  "Ratio-Ok.ASC  11     10     0          0       0 s          no         Ctrl-Z\n"
                  "RatioBad.ans  11     10     0          0       0 s          no         Ctrl-Z\n"
                  "RatioBad.ASC  11     10     0          0       0 s          no         Ctrl-Z\n");
}

TEST(CheckTool, FindsFilesWhoseNamesDifferOnlyInCase)
{
    ScratchFolder folder;
    folder.Write("kelbrant.cfg", "20 10 20 20\r\n");
    for (const char* name : {"ratio-ok.ans", "RATIO-OK.ASC", "ratiobad.ans", "RatioBad.asc"})
        folder.Write(name, "x\x1a");
    RunResult run = CheckIn(folder);
    EXPECT_EQ(run.Code, 0);
    EXPECT_EQ(run.Out,
              "./kelbrant.cfg: no problems found.\n"
              "\n"
              "LINE  LEVEL  RATIO  CALLER        GETS      SEES (ANSI)   SEES (PLAIN)\n"
              "1     20     10:1   within ratio  level 20  ratio-ok.ans  RATIO-OK.ASC\n"
              "                    over ratio    level 20  ratiobad.ans  RatioBad.asc\n" +
                  OtherLevels +
                  "\n"
                  "FILE          BYTES  SHOWN  KEY WAITS  PAUSES  HOLDS UP TO  STOP KEYS  ENDS\n"
                  "ratio-ok.ans  2      1      0          0       0 s          no         Ctrl-Z\n"
                  "RATIO-OK.ASC  2      1      0          0       0 s          no         Ctrl-Z\n"
                  "ratiobad.ans  2      1      0          0       0 s          no         Ctrl-Z\n"
                  "RatioBad.asc  2      1      0          0       0 s          no         Ctrl-Z\n");
}

TEST(CheckTool, ExitsWithTwoWhenTheFileCannotBeRead)
{
    ScratchFolder folder;
    RunResult missing = CheckIn(folder);
    EXPECT_EQ(missing.Code, 2);
    EXPECT_EQ(missing.Out, "");
    EXPECT_EQ(missing.Err, "kelbrant-check: cannot open ./KELBRANT.CFG: no such file or directory\n");

    std::filesystem::create_directory(folder.Path / "KELBRANT.CFG");
    RunResult folderInstead = CheckIn(folder);
    EXPECT_EQ(folderInstead.Code, 2);
    EXPECT_EQ(folderInstead.Err, "kelbrant-check: cannot open ./KELBRANT.CFG: permission denied\n");
}

TEST(CheckTool, WrongCommandLinesGetTheUsageOnStandardError)
{
    ScratchFolder folder;
    const struct {
        std::vector<std::string> Args;
        const char* Err;  // how standard error begins
    } cases[] = {
        {{}, "usage: kelbrant-check DIR\n"},
        {{"a", "b"}, "kelbrant-check: one folder only, not b\n"},
        {{""}, "kelbrant-check: the folder is empty: name the folder of KELBRANT.CFG, such as .\n"},
    };
    for (const auto& c : cases) {
        RunResult run = RunTool(KELBRANT_CHECK, c.Args, folder.Path);
        EXPECT_EQ(run.Code, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err.rfind(c.Err, 0), 0u) << run.Err;
    }
}

}  // namespace
