/*
 * Checks how a caller's security level gets into a WWIV user file: finding the record, comparing
 * it with DOOR.SYS, reading the board's configuration, and writing one byte. The first tests call
 * the planning and configuration functions on values in memory. The WwivWrite tests build a small
 * board in a scratch folder and run TellHostOfDecision over it, then compare the file's bytes and
 * the log text. Those tests drive the code through the globals Fake, State and Notes and the
 * environment variable KELBRANT_WWIV, so SetUp has to fill them before a test changes any of them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <numeric>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "hosts/WwivUser.h"
#include "base/RunState.h"
#include "records/DoorSys.h"
#include "run/Host.h"
#include "run/RunLog.h"
#include "tests/fakes/FakeDriver.h"
#include "tests/fakes/WwivBoard.h"
#include "tests/unit/TempDir.h"
#include "tests/fakes/DoorSysLines.h"

namespace {

using testdisk::Bytes;

// Builds a file with a single user and cuts off its first 1024 bytes, the place of user 0. What is
// left begins with user 1's record, in the form PlanWwivWrite takes it.
std::vector<std::uint8_t> Record(const std::string& handle, const std::string& realName, std::uint8_t level)
{
    std::string file = wwivboard::UserFile({{handle, realName, level}});
    return {file.begin() + 1024, file.end()};
}

// Each row goes through the two steps of a write: PlaceWwivRecord turns the user number and file
// size into an offset, and PlanWwivWrite compares the record with the caller. Offsets are number
// times 1024, so user 2 is at 2048. A size of 4096 holds records 0 to 3; at 4095 record 3, which
// begins at 3072, lacks its last byte and is refused.
TEST(WwivUserPlan, TheCallersRecordAndEveryMismatch)
{
    const struct {
        const char* Claim;
        const char* Number;
        const char* Handle;    // DOOR.SYS line 36
        const char* RealName;  // line 10
        // Wider than the record's level byte on purpose. The row with 286 would pass for 30 if it
        // were cut to eight bits (286 - 256 = 30), and it has to be refused as a different level.
        std::uint16_t Level;   // line 15
        const char* RecordHandle;
        const char* RecordRealName;
        std::uint8_t RecordLevel;
        // Just a number handed to PlaceWwivRecord; no file of this size exists in the test.
        std::uint64_t FileSize;
        // Sixteen bits, so that 256, the first level past the byte's range, can be asked for and
        // refused.
        std::uint16_t NewLevel;
        WwivRefusal Refusal;
        // Compared in refused rows too: a number past the end still yields its offset (4 gives
        // 4096), while text that is no number, and user 0, yield 0.
        std::uint64_t Offset;
        // False with a refusal, and also when the record holds the wanted level already: that row
        // has no refusal and still nothing to write.
        bool Change;
    } cases[] = {
        {"the caller's record", "2", "ALICE CALLER", "Alice Caller", 30, "ALICE CALLER", "Alice Caller", 30, 4096, 20,
         WwivRefusal::None, 2048, true},
        {"blanks around the number and the names", " 2 ", "ALICE CALLER ", " Alice Caller", 30, "ALICE CALLER",
         "Alice Caller", 30, 4096, 20, WwivRefusal::None, 2048, true},
        {"the last whole record", "3", "ALICE CALLER", "Alice Caller", 30, "ALICE CALLER", "Alice Caller", 30, 4096, 20,
         WwivRefusal::None, 3072, true},
        {"no real name: line 10 is the handle", "2", "ALICE CALLER", "ALICE CALLER", 30, "ALICE CALLER", "", 30, 4096,
         20, WwivRefusal::None, 2048, true},
        {"the level it holds already", "2", "ALICE CALLER", "Alice Caller", 30, "ALICE CALLER", "Alice Caller", 30,
         4096, 30, WwivRefusal::None, 2048, false},
        {"level 255 fits", "2", "ALICE CALLER", "Alice Caller", 30, "ALICE CALLER", "Alice Caller", 30, 4096, 255,
         WwivRefusal::None, 2048, true},
        {"level 256 does not", "2", "ALICE CALLER", "Alice Caller", 30, "ALICE CALLER", "Alice Caller", 30, 4096, 256,
         WwivRefusal::LevelTooHigh, 2048, false},
        {"a number with a letter", "2a", "ALICE CALLER", "Alice Caller", 30, "ALICE CALLER", "Alice Caller", 30, 4096,
         20, WwivRefusal::NumberNotANumber, 0, false},
        {"an empty number line", "", "ALICE CALLER", "Alice Caller", 30, "ALICE CALLER", "Alice Caller", 30, 4096, 20,
         WwivRefusal::NumberNotANumber, 0, false},
        {"a negative number", "-1", "ALICE CALLER", "Alice Caller", 30, "ALICE CALLER", "Alice Caller", 30, 4096, 20,
         WwivRefusal::NumberNotANumber, 0, false},
        {"a number of ten digits", "1000000002", "ALICE CALLER", "Alice Caller", 30, "ALICE CALLER", "Alice Caller", 30,
         4096, 20, WwivRefusal::NumberNotANumber, 0, false},
        {"user 0, the placeholder", "0", "ALICE CALLER", "Alice Caller", 30, "ALICE CALLER", "Alice Caller", 30, 4096,
         20, WwivRefusal::NumberZero, 0, false},
        {"past the end of the file", "4", "ALICE CALLER", "Alice Caller", 30, "ALICE CALLER", "Alice Caller", 30, 4096,
         20, WwivRefusal::NumberPastEnd, 4096, false},
        {"a record cut short at the end", "3", "ALICE CALLER", "Alice Caller", 30, "ALICE CALLER", "Alice Caller", 30,
         4095, 20, WwivRefusal::NumberPastEnd, 3072, false},
        {"another caller's handle", "2", "ALICE CALLER", "Alice Caller", 30, "BOB", "Alice Caller", 30, 4096, 20,
         WwivRefusal::HandleDiffers, 2048, false},
        {"the handle in other case", "2", "ALICE CALLER", "Alice Caller", 30, "Alice Caller", "Alice Caller", 30, 4096,
         20, WwivRefusal::HandleDiffers, 2048, false},
        {"a handle that only begins alike", "2", "ALICE", "Alice Caller", 30, "ALICE CALLER", "Alice Caller", 30, 4096,
         20, WwivRefusal::HandleDiffers, 2048, false},
        {"another real name", "2", "ALICE CALLER", "Alice Caller", 30, "ALICE CALLER", "Bob Other", 30, 4096, 20,
         WwivRefusal::RealNameDiffers, 2048, false},
        {"a level changed since DOOR.SYS was written", "2", "ALICE CALLER", "Alice Caller", 30, "ALICE CALLER",
         "Alice Caller", 25, 4096, 20, WwivRefusal::LevelDiffers, 2048, false},
        {"a DOOR.SYS level that the byte cannot hold", "2", "ALICE CALLER", "Alice Caller", 286, "ALICE CALLER",
         "Alice Caller", 30, 4096, 20, WwivRefusal::LevelDiffers, 2048, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        WwivCaller caller{c.Number, c.Handle, c.RealName, c.Level};
        WwivPlace place = PlaceWwivRecord(caller, c.FileSize);
        EXPECT_EQ(place.Offset, c.Offset);
        // A refused place ends the row, as there is no record to compare. If a number that should
        // be refused were accepted, the row would go on and fail at the plan's refusal below.
        if (place.Refusal != WwivRefusal::None) {
            EXPECT_EQ(place.Refusal, c.Refusal);
            continue;
        }
        std::vector<std::uint8_t> record = Record(c.RecordHandle, c.RecordRealName, c.RecordLevel);
        WwivPlan plan = PlanWwivWrite(caller, record.data(), c.NewLevel);
        EXPECT_EQ(plan.Refusal, c.Refusal);
        EXPECT_EQ(plan.Change, c.Change);
        // The level found in the record is reported even when the plan is refused, as in the row
        // where the record holds 25 and DOOR.SYS says 30. The refusal text needs it.
        EXPECT_EQ(plan.From, c.RecordLevel);
        if (c.Refusal == WwivRefusal::None) {
            EXPECT_EQ(plan.To, c.NewLevel);
        }
    }
}

// Fills the handle's field to its last byte and puts the real name "R" right behind it. A reader
// that looked for a NUL alone would run on and return 31 times H followed by R, which would then
// differ from the caller's handle.
TEST(WwivUserPlan, TheNamesEndAtTheirFieldsWithoutANul)
{
    // A handle of all 31 bytes has no NUL in its field: the real name after
    // it is not part of it.
    std::string handle(31, 'H');
    std::vector<std::uint8_t> record = Record(handle, "R", 30);
    WwivPlan plan = PlanWwivWrite({"1", handle, "R", 30}, record.data(), 20);
    EXPECT_EQ(plan.Handle, handle);
    EXPECT_EQ(plan.Refusal, WwivRefusal::None);
}

// Fills place and plan by hand, so the texts are tested apart from the comparisons that lead to
// them. One plan serves every row, because each text takes just the values that its refusal is
// about.
TEST(WwivUserPlan, RefusalsNameWhatTheRecordHoldsAndWhatDoorSysSays)
{
    WwivCaller caller{"2", "ALICE CALLER", "Alice Caller", 30};
    WwivPlace place{WwivRefusal::None, 2, 2048};
    WwivPlan plan;
    plan.Handle = "BOB";
    plan.RealName = "Bob Other";
    plan.From = 25;
    const struct {
        WwivRefusal Refusal;
        const char* Text;
    } cases[] = {
        {WwivRefusal::HandleDiffers, "record 2 is \"BOB\", DOOR.SYS line 36 \"ALICE CALLER\""},
        {WwivRefusal::RealNameDiffers, "record 2 has the real name \"Bob Other\", DOOR.SYS line 10 \"Alice Caller\""},
        {WwivRefusal::LevelDiffers,
         "record 2 holds level 25, DOOR.SYS line 15 level 30: the record changed since the host wrote DOOR.SYS"},
        {WwivRefusal::LevelTooHigh, "level 300 does not fit in the record's level byte (0 to 255)"},
        {WwivRefusal::NumberZero, "DOOR.SYS line 26 names user 0, which is no caller's record"},
        {WwivRefusal::NumberPastEnd, "DOOR.SYS line 26 names user 2, but the file holds records up to 1 (2048 bytes)"},
    };
    // The last two arguments are the file size and the wanted level. From 2048 bytes the text has
    // to work out the highest record as 2048 / 1024 - 1 = 1, since counting starts at user 0.
    for (const auto& c : cases)
        EXPECT_EQ(WwivRefusalText(c.Refusal, caller, place, plan, 2048, 300), c.Text);
    // An escape byte and a quote in the number have to come out as \x1B and \x22. The quotes left
    // in the message are then its own, and no control byte reaches the log.
    WwivCaller odd{"2\x1b\"", "", "", 0};
    EXPECT_EQ(WwivRefusalText(WwivRefusal::NumberNotANumber, odd, place, plan, 2048, 20),
              "DOOR.SYS line 26 (the user number) is \"2\\x1B\\x22\", not a number");
}

// Runs whole configuration texts through ReadWwivConfig. The record length must be written as the
// integer 1024: 1024.0 is refused although it is equal in value, and so is the string "1024".
TEST(WwivConfig, TheDataFolderIsConfigsOwnAndTheRecordLengthThe1024OfTheLayout)
{
    const struct {
        const char* Claim;
        const char* Json;
        const char* Value;   // the data folder taken, or nullptr
        // Worded to follow the file's path, as the log lines in the WwivWrite tests show. Byte
        // positions count from 0: in the row with the bad escape, the opening quote of the value
        // is byte 21, the d byte 22 and the backslash byte 23, which is the one named.
        const char* Reason;  // the refusal, when there is one
    } cases[] = {
        {"the host's own form", R"({"version":1,"config":{"datadir":"data","userreclen":1024}})", "data", ""},
        {"blanks around the colon", "{ \"config\" : {\"datadir\"\n :\t\"/bbs/data\", \"userreclen\": 1024 } }",
         "/bbs/data", ""},
        {"a value that reads like the name is no name",
         R"({"config":{"note":"datadir","datadir":"d2","userreclen":1024}})", "d2", ""},
        {"escapes decoded", R"({"config":{"datadir":"a\/b\\c\"d\u0041","userreclen":1024}})", "a/b\\c\"dA", ""},
        {"another object's datadir is not the board's",
         R"({"networks":[{"datadir":"net"}],"config":{"datadir":"data","userreclen":1024}})", "data", ""},
        {"a datadir outside config", R"({"datadir":"data","config":{"userreclen":1024}})", nullptr,
         "names no data folder (config.datadir)"},
        {"no config object", R"({"config":[1]})", nullptr, "holds no \"config\" object"},
        {"a datadir that is no string", R"({"config":{"datadir":5,"userreclen":1024}})", nullptr,
         "names no data folder (config.datadir)"},
        {"an empty datadir", R"({"config":{"datadir":"","userreclen":1024}})", nullptr,
         "names no data folder (config.datadir)"},
        {"outside ASCII", "{\"config\":{\"datadir\":\"d\xc3\xa9\",\"userreclen\":1024}}", nullptr,
         "gives config.datadir \"d\xc3\xa9\", which holds a NUL or a byte outside ASCII"},
        {"an escaped NUL", R"({"config":{"datadir":"d\u0000x","userreclen":1024}})", nullptr,
         "gives config.datadir \"d\\x00x\", which holds a NUL or a byte outside ASCII"},
        {"a backslash before a letter that is no escape", R"({"config":{"datadir":"d\q","userreclen":1024}})", nullptr,
         "is not JSON: Invalid escape character in string. (at byte 23)"},
        {"a string that never ends", R"({"config":{"datadir":"data)", nullptr,
         "is not JSON: Missing a closing quotation mark in string. (at byte 26)"},
        {"no record length", R"({"config":{"datadir":"data"}})", nullptr,
         "gives no config.userreclen: the length of a user record is not known"},
        {"another record length", R"({"config":{"datadir":"data","userreclen":512}})", nullptr,
         "gives config.userreclen 512, not 1024: another layout"},
        {"an exponent", R"({"config":{"datadir":"data","userreclen":1e3}})", nullptr,
         "gives config.userreclen 1000.0, not 1024: another layout"},
        {"a fraction", R"({"config":{"datadir":"data","userreclen":1024.0}})", nullptr,
         "gives config.userreclen 1024.0, not 1024: another layout"},
        {"below 0", R"({"config":{"datadir":"data","userreclen":-1}})", nullptr,
         "gives config.userreclen -1, not 1024: another layout"},
        {"past 32 bits", R"({"config":{"datadir":"data","userreclen":4294967296}})", nullptr,
         "gives config.userreclen 4294967296, not 1024: another layout"},
        {"a string", R"({"config":{"datadir":"data","userreclen":"1024"}})", nullptr,
         "gives config.userreclen \"1024\", not 1024: another layout"},
        {"text after the object", R"({"config":{"datadir":"data","userreclen":1024}} x)", nullptr,
         "is not JSON: The document root must not be followed by other values. (at byte 48)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        std::string value;
        std::string reason;
        // The result has to be true exactly in the rows that give a value. Both strings are new in
        // each pass, so nothing from an earlier row can satisfy the comparisons below.
        EXPECT_EQ(ReadWwivConfig(c.Json, value, reason), c.Value != nullptr);
        if (c.Value != nullptr) {
            EXPECT_EQ(value, c.Value);
        } else {
            EXPECT_EQ(reason, c.Reason);
        }
    }
}

// A parser that calls itself for each level would need 200000 nested calls here and could exhaust
// the stack. The deep array stands after the config object, and the document is whole only once
// all its brackets have been read.
TEST(WwivConfig, AnyDepthOfNestingIsReadWithoutRunningTheStackOut)
{
    std::string json = "{\"config\":{\"datadir\":\"data\",\"userreclen\":1024},\"deep\":" + std::string(200000, '[') +
                       std::string(200000, ']') + "}";
    std::string value;
    std::string reason;
    EXPECT_TRUE(ReadWwivConfig(json, value, reason)) << reason;
    EXPECT_EQ(value, "data");
}

// ---------------------------------------------------------------------------
// The write, on a board in a scratch folder, through the real file layer.

std::string HostDoorSys()
{
    // The sample drop file agrees with record 2 of the test board: user number 2, handle ALICE
    // CALLER, real name Alice Caller, level 30. Tests that want a mismatch change one side of this
    // pair.
    Bytes bytes = testdisk::ReadFile(std::string(KELBRANT_HOSTS_DIR) + "/wwiv/door.sys");
    return {bytes.begin(), bytes.end()};
}

void Put(const std::string& path, const std::string& bytes)
{
    testdisk::WriteFile(path, Bytes(bytes.begin(), bytes.end()));
}

// The table of mismatches also calls this for files that may be absent, and relies on two reads of
// the same absent file comparing equal.
std::string Get(const std::string& path)
{
    Bytes bytes = testdisk::ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

// Holds the scratch board and the bytes its user file began with. The state that the code under
// test reads is global, not part of this class, so a test that changes State or the environment
// does so for the whole process until SetUp or TearDown puts it back.
class WwivWrite : public ::testing::Test {
public:
    testdisk::TempDir Dir;
    std::string UserFile;
    std::string Original;

    // Also called by hand for every row of the mismatch table, so it has to bring back a full
    // starting state on a folder that has been used before. It leaves a matching caller at level
    // 30 and a wanted level of 20, a write that succeeds unless the test disturbs something.
    void SetUp() override
    {
        Fake = FakeDriver();
        Fake.LogOn = true;
        State = RunState();
        // The result is not checked, because on the repeated calls the folder exists already and
        // mkdir fails.
        mkdir((Dir / "data").c_str(), 0755);
        Put(Dir / "config.json", wwivboard::Config("data"));
        UserFile = Dir / "data/user.lst";
        Original = wwivboard::UserFile(wwivboard::Users());
        Put(UserFile, Original);
        UseDoorSys(HostDoorSys());
        State.Entry.ActionIsLevel = true;
        State.User.SecLevel = 20;
        Notes = RunNotes();
        Notes.LevelBefore = 30;
        setenv("KELBRANT_WWIV", Dir.Path.c_str(), 1);
    }
    // The variable belongs to the process, so without this a later test would still find a board
    // root, by then a scratch folder of a finished test.
    void TearDown() override { unsetenv("KELBRANT_WWIV"); }

    // Static, so that the lambdas without captures in the mismatch table can call it by name. It
    // starts from an empty DoorSysRecord, so a second call in one test keeps nothing from the
    // sample file that SetUp parsed.
    static void UseDoorSys(const std::string& text)
    {
        State.UseDoorSys = true;
        State.DoorSys = DoorSysRecord();
        ParseDoorSys(State.DoorSys, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        // A failed ASSERT returns from this helper alone; the calling test is marked as failed but
        // runs on.
        ASSERT_EQ(State.DoorSys.Fault, DoorSysFault::None);
    }

    // Ends each line with a newline, so comparing the whole text also catches a line too many or
    // too few.
    std::string LogText() const
    {
        return std::accumulate(Fake.Log.begin(), Fake.Log.end(), std::string(),
                               [](const std::string& all, const std::string& line) { return all + line + "\n"; });
    }
};

TEST_F(WwivWrite, TheCallersLevelByteAloneChanges)
{
    TellHostOfDecision();
    std::string expected = Original;
    // Record 2 begins at 2 * 1024 = 2048 and its level byte lies 584 bytes in, at 2632.
    expected[2 * 1024 + 584] = 20;
    // Comparing inside EXPECT_TRUE makes a failure print the note rather than both files' binary
    // contents.
    EXPECT_TRUE(Get(UserFile) == expected) << "one byte, record 2's level, and nothing else";
    EXPECT_EQ(LogText(), "user file: " + UserFile + ": record 2 \"ALICE CALLER\": level 30 -> 20, written\n");
    EXPECT_TRUE(Fake.Pauses.empty()) << "a free lock is taken without a wait";
}

// The data folder is given as a full path and the root with a slash at its end. The check that the
// folder lies inside the root must accept this pair, although the root's text now ends
// differently.
TEST_F(WwivWrite, AnAbsoluteDataFolderAndABoardRootWithASlash)
{
    Put(Dir / "config.json", wwivboard::Config(Dir / "data"));
    setenv("KELBRANT_WWIV", (Dir.Path + "/").c_str(), 1);
    TellHostOfDecision();
    EXPECT_EQ(static_cast<std::uint8_t>(Get(UserFile)[2 * 1024 + 584]), 20);
}

TEST_F(WwivWrite, NothingHappensWithoutTheBoardsRoot)
{
    unsetenv("KELBRANT_WWIV");
    TellHostOfDecision();
    EXPECT_TRUE(Get(UserFile) == Original);
    EXPECT_TRUE(Fake.Log.empty());
}

TEST_F(WwivWrite, EveryMismatchLeavesTheFileAsItWasAndSaysWhy)
{
    struct Case {
        const char* Claim;
        // A plain function pointer, so the lambdas capture nothing and get the fixture as an
        // argument. It runs after SetUp and spoils one thing. An ASSERT that fails inside returns
        // from the lambda, not from the test.
        void (*Arrange)(WwivWrite& test);
        // @U stands for the user file's path and @R for the board's root, which are not known
        // until the test runs. The error numbers are Linux's: 2 for a missing file, 13 for denied
        // permission, 40 for a symbolic link that is not followed.
        const char* Reason;  // the log line after "user file: "; the fake log writes errors by number
    };
    // In the row with the shortened file, 3000 bytes hold records 0 and 1 whole, up to 2048;
    // record 2 would need 3072, so the highest record named is 1.
    const Case cases[] = {
        {"another caller in the record",
         [](WwivWrite& t) {
             Put(t.UserFile, wwivboard::UserFile({{"SYSOP", "", 255}, {"BOB", "Bob", 30}}));
         },
         "@U: nothing written: record 2 is \"BOB\", DOOR.SYS line 36 \"ALICE CALLER\""},
        {"a record changed since DOOR.SYS",
         [](WwivWrite& t) {
             Put(t.UserFile, wwivboard::UserFile({{"SYSOP", "", 255}, {"ALICE CALLER", "Alice Caller", 31}}));
         },
         "@U: nothing written: record 2 holds level 31, DOOR.SYS line 15 level 30: the record changed since the host "
         "wrote DOOR.SYS"},
        {"a user file that ends before the record", [](WwivWrite& t) { Put(t.UserFile, t.Original.substr(0, 3000)); },
         "@U: nothing written: DOOR.SYS line 26 names user 2, but the file holds records up to 1 (3000 bytes)"},
        {"user 0", [](WwivWrite&) { UseDoorSys(WithLine(HostDoorSys(), 26, "0")); },
         "@U: nothing written: DOOR.SYS line 26 names user 0, which is no caller's record"},
        {"another real name in DOOR.SYS", [](WwivWrite&) { UseDoorSys(WithLine(HostDoorSys(), 10, "Eve")); },
         "@U: nothing written: record 2 has the real name \"Alice Caller\", DOOR.SYS line 10 \"Eve\""},
        {"a record the host marked deleted",
         [](WwivWrite& t) {
             // Names and level agree with DOOR.SYS, so the refusal has to come from the mark. The
             // sixth value makes it: 1 is reported as deleted here, 2 as inactive in the next row.
             Put(t.UserFile, wwivboard::UserFile({{"SYSOP", "", 255}, {"ALICE CALLER", "Alice Caller", 30, 20, 4, 1}}));
         },
         "@U: nothing written: record 2 \"ALICE CALLER\" is marked deleted in the user file"},
        {"a record the host marked inactive",
         [](WwivWrite& t) {
             Put(t.UserFile, wwivboard::UserFile({{"SYSOP", "", 255}, {"ALICE CALLER", "Alice Caller", 30, 20, 4, 2}}));
         },
         "@U: nothing written: record 2 \"ALICE CALLER\" is marked inactive in the user file"},
        {"a level beyond the byte", [](WwivWrite&) { State.User.SecLevel = 256; },
         "warning: WWIV keeps levels 0 to 255 only: level 256 does not reach it, and the caller keeps level 30\n"
         "user file: @U: nothing written: level 256 does not fit in the record's level byte (0 to 255)"},
        {"the level it holds", [](WwivWrite&) { State.User.SecLevel = 30; },
         "@U: nothing written: record 2 \"ALICE CALLER\" holds level 30 already"},
        {"a flag action", [](WwivWrite&) { State.Entry.ActionIsLevel = false; },
         "nothing written: a flag action: the four flag sets have no place in WWIV's record (its access words open "
         "boards and directories, which the sysop sets for each of them)"},
        {"EXITINFO.BBS as the record", [](WwivWrite&) { State.UseDoorSys = false; },
         "nothing written: the record is EXITINFO.BBS, not the DOOR.SYS that WWIV writes"},
        {"no config.json", [](WwivWrite& t) { unlink((t.Dir / "config.json").c_str()); },
         "not found: @R/config.json: error 2"},
        {"a config.json that is a link, whoever made it",
         [](WwivWrite& t) {
             // The real file moves to elsewhere.lst and a link takes its place. The loop below
             // compares that name before and after, so a write through the link would be noticed.
             ASSERT_EQ(rename((t.Dir / "config.json").c_str(), (t.Dir / "elsewhere.lst").c_str()), 0);
             ASSERT_EQ(symlink((t.Dir / "elsewhere.lst").c_str(), (t.Dir / "config.json").c_str()), 0);
         },
         "not found: @R/config.json: error 40"},
        {"a config.json without the data folder", [](WwivWrite& t) { Put(t.Dir / "config.json", "{\"config\":{}}"); },
         "not found: @R/config.json names no data folder (config.datadir)"},
        {"a config.json of more than 1 MiB",
         [](WwivWrite& t) { Put(t.Dir / "config.json", wwivboard::Config("data", std::string(1 << 20, ' '))); },
         "not found: @R/config.json is larger than 1 MiB: not a board's configuration"},
        {"records of another length",
         [](WwivWrite& t) { Put(t.Dir / "config.json", "{\"config\":{\"datadir\":\"data\",\"userreclen\":512}}"); },
         "not found: @R/config.json gives config.userreclen 512, not 1024: another layout"},
        {"a data folder that is a link",
         [](WwivWrite& t) {
             ASSERT_EQ(rename((t.Dir / "data").c_str(), (t.Dir / "elsewhere").c_str()), 0);
             ASSERT_EQ(symlink((t.Dir / "elsewhere").c_str(), (t.Dir / "data").c_str()), 0);
             // The user file moved along with its folder. Pointing UserFile at the new place lets
             // the loop read the real file even if the link at data were changed.
             t.UserFile = t.Dir / "elsewhere/user.lst";
         },
         "not found: @R/config.json gives config.datadir \"data\": @R/data is a symbolic link, which may lead out of "
         "the board"},
        {"a data folder that is a file",
         [](WwivWrite& t) {
             ASSERT_EQ(rename((t.Dir / "data").c_str(), (t.Dir / "elsewhere").c_str()), 0);
             Put(t.Dir / "data", "");
             t.UserFile = t.Dir / "elsewhere/user.lst";
         },
         "not found: @R/config.json gives config.datadir \"data\": @R/data is no folder"},
        {"a data folder up and out of the board",
         [](WwivWrite& t) { Put(t.Dir / "config.json", wwivboard::Config("../" + t.Dir.Path + "/data")); },
         "not found: @R/config.json gives config.datadir \"../@R/data\": it climbs out of its folder (\"..\"), and may "
         "leave the board"},
        {"an absolute data folder elsewhere",
         [](WwivWrite& t) { Put(t.Dir / "config.json", wwivboard::Config("/var/tmp")); },
         "not found: @R/config.json gives config.datadir \"/var/tmp\": it lies outside the board's root @R"},
        {"no user file", [](WwivWrite& t) { unlink(t.UserFile.c_str()); },
         "@U: cannot open it for reading and writing: error 2; nothing written"},
        {"a read-only user file", [](WwivWrite& t) { ASSERT_EQ(chmod(t.UserFile.c_str(), 0444), 0); },
         "@U: cannot open it for reading and writing: error 13; nothing written"},
        {"a link in the user file's place",
         [](WwivWrite& t) {
             ASSERT_EQ(rename(t.UserFile.c_str(), (t.Dir / "elsewhere.lst").c_str()), 0);
             ASSERT_EQ(symlink((t.Dir / "elsewhere.lst").c_str(), t.UserFile.c_str()), 0);
         },
         "@U: cannot open it for reading and writing: error 40; nothing written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Claim);
        // The framework has called this once already. Calling it again gives each row a new log,
        // state and board in the same scratch folder.
        SetUp();
        c.Arrange(*this);
        // Read after Arrange, so the row's own changes to the file do not count as a write.
        std::string before = Get(UserFile);
        std::string elsewhere = Get(Dir / "elsewhere.lst");
        TellHostOfDecision();
        EXPECT_TRUE(Get(UserFile) == before);
        EXPECT_TRUE(Get(Dir / "elsewhere.lst") == elsewhere);
        std::string reason = c.Reason;
        // Replaces the marks one by one until none is found. This ends because the paths put in do
        // not contain the marks themselves.
        for (std::size_t at; (at = reason.find("@U")) != std::string::npos;)
            reason.replace(at, 2, UserFile);
        for (std::size_t at; (at = reason.find("@R")) != std::string::npos;)
            reason.replace(at, 2, Dir.Path);
        // The row for level 256 expects two log lines and spells out both, prefix included; the
        // other rows leave the prefix to be added here.
        EXPECT_EQ(LogText(), (reason.rfind("warning: ", 0) == 0 ? "" : "user file: ") + reason + "\n");
        unlink((Dir / "elsewhere.lst").c_str());
        // Removed rather than overwritten by the next SetUp: a read-only file could not be opened
        // for writing, and writing to a link would go to its target.
        unlink(UserFile.c_str());
        unlink((Dir / "config.json").c_str());
        struct stat data {};
        // Uses lstat because stat would follow a link at data and report the folder behind it.
        // When data is a link or a plain file, it is removed and the real folder gets its name
        // back, or the next SetUp would have no folder to put the user file in.
        if (lstat((Dir / "data").c_str(), &data) == 0 && !S_ISDIR(data.st_mode)) {
            unlink((Dir / "data").c_str());
            ASSERT_EQ(rename((Dir / "elsewhere").c_str(), (Dir / "data").c_str()), 0);
        }
    }
}

// The handle holds a terminal control sequence. It is compared byte for byte, so the write goes
// ahead, but the log shows the escape byte as the four characters \x1B.
TEST_F(WwivWrite, AHandleWithControlBytesIsWrittenAndLoggedEscaped)
{
    Put(UserFile, wwivboard::UserFile({{"SYSOP", "", 255}, {"AL\x1b[2JICE", "Alice Caller", 30}}));
    UseDoorSys(WithLine(HostDoorSys(), 36, "AL\x1b[2JICE"));
    TellHostOfDecision();
    EXPECT_EQ(static_cast<std::uint8_t>(Get(UserFile)[2 * 1024 + 584]), 20);
    EXPECT_EQ(LogText(), "user file: " + UserFile + ": record 2 \"AL\\x1B[2JICE\": level 30 -> 20, written\n");
}

TEST_F(WwivWrite, ALockHeldThroughoutIsWaitedOutAndThenLeft)
{
    // A flock lock belongs to the open file description, so this separate open makes the test
    // process a rival to the code it calls. Reading access is enough for an exclusive lock.
    int holder = open(UserFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    TellHostOfDecision();
    close(holder);
    EXPECT_TRUE(Get(UserFile) == Original);
    // The fake records the pauses asked for: 100 of them adding up to 5000 ms, 50 ms on average,
    // before the code gives up and leaves the file alone.
    EXPECT_EQ(std::accumulate(Fake.Pauses.begin(), Fake.Pauses.end(), 0u), 5000u) << "waited 5 s, in steps";
    EXPECT_EQ(Fake.Pauses.size(), 100u);
    EXPECT_EQ(LogText(), "user file: " + UserFile + ": the lock stayed taken for 5 s; nothing written\n");
}

}  // namespace
