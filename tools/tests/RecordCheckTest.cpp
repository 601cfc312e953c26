// kelbrant-check --record: a dry run on one caller's record.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fakes/MysticBoard.h"
#include "tests/fakes/WwivBoard.h"
#include "tools/tests/ToolRunner.h"
#include "tests/fakes/DoorSysLines.h"

namespace {

// Runs kelbrant-check in scratch folders and compares its text and exit code with what the run
// itself would do, then reads the record back to see that it is unchanged. ExitInfo and DoorSys
// build records in memory, while HostFile loads samples from the hosts folder; a test writes one
// of them next to a KELBRANT.CFG and the display files before it starts the tool. The WWIV and
// Mystic tests also lay out a user base and name its folder in an environment variable, without
// which the tool must not mention the board. Most tests are tables whose rows each get a new
// folder.
std::string ExitInfo(std::uint16_t level, std::uint16_t calls, std::uint16_t msgs, std::uint8_t flagsA = 0)
{
    // Zero bytes throughout, so what is not set below reads as clear or 0.
    std::string r(476, '\0');
    // 2400 is 0x0960: the low byte 0x60 goes first, then 0x09.
    r[0] = static_cast<char>(2400 & 0xFF);
    r[1] = static_cast<char>(2400 >> 8);
    const std::string name = "SAM CALLER";
    r[241] = static_cast<char>(name.size());
    r.replace(242, name.size(), name);
    r[360] = 8;
    r[361] = static_cast<char>(flagsA);
    // Stores a 16-bit value with its low byte first: 500 is 0x01F4 and becomes F4 01. It writes at
    // + 1 too, so both offsets must lie inside the 476 bytes.
    auto put = [&](std::size_t at, std::uint16_t v) {
        r[at] = static_cast<char>(v & 0xFF);
        r[at + 1] = static_cast<char>(v >> 8);
    };
    // The order in the record is messages, level, calls, which is not the order of the parameters.
    // All three are of one type, so a swap would compile.
    put(369, msgs);
    put(373, level);
    put(375, calls);
    return r;
}

// 52 lines as a host writes them; line 14 holds the password.
std::string DoorSys(const std::string& level, const std::string& calls, const std::string& msgs)
{
    // The three values are text and not numbers so that a test can put in something that does not
    // parse, such as the level x.
    std::string text;
    for (int n = 1; n <= 52; ++n) {
        // A line that no case below sets holds x. The view points at a literal or at one of the
        // parameters, all of which outlive the loop, so nothing is copied before the append.
        std::string_view line = "x";
        switch (n) {
        case 1:
            line = "COM1:";
            break;
        case 2:
            line = "38400";
            break;
        case 10:
            line = "Fix Tester";
            break;
        case 14:
            line = "SECRET1";
            break;
        case 15:
            line = level;
            break;
        case 16:
            line = calls;
            break;
        case 20:
            line = "GR";
            break;
        case 23:
            line = "A       I       Q         ";
            break;
        case 52:
            line = msgs;
            break;
        default:
            break;
        }
        text.append(line).append("\r\n");
    }
    return text;
}

const std::string Config =
    "20 10 30 15\n5 0 5 5\n200 -1 200 200\n50 5 BX??????? B-???????\n"
    "60 5 DXXXXXXXX D--------\n70 5 AX AX\n";

struct RecordCase {
    // Names the row in the trace of a failure; several rows share the same file name.
    const char* Claim;
    const char* Name;
    std::string Record;
    // Leaves out RatioBad.ans, so that a caller over the ratio has no file to be shown.
    bool NoRatioBadFile;
    // The exit code of the dry run, which is the one the run itself would end with: 100 for a
    // short record, 1 for most other stops.
    int Code;
    // Pieces of standard output that must all occur; their order is not checked.
    std::vector<std::string> Shows;
    // Rows that do not set it get the shared text. An empty string means that no KELBRANT.CFG is
    // written at all, not that an empty one is.
    std::string Configuration = Config;
};

TEST(RecordCheck, EveryClassActionAndEarlyStopIsShownAndNothingIsWritten)
{
    // With ratio 10, 2 messages allow 2 * 10 = 20 calls. The caller with 25 is 5 over, hence the
    // -5 of macro ^KD and the new level 15; the one with 5 calls is within and gets 30. In the
    // DOOR.SYS row 3 messages allow 30 calls and the caller has 80.
    const RecordCase cases[] = {
        {"over the ratio",
         "EXITINFO.BBS",
         ExitInfo(20, 25, 2),
         false,
         0,
         {"configuration:  ./KELBRANT.CFG line 1: 20 10 30 15", "class:          RatioBad (ratio 10)",
          "new level:      15", "display file:   ./RatioBad.ans", "macro ^FA:     \"SAM CALLER\"",
          "macro ^KD:     \"-5\"", "would end normally"}},
        {"within the ratio",
         "EXITINFO.BBS",
         ExitInfo(20, 5, 2),
         false,
         0,
         {"class:          RatioOk (ratio 10)", "new level:      30", "display file:   ./Ratio-Ok.ans"}},
        {"exempt",
         "EXITINFO.BBS",
         ExitInfo(5, 500, 0),
         false,
         0,
         {"class:          Exempt (ratio 0)", "display file:   ./Exempt.ans"}},
        {"special",
         "EXITINFO.BBS",
         ExitInfo(200, 1, 1),
         false,
         0,
         {"class:          Special (ratio -1)", "display file:   ./Special.ans"}},
        {"a flag mask",
         "EXITINFO.BBS",
         ExitInfo(50, 1, 1),
         false,
         0,
         {"new flags:      A --------  B X-------  C --------  D --------  (letters I)"}},
        {"calls 0 with messages",
         "EXITINFO.BBS",
         ExitInfo(20, 0, 3),
         false,
         0,
         {"warning: Calls is 0 with 3 messages posted"}},
        {"a mask that is not one",
         "EXITINFO.BBS",
         ExitInfo(70, 1, 1),
         false,
         0,  // the run's own code for a mask that is none
         {"would stop early", "   Command Line Error - Program Terminating!"}},
        {"a missing display file", "EXITINFO.BBS", ExitInfo(20, 25, 2), true, 1, {"Unable to locate ./RatioBad.ans"}},
        {"a level without a line",
         "EXITINFO.BBS",
         ExitInfo(99, 1, 1),
         false,
         1,
         {"  Unable to find this users security level in the config file.\n  Program ABORT!\n(./KELBRANT.CFG has no "
          "line for level 99)\n"}},
        {"a configuration line in error before the level's",
         "EXITINFO.BBS",
         ExitInfo(20, 1, 1),
         false,
         1,
         {"would stop early", "  Error in the configuration file!", "  Line with error: 5 0 5 x"},
         "5 0 5 x\n20 10 30 15\n"},
        {"no configuration file",
         "EXITINFO.BBS",
         ExitInfo(20, 1, 1),
         false,
         1,
         {"  Unable to find ./KELBRANT.CFG !", "  Program ABORT!"},
         ""},
        {"a short record", "EXITINFO.BBS", ExitInfo(20, 1, 1).substr(0, 300), false, 100, {"Runtime error 100"}},
        {"DOOR.SYS over the ratio",
         "DOOR.SYS",
         DoorSys("20", "80", "3"),
         false,
         0,
         {"(DOOR.SYS, ", "calls:          80",
          "flags:          A X-------  B X-------  C X-------  D --------  "
          "(letters AIQ)",
          "new level:      15"}},
        {"DOOR.SYS, set D bits without letters",
         "DOOR.SYS",
         DoorSys("60", "1", "3"),
         false,
         0,
         {"(letters AIQYZ)", "note: bits 2 to 7 of set D have no letter"}},
        {"DOOR.SYS with a level that is not a number",
         "DOOR.SYS",
         DoorSys("x", "1", "3"),
         false,
         1,
         {"DOOR.SYS line 15 (security level) is not a number."}},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.Claim);
        ScratchFolder folder;
        // The row without a configuration file depends on this test: writing an empty file would
        // try another case.
        if (!c.Configuration.empty())
            folder.Write("KELBRANT.CFG", c.Configuration);
        // Every class gets its file, so a row stops on a missing one only where it asks for that.
        // The text uses the macros ^FA, ^FM and ^KD, and the strings are split so that the letters
        // are not read as part of the hex escapes.
        for (const char* name : {"Special", "Exempt", "RatioBad", "Ratio-Ok"})
            if (!(c.NoRatioBadFile && std::string(name) == "RatioBad"))
                folder.Write(std::string(name) + ".ans",
                             "\x06"
                             "A\x06"
                             "M\x0b"
                             "D\x1a");
        folder.Write(c.Name, c.Record);
        RunResult r = RunTool(KELBRANT_CHECK, {"--record", c.Name, "."}, folder.Path);
        EXPECT_EQ(r.Code, c.Code) << r.Out << r.Err;
        for (const std::string& want : c.Shows)
            EXPECT_NE(r.Out.find(want), std::string::npos) << want << "\n" << r.Out;
        EXPECT_EQ(r.Out.find("SECRET1"), std::string::npos) << "the password is shown";
        // Compared inside EXPECT_TRUE, so a failure prints the message and not two binary records.
        EXPECT_TRUE(folder.Read(c.Name) == c.Record) << "the record was written";
    }
}

