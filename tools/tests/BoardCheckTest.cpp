// kelbrant-check --board on the Synchronet base that the host's own tools
// wrote, on damaged copies of it and on a WWIV board; and kelbrant-check DIR
// with the host named, which warns of every action the host will not keep.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/fakes/WwivBoard.h"
#include "tools/tests/ToolRunner.h"

namespace {

// Runs kelbrant-check as a separate process on boards and program folders and compares its exit
// code and its text, JSON or CSV output with fixed expectations. ProgramFiles fills a scratch
// folder with a chosen configuration, RunTool starts the tool, and Has looks for single lines in
// what it printed. Exit code 0 stands for a board on which no run would fail, 1 for one with
// failing callers, and 2 for a request, board or configuration that cannot be used. A folder must
// be filled before the run, and relative arguments such as bbs are resolved inside it.
const std::string Synchronet = std::string(KELBRANT_HOSTS_DIR) + "/synchronet";

// A folder of the program's files: the shipped ones, with KELBRANT.CFG as given.
void ProgramFiles(const ScratchFolder& folder, const std::string& config)
{
    // copy_file without options throws when the target exists, so a folder can be filled this way
    // only once. KELBRANT.CFG is left out of the list because the case's own text is written under
    // that name.
    for (const char* name : {"Special.ans", "Special.ASC", "Exempt.ans", "Exempt.ASC", "RatioBad.ans", "RatioBad.ASC",
                             "Ratio-Ok.ans", "Ratio-Ok.ASC"})
        std::filesystem::copy_file(std::filesystem::path(KELBRANT_EXAMPLES) / name, folder.Path / name);
    folder.Write("KELBRANT.CFG", config);
}

bool Has(const std::string& out, const std::string& line)
{
    // The added newline anchors the end of the line but not its start: "1 caller" does not match
    // "1 callers", while an expected text may be the tail of a longer line.
    return out.find(line + "\n") != std::string::npos;
}

TEST(BoardCheck, TheSynchronetBaseByLevelWithItsHistogramAndTheLevelsWithoutALine)
{
    ScratchFolder folder;
    RunResult run = RunTool(KELBRANT_CHECK, {"--board", "synchronet:" + Synchronet, KELBRANT_EXAMPLES}, folder.Path);
    EXPECT_EQ(run.Code, 1) << run.Err;
    // The counts hang together: 21 records less 2 skipped leave 19 callers, and the 9 at level 20
    // split into 4 for level 15 and 5 for level 30. The bars shown have 10 marks for a caller, so
    // 1, 4 and 2 callers give 10, 40 and 20 marks.
    const std::vector<std::string> lines = {
        "board:          Synchronet, " + Synchronet + "/data/user/user.tab",
        "users:          21 read: 19 callers, 2 skipped (1 deleted, 1 inactive, 0 unreadable)",
        "                skipped record 19 \"Gone Away\": deleted",
        "                skipped record 20 \"Sleepy Head\": inactive",
        "the coming call: Synchronet counts the call at logon: DOOR.SYS line 16 gives the logons kept plus this "
        "one, at most 32767",
        "  RatioOk   5",
        "  RatioBad  4",
        "  20 -> 15: 4 callers",
        "  20 -> 30: 5 callers",
        "    up to 2.5  |##########                               1",
        "    2.5 to 5   |######################################## 4",
        "    -----------+- ratio 10: the callers below are over it",
        "    above 20   |####################                     2",
        "  the ok action: flag set B -------- -> X-------: 1 caller",
        "  the bad action: flag set B -------- -> -------X: 1 caller",
        "Callers whose level has no line: they would meet \"Unable to find this users security level in the config "
        "file.\"",
        "  level 10: 1 caller",
        "  level 99: 1 caller",
        "Runs would fail: 4 callers of 19",
    };
    for (const std::string& line : lines)
        EXPECT_TRUE(Has(run.Out, line)) << line << "\n" << run.Out;
}

TEST(BoardCheck, ExitCodesForABoardThatWouldRunABoardThatWouldFailAndOneThatCannotBeRead)
{
    // Has lines for levels 10 and 99, the two that the shipped configuration lacks, so all 19
    // callers are covered. The cases that expect exit code 2 use it too, so that a missing level
    // cannot be what stops them.
    const std::string everyLevel =
        "5 0 5 5\r\n10 5 10 10\r\n15 10 20 15\r\n20 10 30 15\r\n30 15 30 20\r\n"
        "50 5 BX??????? B-???????\r\n60 5 60 60\r\n90 -1 90 90\r\n99 -1 99 99\r\n";
    // With the line for level 20 alone, only its 9 callers pass, so 19 - 9 = 10 fail. With "7 x"
    // ahead of that line the same 9 callers end in an error, because the bad line is met before
    // theirs.
    const struct {
        const char* Claim;
        std::vector<std::string> Args;  // @S is the Synchronet root, @D the program's folder
        std::string Config;
        int Code;
        const char* Says;  // a line of standard output or error
    } cases[] = {
        {"every caller has a line",
         {"--board", "synchronet:@S", "@D"},
         everyLevel,
         0,
         "Nothing would fail: every caller has a line (19 callers)"},
        {"a level without a line",
         {"--board", "synchronet:@S", "@D"},
         "20 10 30 15\r\n",
         1,
         "Runs would fail: 10 callers of 19"},
        {"a line in error before a level's line",
         {"--board", "synchronet:@S", "@D"},
         "5 0 5 5\r\n7 x\r\n20 10 30 15\r\n",
         1,
         "level 20: 9 callers would end the run: Error in the configuration file! Line with error: 7 x"},
        {"a malformed flag mask",
         {"--board", "synchronet:@S", "@D"},
         "20 10 AX AX\r\n",
         1,
         "  9 callers would end the run: a malformed flag mask: Command Line Error - Program Terminating!"},
        {"no such host",
         {"--board", "pcboard:@S", "@D"},
         everyLevel,
         2,
         "kelbrant-check: --board takes HOST:BBSDIR, HOST one of synchronet, wwiv, enigma, mystic: not pcboard:@S"},
        {"no board there",
         {"--board", "synchronet:@D", "@D"},
         everyLevel,
         2,
         "kelbrant-check: cannot read the Synchronet board at @D: @D/data/user/user.tab: no such file or directory"},
        {"no configuration",
         {"--board", "synchronet:@S", "@D/none"},
         everyLevel,
         2,
         "kelbrant-check: cannot read @D/none/KELBRANT.CFG: Unable to find @D/none/KELBRANT.CFG !"},
        {"a format it does not know",
         {"--board", "synchronet:@S", "--format", "xml", "@D"},
         everyLevel,
         2,
         "kelbrant-check: --format takes text, csv or json, not xml"},
        {"a list without a board",
         {"--list", "@D"},
         everyLevel,
         2,
         "kelbrant-check: --list and --format go with --board HOST:BBSDIR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        ScratchFolder folder;
        ProgramFiles(folder, c.Config);
        // Replaces the marks until none is left, so @D may stand twice in one text, as in the
        // message for a missing board. The search restarts at the beginning after a replacement,
        // so a path that held its own mark would keep the loop from ending. Arguments and expected
        // line both pass through here and so name the same folder.
        auto fill = [&](std::string text) {
            for (std::size_t at; (at = text.find("@S")) != std::string::npos;)
                text.replace(at, 2, Synchronet);
            for (std::size_t at; (at = text.find("@D")) != std::string::npos;)
                text.replace(at, 2, folder.Path.string());
            return text;
        };
        std::vector<std::string> args;
        for (const std::string& arg : c.Args)
            args.push_back(fill(arg));
        RunResult run = RunTool(KELBRANT_CHECK, args, folder.Path);
        EXPECT_EQ(run.Code, c.Code) << run.Out << run.Err;
        EXPECT_TRUE(Has(run.Out, fill(c.Says)) || Has(run.Err, fill(c.Says))) << run.Out << run.Err;
    }
}

TEST(BoardCheck, ADamagedBaseNamesTheRecordAndReadsTheRest)
{
    ScratchFolder folder;
    std::filesystem::create_directories(folder.Path / "bbs/data/user");
    std::filesystem::copy_file(Synchronet + "/damaged/number.tab", folder.Path / "bbs/data/user/user.tab");
    RunResult run = RunTool(KELBRANT_CHECK, {"--board", "synchronet:bbs", "--list", KELBRANT_EXAMPLES}, folder.Path);
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_TRUE(Has(run.Out, "users:          3 read: 2 callers, 1 skipped (0 deleted, 0 inactive, 1 unreadable)"))
        << run.Out;
    EXPECT_TRUE(Has(run.Out, "                skipped record 2: field 32 (logons) is \"7x\", not a number")) << run.Out;
    // Record numbers are positions in the base, so the caller after the skipped record 2 is still
    // record 3. Both callers have 8 calls to 3 messages, about 2.7, which is under the limit of 10
    // for level 20 and gives RatioOk and level 30.
    EXPECT_TRUE(Has(run.Out,
                    "record 1 \"Fix Tester\" (Fiona Tester): level 20, calls 8, messages 3: RatioOk, level "
                    "20 -> 30"))
        << run.Out;
    EXPECT_TRUE(Has(run.Out,
                    "record 3 \"Door Sys\" (Dora Sys): level 20, calls 8, messages 3: RatioOk, level 20 -> "
                    "30"))
        << run.Out;
}

TEST(BoardCheck, TheJsonIsOneDocumentWithTheDocumentedFieldsForEveryCaller)
{
    ScratchFolder folder;
    RunResult run = RunTool(
        KELBRANT_CHECK, {"--board", "synchronet:" + Synchronet, "--format", "json", KELBRANT_EXAMPLES}, folder.Path);
    EXPECT_EQ(run.Code, 1);
    rapidjson::Document json;
    json.Parse(run.Out.c_str());
    // These checks stop the test at once, because the lookups below need a parsed object; the size
    // is asserted further down for the same reason, before the indexes 12, 14 and 18 are used.
    ASSERT_FALSE(json.HasParseError()) << run.Out;
    ASSERT_TRUE(json.IsObject());
    EXPECT_STREQ(json["host"].GetString(), "synchronet");
    const rapidjson::Value& callers = json["callers"];
    ASSERT_EQ(callers.Size(), 19u);
    // Compared in order as well as in content, since rapidjson keeps members as they stand in the
    // text. A field that is added, dropped or moved fails the test, and one without a value must
    // still be present, as null.
    const std::vector<std::string> fields = {"record",    "handle",     "real_name", "level",    "calls",
                                             "messages",  "class",      "new_level", "flag_set", "flags",
                                             "new_flags", "host_keeps", "problem"};
    for (const rapidjson::Value& caller : callers.GetArray()) {
        std::vector<std::string> names;
        for (const auto& member : caller.GetObject())
            names.emplace_back(member.name.GetString());
        EXPECT_EQ(names, fields);
    }
    // Skipped records are not in the array, so index and record number drift apart after record
    // 18: record 21 less the 2 skipped is the 19th caller, at index 18. The indexes 12 and 14
    // below lie before the gap and mean records 13 and 15.
    const rapidjson::Value& obrien = callers[18];
    EXPECT_EQ(obrien["record"].GetUint(), 21u);
    EXPECT_STREQ(obrien["handle"].GetString(), "O'Brien Jr.");
    EXPECT_EQ(obrien["calls"].GetUint(), 32767u) << "the host's DOOR.SYS gives at most 32767";
    EXPECT_STREQ(obrien["class"].GetString(), "RatioBad");
    EXPECT_EQ(obrien["new_level"].GetUint(), 15u);
    EXPECT_TRUE(callers[14]["class"].IsNull()) << "level 10 has no line";
    EXPECT_STREQ(callers[12]["new_flags"].GetString(), "X-------");
    const rapidjson::Value& summary = json["summary"];
    EXPECT_EQ(summary["users_read"].GetUint(), 21u);
    EXPECT_EQ(summary["deleted"].GetUint(), 1u);
    EXPECT_EQ(summary["inactive"].GetUint(), 1u);
    EXPECT_EQ(summary["failing"].GetUint(), 4u);
}

TEST(BoardCheck, TheCsvQuotesANameWithACommaAndSaysWhatAWwivBoardWillNotKeep)
{
    ScratchFolder folder;
    std::filesystem::create_directories(folder.Path / "bbs/data");
    folder.Write("bbs/config.json", wwivboard::Config("data"));
    // The comma in the handle and the quotes in the real name exercise the CSV rules: a field with
    // either is put in quotes and an inner quote is doubled, while ANN stays bare.
    folder.Write("bbs/data/user.lst",
                 wwivboard::UserFile({{"SMITH, JR", "John \"Jr\" Smith", 30, 99, 1, 0}, {"ANN", "", 30, 0, 0, 0}}));
    // With 99 calls kept and the coming one, the first caller has 100 calls to 1 message, over the
    // limit of 10, and goes to level 20. The second counts as RatioOk and goes to 300, which is
    // above WWIV's 255, hence the "no" under host_keeps. That alone leaves the exit code at 0.
    ProgramFiles(folder, "30 10 300 20\r\n");
    RunResult run = RunTool(KELBRANT_CHECK, {"--board", "wwiv:bbs", "--format", "csv", "."}, folder.Path);
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out,
              "record,handle,real_name,level,calls,messages,class,new_level,flag_set,flags,new_flags,host_keeps,"
              "problem\n"
              "1,\"SMITH, JR\",\"John \"\"Jr\"\" Smith\",30,100,1,RatioBad,20,,,,yes,\n"
              "2,ANN,,30,1,0,RatioOk,300,,,,no,\n");
}

TEST(BoardCheck, TheDecisionsAWwivBoardWillNotKeepNameTheLevelItsCallersKeep)
{
    struct Case {
        std::vector<wwivboard::User> Users;
        std::string Line;
    };
    const std::vector<Case> cases = {
        {{{"ANN", "", 30, 0, 0, 0}}, "  level 30 -> 300: 1 caller keeps 30"},
        {{{"ANN", "", 30, 0, 0, 0}, {"BOB", "", 30, 5, 9, 0}}, "  level 30 -> 300: 2 callers keep 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        ScratchFolder folder;
        std::filesystem::create_directories(folder.Path / "bbs/data");
        folder.Write("bbs/config.json", wwivboard::Config("data"));
        folder.Write("bbs/data/user.lst", wwivboard::UserFile(c.Users));
        // Both actions set 300, so the expected line does not depend on which class a caller falls
        // in.
        ProgramFiles(folder, "30 10 300 300\r\n");
        RunResult run = RunTool(KELBRANT_CHECK, {"--board", "wwiv:bbs", "."}, folder.Path);
        EXPECT_EQ(run.Code, 0) << run.Err;
        EXPECT_TRUE(Has(run.Out, "Decisions that WWIV would not keep (it keeps levels 0 to 255):")) << run.Out;
        EXPECT_TRUE(Has(run.Out, c.Line)) << run.Out;
    }
}

TEST(CheckFolderUnderAHost, EveryActionTheHostWillNotKeepIsAWarningOnItsLine)
{
    const struct {
        const char* Variable;
        const char* Value;
        const char* Config;
        std::vector<std::string> Warnings;
    } cases[] = {
        {"KELBRANT_WWIV",
         "/bbs",
         "30 2 50 300\r\n50 10 256 50\r\n300 0 300 300\r\n256 0 256 256\r\n",
         {"KELBRANT.CFG:1: warning: the bad action sets level 300, which WWIV does not keep (it keeps levels 0 to "
          "255): its callers keep level 30",
          "KELBRANT.CFG:2: warning: the ok action sets level 256, which WWIV does not keep (it keeps levels 0 to "
          "255): its callers keep level 50"}},
        {"KELBRANT_HOST",
         "synchronet",
         "20 10 200 15\r\n200 -1 200 200\r\n15 10 20 15\r\n",
         {"KELBRANT.CFG:1: warning: the ok action sets level 200, which Synchronet does not keep (it keeps levels 0 "
          "to 89): its callers keep level 20"}},
        {"KELBRANT_WWIV",
         "/bbs",
         "20 10 BX??????? B-???????\r\n",
         {"KELBRANT.CFG:1: warning: a flag action under WWIV: the four flag sets have no place in WWIV's record (its "
          "access words open boards and directories, which the sysop sets for each of them); its callers keep what "
          "the host holds"}},
        {"KELBRANT_HOST", "", "20 10 200 15\r\n200 -1 200 200\r\n15 10 20 15\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Variable) + "=" + c.Value);
        ScratchFolder folder;
        ProgramFiles(folder, c.Config);
        RunResult run = RunTool(KELBRANT_CHECK, {"."}, folder.Path, {{c.Variable, c.Value}});
        // Counts warnings by a phrase that occurs once in them: level warnings say "does not
        // keep", flag warnings "a flag action under", and neither holds the other phrase. The
        // total catches a surplus warning, which looking up the expected lines would miss.
        // Stepping on by one after a hit keeps the search from finding it again.
        std::size_t found = 0;
        for (std::size_t at = 0; (at = run.Out.find("does not keep", at)) != std::string::npos; ++at)
            ++found;
        for (std::size_t at = 0; (at = run.Out.find("a flag action under", at)) != std::string::npos; ++at)
            ++found;
        EXPECT_EQ(found, c.Warnings.size()) << run.Out;
        for (const std::string& warning : c.Warnings)
            EXPECT_TRUE(Has(run.Out, "./" + warning)) << warning << "\n" << run.Out;
    }
}

}  // namespace