TEST(RecordCheck, ARecordThatCannotBeReadIsExitTwoWithTheReason)
{
    ScratchFolder folder;
    folder.Write("KELBRANT.CFG", Config);
    RunResult r = RunTool(KELBRANT_CHECK, {"--record", "EXITINFO.BBS", "."}, folder.Path);
    // Exit code 2 means that the tool could not do its work, as against 1, with which a run that
    // it could follow would stop.
    EXPECT_EQ(r.Code, 2);
    EXPECT_EQ(r.Err, "kelbrant-check: cannot open EXITINFO.BBS: no such file or directory\n");
}

TEST(RecordCheck, UnderWwivTheRecordOfTheUserFileAndItsChangeAreShown)
{
    // The bad action decides the level in the first row: 30 -> 20. In the second row record 2
    // belongs to BOB while DOOR.SYS names ALICE CALLER, and a record is changed only if the names
    // agree. The @ stands for the scratch folder, whose path is known only at run time.
    const struct {
        const char* Claim;
        const char* Config;
        std::vector<wwivboard::User> Users;
        const char* Shows;
    } cases[] = {
        {"the caller's record", "30 2 50 20\n", wwivboard::Users(),
         "user file:      @/data/user.lst: record 2 \"ALICE CALLER\", level 30 -> 20 (byte 2632), written once the "
         "display file is open\n"},
        {"another caller there",
         "30 2 50 20\n",
         {{"SYSOP", "", 255}, {"BOB", "Bob", 30}},
         "user file:      @/data/user.lst: nothing would be written: record 2 is \"BOB\", DOOR.SYS line 36 \"ALICE "
         "CALLER\"\n"},
        {"a flag action", "30 2 AX??????? A-???????\n", wwivboard::Users(),
         "user file:      nothing would be written: a flag action: the four flag sets have no place in WWIV's "
         "record"},
    };
    std::ifstream in(std::string(KELBRANT_HOSTS_DIR) + "/wwiv/door.sys", std::ios::binary);
    // The extra parentheses keep this from being parsed as the declaration of a function.
    std::string doorSys((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A sample that cannot be opened reads as an empty string, so without this check each row
    // would fail for a misleading reason.
    ASSERT_FALSE(doorSys.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        ScratchFolder folder;
        std::filesystem::create_directory(folder.Path / "data");
        folder.Write("config.json", wwivboard::Config("data"));
        std::string users = wwivboard::UserFile(c.Users);
        folder.Write("data/user.lst", users);
        folder.Write("door.sys", doorSys);
        folder.Write("KELBRANT.CFG", c.Config);
        folder.Write("RatioBad.ans", "shown\x1a");
        // A named string, because the environment entry below takes only a pointer into it and the
        // text must live until RunTool returns.
        std::string root = folder.Path.string();
        RunResult r =
            RunTool(KELBRANT_CHECK, {"--record", "door.sys", "."}, folder.Path, {{"KELBRANT_WWIV", root.c_str()}});
        EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
        std::string shows = c.Shows;
        // The row with the flag action has no @, and replace would throw on the npos that find
        // returns for it.
        if (shows.find('@') != std::string::npos)
            shows.replace(shows.find('@'), 1, root);
        EXPECT_NE(r.Out.find(shows), std::string::npos) << r.Out;
        EXPECT_TRUE(folder.Read("data/user.lst") == users) << "a dry run writes nothing";
    }
    // The same caller without KELBRANT_WWIV: the tool then has no user file to speak of, even
    // though DOOR.SYS is the one from WWIV.
    ScratchFolder plain;
    plain.Write("door.sys", doorSys);
    plain.Write("KELBRANT.CFG", "30 2 50 20\n");
    plain.Write("RatioBad.ans", "shown\x1a");
    RunResult r = RunTool(KELBRANT_CHECK, {"--record", "door.sys", "."}, plain.Path);
    EXPECT_EQ(r.Out.find("user file:"), std::string::npos) << "without the board's root, nothing of it";
}

TEST(RecordCheck, UnderMysticTheRecordOfUsersDatAndTheBytesThatWouldChangeAreShown)
{
    // A level is two bytes with the low one first, so 10 -> 30 shows as 0a 00 -> 1e 00. In the
    // second row level 40 has no minutes in security.dat, and the tool must refuse the change,
    // since the caller could not stay on at the next logon.
    const struct {
        const char* Claim;
        const char* Config;
        const char* Shows;
    } cases[] = {
        {"the caller's record", "10 1 20 30\n",
         "user file:      @/users.dat: record 4 \"Echo Five\", Security 10 -> 30 (bytes 5614-5615: 0a 00 -> 1e 00), "
         "written once the display file is open\n"},
        {"a level with no definition", "10 1 20 40\n",
         "user file:      @/users.dat: nothing would be written: record 4 \"Echo Five\": security.dat gives level 40 "
         "no "
         "minutes a day: the caller would have no time left at the next logon\n"},
    };
    std::ifstream in(std::string(KELBRANT_HOSTS_DIR) + "/mystic/DOOR.SYS.record4", std::ios::binary);
    std::string doorSys((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(doorSys.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        ScratchFolder folder;
        std::string users = mysticboard::UsersDat(mysticboard::Users());
        folder.Write("users.dat", users);
        folder.Write("security.dat", mysticboard::SecurityDat());
        folder.Write("DOOR.SYS", doorSys);
        folder.Write("KELBRANT.CFG", c.Config);
        folder.Write("RatioBad.ans", "shown\x1a");
        std::string data = folder.Path.string();
        RunResult r =
            RunTool(KELBRANT_CHECK, {"--record", "DOOR.SYS", "."}, folder.Path, {{"KELBRANT_MYSTIC", data.c_str()}});
        EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
        std::string shows = c.Shows;
        // Every row here contains an @, so find cannot fail; a new row without one would make
        // replace throw.
        shows.replace(shows.find('@'), 1, data);
        EXPECT_NE(r.Out.find(shows), std::string::npos) << r.Out;
        EXPECT_TRUE(folder.Read("users.dat") == users) << "a dry run writes nothing";
    }
}

TEST(RecordCheck, UnderMysticTheLevelsThatTheActionsReachWithoutADefinitionAreNamed)
{
    ScratchFolder folder;
    // Defines 10, 20 and 255 only. The actions below reach 15, 20 and 30, so 15 and 30 are the
    // ones to warn about.
    folder.Write("security.dat", mysticboard::SecurityDat({10, 20, 255}));
    folder.Write("KELBRANT.CFG", "10 10 20 15\r\n15 10 20 15\r\n20 10 30 20\r\n30 10 30 20\r\n");
    for (const char* name : {"RatioBad.ans", "RatioBad.ASC", "Ratio-Ok.ans", "Ratio-Ok.ASC"})
        folder.Write(name, "shown\x1a");
    std::string data = folder.Path.string();
    RunResult r = RunTool(KELBRANT_CHECK, {"."}, folder.Path, {{"KELBRANT_MYSTIC", data.c_str()}});
    EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
    // Keeps what comes before the first blank line, with the newline that ends its last line. If
    // there is no blank line, npos + 1 wraps to 0, the text is empty and every search below fails.
    std::string findings = r.Out.substr(0, r.Out.find("\n\n") + 1);
    const std::string expected[] = {
        "./KELBRANT.CFG: note: Mystic defines levels 10, 20 and 255 (" + data +
            "/security.dat); the actions here reach levels 15, 20 and 30.\n",
        "./KELBRANT.CFG:1: warning: the bad action sets level 15, which Mystic does not define (" + data +
            "/security.dat gives it no minutes a day): kelbrant writes nothing into the host's user base for such a "
            "caller, who keeps the old level. Define level 15 in the host's security settings.\n",
        "./KELBRANT.CFG:3: warning: the ok action sets level 30, which Mystic does not define (" + data +
            "/security.dat gives it no minutes a day): kelbrant writes nothing into the host's user base for such a "
            "caller, who keeps the old level. Define level 30 in the host's security settings.\n",
    };
    for (const std::string& line : expected)
        EXPECT_NE(findings.find(line), std::string::npos) << findings;
    // Has to come after the first run, which needs the definitions. The variable still names the
    // folder, so the tool must report the file that it cannot read instead of keeping silent.
    std::filesystem::remove(folder.Path / "security.dat");
    r = RunTool(KELBRANT_CHECK, {"."}, folder.Path, {{"KELBRANT_MYSTIC", data.c_str()}});
    EXPECT_NE(
        r.Out.find("./KELBRANT.CFG: warning: Mystic's level definitions cannot be read (" + data + "/security.dat: "),
        std::string::npos)
        << r.Out;
    // The same folder without the variable: the tool then has no reason to look for a Mystic
    // board.
    r = RunTool(KELBRANT_CHECK, {"."}, folder.Path);
    EXPECT_EQ(r.Out.find("Mystic"), std::string::npos) << "without the data folder, nothing of it";
}

// Binary mode keeps the line ends as the host wrote them. A file that cannot be opened gives an
// empty string and no error, so a wrong path shows up only in the checks of the caller.
std::string HostFile(const std::string& path)
{
    std::ifstream file(std::string(KELBRANT_HOSTS_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// How the dry run ends is printed as the run would end, line for line.
TEST(RecordCheck, TheStopIsPrintedExactlyAsTheRunWouldPrintIt)
{
    const struct {
        const char* Claim;
        const char* Name;
        std::string Record;
        // The exact end of standard output, last newline included, so nothing may be printed after
        // the stop.
        std::string Tail;
        int Code = 1;  // the run's exit code
    } cases[] = {
        {"a short record", "EXITINFO.BBS", ExitInfo(20, 1, 1).substr(0, 300),
         "\nThe run would stop early, with:\n  Runtime error 100 at 0001:0001. (the record is shorter than 476 "
         "bytes)\n",
         100},
        {"a DOOR.SYS that ends early", "DOOR.SYS", DoorSys("20", "1", "3").substr(0, 100),
         "\nThe run would stop early, with:\n  DOOR.SYS ends before line 24: all 52 lines are needed.\n  Program "
         "ABORT!\n"},
        {"a DOOR32.SYS", "door32.sys", HostFile("wwiv/door32.sys"),
         "record:         door32.sys (DOOR32.SYS, 61 bytes)\nA DOOR32.SYS carries no counts of calls and messages: "
         "kelbrant cannot decide from it. It needs the host to write EXITINFO.BBS or the 52-line DOOR.SYS.\n\nThe "
         "run would stop early, with:\n  EXITINFO.BBS not found in the current directory.\n"},
        {"a CHAIN.TXT", "CHAIN.TXT", HostFile("wwiv/chain.txt"),
         "A CHAIN.TXT carries no counts of calls and messages: kelbrant cannot decide from it. It needs the host to "
         "write EXITINFO.BBS or the 52-line DOOR.SYS.\n\nThe run would stop early, with:\n  EXITINFO.BBS not found "
         "in the current directory.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        ScratchFolder folder;
        folder.Write("KELBRANT.CFG", Config);
        folder.Write(c.Name, c.Record);
        RunResult r = RunTool(KELBRANT_CHECK, {"--record", c.Name, "."}, folder.Path);
        EXPECT_EQ(r.Code, c.Code) << r.Err;
        // Must stop the test: with a shorter output the subtraction below would wrap round and
        // substr would throw.
        ASSERT_GE(r.Out.size(), c.Tail.size()) << r.Out;
        EXPECT_EQ(r.Out.substr(r.Out.size() - c.Tail.size()), c.Tail);
    }
}

// WWIV's DOOR.SYS: a conference list on line 23, line 1 without a colon.
TEST(RecordCheck, WwivsDoorSysIsReadForWhatItIs)
{
    const std::string door = HostFile("wwiv/door.sys");
    const struct {
        const char* Claim;
        std::string Record;
        std::string Configuration;
        std::vector<std::string> Shows;
    } cases[] = {
        {"a caller within the ratio",
         door,
         "30 10 50 20\n",
         {"connect rate:   38400\n", "note: line 23 is a conference list, not flag letters", "new level:      50\n"}},
        {"a local logon",
         WithLine(door, 1, "COM0"),
         "30 10 50 20\n",
         {"connect rate:   0 (a local logon: nothing goes to the line)\n"}},
        {"a flag action",
         door,
         "30 10 AXXXXXXXX A--------\n",
         {"note: line 23 is a conference list: DOOR.SYS keeps no flags, and the file stays as it is"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        ScratchFolder folder;
        folder.Write("KELBRANT.CFG", c.Configuration);
        // The only display file here, so a caller wrongly found over the ratio would stop on a
        // missing file and fail the check of the exit code.
        folder.Write("Ratio-Ok.ans", "x\x1a");
        folder.Write("door.sys", c.Record);
        RunResult r = RunTool(KELBRANT_CHECK, {"--record", "door.sys", "."}, folder.Path);
        EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
        for (const std::string& want : c.Shows)
            EXPECT_NE(r.Out.find(want), std::string::npos) << want << "\n" << r.Out;
        // A dry run attaches no line, so a local logon is no warning.
        EXPECT_EQ(r.Out.find("warning: Baud"), std::string::npos) << r.Out;
        EXPECT_TRUE(folder.Read("door.sys") == c.Record);
    }
}

// A link is never followed to a record; a FIFO, folder or device is named.
TEST(RecordCheck, ANameThatIsNoFileIsRefusedForWhatItIs)
{
    // One folder serves all rows, because a refused name is left as it was and the rows do not
    // affect each other.
    ScratchFolder folder;
    folder.Write("KELBRANT.CFG", Config);
    // A complete record, so the refusal of the link cannot come from what it points to.
    folder.Write("target", ExitInfo(20, 25, 2));
    ASSERT_EQ(symlink("target", (folder.Path / "EXITINFO.BBS").c_str()), 0);
    // Nothing writes to this FIFO, and a plain open for reading would wait for a writer without
    // end. The tool has to find out what the name is before it opens it in that way.
    ASSERT_EQ(mkfifo((folder.Path / "DOOR.SYS").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((folder.Path / "folder").c_str(), 0755), 0);
    const struct {
        const char* Name;
        const char* Err;
    } cases[] = {
        {"EXITINFO.BBS",
         "kelbrant-check: EXITINFO.BBS is a symbolic link: kelbrant never follows one to the host's record; name the "
         "file itself\n"},
        {"DOOR.SYS", "kelbrant-check: DOOR.SYS is a FIFO, not a record: kelbrant passes it over\n"},
        {"folder", "kelbrant-check: folder is a folder, not a record: kelbrant passes it over\n"},
        {"/dev/null", "kelbrant-check: /dev/null is a device, not a record: kelbrant passes it over\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RunResult r = RunTool(KELBRANT_CHECK, {"--record", c.Name, "."}, folder.Path);
        EXPECT_EQ(r.Code, 2);
        // The refusal comes before any part of the report is printed, and standard error holds
        // just the one line.
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(r.Err, c.Err);
    }
}

}  // namespace
