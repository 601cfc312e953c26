/*
 * Checks how Mystic's users.dat is looked up, decoded, walked and changed, and that a refusal
 * leaves it byte for byte as it was. A DropFile turns a DOOR.SYS into the caller to look for, and
 * a DataDir lays out a fresh folder with users.dat and security.dat for that caller to be found
 * in. Most write tests send the same caller and level to the plan and to the write, then compare
 * outcome, text and the file on disk with the image kept in memory. Records are 1536 bytes long
 * and numbered from 1, so record n starts at (n - 1) * 1536, and fields are reached by offsets
 * from there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "hosts/Mystic.h"
#include "records/DoorSys.h"
#include "tests/fakes/MysticBoard.h"
#include "tests/unit/TempDir.h"

namespace {

using testdisk::ReadFile;
using testdisk::TempDir;
using testdisk::WriteFile;

// Builds the string from a pair of iterators, so zero bytes inside the binary files are kept and
// the whole length is compared.
std::string ReadText(const std::string& path)
{
    testdisk::Bytes bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

// The caller as a DOOR.SYS that the host wrote names them.
struct DropFile {
    DoorSysRecord Record;
    std::string Bytes;

    // Bytes is filled in the initializer list because the body parses it.
    explicit DropFile(const std::string& name) : Bytes(ReadText(std::string(KELBRANT_HOSTS_DIR) + "/mystic/" + name))
    {
        ParseDoorSys(Record, reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size());
    }
    // The lookup's result is dereferenced at once, so number must be a line that the record kept.
    // The result is a view and not a copy: keep the DropFile alive while it is in use.
    std::string_view Line(std::size_t number) const { return DoorSysValue(*DoorSysKeptLine(Record, number)); }
    HostCaller Caller() const
    {
        HostCaller caller;
        caller.Number = Line(DoorSysUserNumberLine);
        caller.Handle = Line(DoorSysHandleLine);
        caller.RealName = Line(DoorSysNameLine);
        caller.Level = Record.Fields.SecLevel;
        return caller;
    }
};

// A data folder holding the board's users.dat and security.dat.
struct DataDir {
    TempDir Dir;
    // The image as first written. Tests compare it with UsersNow(), so a test that wants another
    // file on disk edits a copy and leaves this one alone.
    std::string Users = mysticboard::UsersDat(mysticboard::Users());

    DataDir()
    {
        WriteFile(Dir / "users.dat", Users);
        WriteFile(Dir / "security.dat", mysticboard::SecurityDat());
    }
    std::string UsersNow() const { return ReadText(Dir / "users.dat"); }
};

TEST(MysticHostDrop, LineTwentySixIsTheRecordNumberNotThePermanentOne)
{
    // Echo Five has permanent number 5 in record 4: the host wrote 4.
    DropFile echo("DOOR.SYS.record4");
    EXPECT_EQ(echo.Line(DoorSysUserNumberLine), "4");
    EXPECT_EQ(echo.Line(DoorSysHandleLine), "Echo Five");
    EXPECT_EQ(echo.Line(DoorSysNameLine), "Echo Five");
    EXPECT_EQ(echo.Record.Fields.SecLevel, 10);
    EXPECT_EQ(echo.Record.Fields.Calls, 2);

    DataDir data;
    BoardUser user;
    std::string reason;
    ASSERT_TRUE(FindHostCaller(HostKind::Mystic, data.Dir.Path, echo.Caller(), user, reason)) << reason;
    EXPECT_EQ(user.Number, 4u);
    EXPECT_EQ(user.Handle, "Echo Five");
    EXPECT_EQ(user.Level, 10);
    EXPECT_EQ(user.Calls, 2u);

    DropFile sysop("DOOR.SYS");
    ASSERT_TRUE(FindHostCaller(HostKind::Mystic, data.Dir.Path, sysop.Caller(), user, reason)) << reason;
    EXPECT_EQ(user.Number, 1u);
    EXPECT_EQ(user.Level, 255);
    EXPECT_EQ(user.MsgsPosted, 1u);
}

// Puts a few bytes over a good record and decodes it. A name is a length byte followed by room for
// 30 characters: the handle's length is at 109, its text at 110 to 139, and the real name's length
// at 140. A length over 30 would therefore run into the next field.
TEST(MysticRecord, OnlyOneThatReadsAsOnePointTwelveIsTaken)
{
    const struct {
        const char* Claim;
        std::size_t At;  // where the bytes go in a good record
        std::string Bytes;
        const char* Reason;  // empty: the record reads
    } cases[] = {
        {"a good record", 0, "", ""},
        {"a handle of 30", 109, std::string(1, '\x1e') + std::string(30, 'H'), ""},
        {"a handle of 0 characters", 109, std::string(1, '\0'), "a handle of 0 characters"},
        {"a handle of 31 characters", 109, std::string(1, '\x1f'), "a handle of 31 characters, over 30"},
        {"a real name of 200 characters", 140, std::string(1, '\xc8'), "a real name of 200 characters, over 30"},
        {"a control byte in the handle", 109, std::string(1, '\x03') + "a\tb", "a handle holds control bytes"},
        {"1.10's layout: the handle right after the flags", 8,
         std::string(1, '\x07') + "Old One" + std::string(101, '\0'),
         "a handle of 0 characters (the handle \"Old One\" stands where 1.10 kept it)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        // The negative Security and the 70000 calls are there to show that the first is read as
        // signed and the second as wider than 16 bits.
        std::string file = mysticboard::UsersDat({{9, 0, "Echo Five", "Echo Five", -2, 70000, 12}});
        // Replaces as many bytes as it puts in, so the later fields keep their offsets. The first
        // row replaces nothing.
        file.replace(c.At, c.Bytes.size(), c.Bytes);
        MysticRecord fields;
        std::string reason;
        bool read = DecodeMysticRecord(reinterpret_cast<const std::uint8_t*>(file.data()), fields, reason);
        EXPECT_EQ(read, *c.Reason == '\0');
        EXPECT_EQ(reason, c.Reason);
        // Only the untouched record still has the values given above. The row with a handle of 30
        // reads well too, but under another handle.
        if (read && c.At == 0) {
            EXPECT_EQ(fields.PermIdx, 9u);
            EXPECT_EQ(fields.Handle, "Echo Five");
            EXPECT_EQ(fields.Security, -2);
            EXPECT_EQ(fields.Calls, 70000);
            EXPECT_EQ(fields.Posts, 12);
        }
    }
}

// Security is two bytes at offset 1006 of a record, low byte first. For record 4 that is 3 * 1536
// + 1006 = 5614, where level 20 is stored as 14 00 and level 255 as ff 00.
TEST(MysticWrite, ExactlyTheTwoBytesOfTheCallersRecordChange)
{
    const struct {
        const char* DropFileName;
        std::uint16_t NewLevel;
        std::size_t At;
        const char* Text;
    } cases[] = {
        {"DOOR.SYS.record4", 20, 3 * 1536 + 1006, "user file: @U: record 4 \"Echo Five\": Security 10 -> 20, written"},
        {"DOOR.SYS.record4", 255, 3 * 1536 + 1006,
         "user file: @U: record 4 \"Echo Five\": Security 10 -> 255, written"},
        {"DOOR.SYS", 30, 1006, "user file: @U: record 1 \"Probe Tester\": Security 255 -> 30, written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        DataDir data;
        DropFile drop(c.DropFileName);
        HostWrite planned = PlanHostLevel(HostKind::Mystic, data.Dir.Path, drop.Caller(), c.NewLevel);
        // Written is here the outcome that the plan foresees. If the plan itself changed the file,
        // the write after it would no longer find the Security that DOOR.SYS gives.
        EXPECT_EQ(planned.Outcome, HostWriteOutcome::Written) << planned.Text;
        HostWrite written = WriteHostLevel(HostKind::Mystic, data.Dir.Path, drop.Caller(), c.NewLevel);
        std::string text = c.Text;
        // The scratch folder is known only at run time, so the table has @U in its place. A text
        // without that mark would make replace throw.
        text.replace(text.find("@U"), 2, data.Dir / "users.dat");
        EXPECT_EQ(written.Outcome, HostWriteOutcome::Written);
        EXPECT_EQ(written.Text, text);
        // Starts from the original image and changes the two bytes by hand, so a stray change
        // anywhere else in the file shows up as well.
        std::string expected = data.Users;
        expected[c.At] = static_cast<char>(c.NewLevel & 0xFF);
        expected[c.At + 1] = static_cast<char>(c.NewLevel >> 8);
        // Compared inside EXPECT_TRUE so that a failure prints this short message and not two
        // binary images of 7680 bytes.
        EXPECT_TRUE(data.UsersNow() == expected) << "two bytes and nothing else";
    }
}

TEST(MysticWrite, TheDryRunNamesTheRecordAndTheBytes)
{
    DataDir data;
    DropFile echo("DOOR.SYS.record4");
    HostWrite planned = PlanHostLevel(HostKind::Mystic, data.Dir.Path, echo.Caller(), 20);
    // The text gives the offsets in the file and the bytes before and after in hex: 10 is 0a 00
    // and 20 is 14 00, at 5614 and 5615.
    EXPECT_EQ(planned.Text, data.Dir / "users.dat" +
                                ": record 4 \"Echo Five\", Security 10 -> 20 (bytes 5614-5615: 0a 00 -> 14 00), "
                                "written once the display file is open");
    EXPECT_TRUE(data.UsersNow() == data.Users);
}

// What a refusal is made of: the caller as DOOR.SYS gives them, the file as
// it stands, the level asked for.
struct Refusal {
    const char* Claim;
    const char* Number;
    const char* Handle;
    const char* RealName;
    // The level that DOOR.SYS gives, which must equal the record's Security before NewLevel is
    // considered.
    std::uint16_t Level;
    std::uint16_t NewLevel;
    HostWriteOutcome Outcome;
    const char* Text;  // after "@U: nothing written: "
};

// Each row departs from a caller who could be written in one main point, and the text shows which
// check answered. Record 5 asked for as Echo Five is refused as locked out and not for its handle,
// so the record's marks are looked at before the names. The last row is no refusal: the level is
// held already, and the outcome is Unchanged.
TEST(MysticWrite, EveryRefusalChangesNothingAndSaysWhy)
{
    using O = HostWriteOutcome;
    // Level 256 no longer fits the host's range, and 40000 would not fit a signed 16-bit field
    // either. Level 15 is within 1-255 but has no minutes in security.dat, so the range alone does
    // not decide.
    const Refusal cases[] = {
        {"a deleted record", "3", "Delta Four", "Delta Four", 10, 20, O::Refused,
         "record 3 \"Delta Four\" is marked deleted"},
        {"a locked-out record", "5", "Fox Six", "Fox Six", 20, 30, O::Refused, "record 5 \"Fox Six\" is locked out"},
        {"line 26 read as the permanent number", "5", "Echo Five", "Echo Five", 10, 20, O::Refused,
         "record 5 \"Fox Six\" is locked out"},
        {"another caller's record", "2", "Echo Five", "Echo Five", 10, 20, O::Refused,
         "record 2 \"Charlie Three\" is not the caller: DOOR.SYS line 36 gives the handle \"Echo Five\""},
        {"the real name differs", "4", "Echo Five", "Echo 5", 10, 20, O::Refused,
         "record 4 \"Echo Five\" holds the real name \"Echo Five\", DOOR.SYS line 10 gives \"Echo 5\""},
        {"the Security differs", "4", "Echo Five", "Echo Five", 20, 30, O::Refused,
         "record 4 \"Echo Five\" holds Security 10, DOOR.SYS line 15 gives 20"},
        {"a record number past the end", "6", "Echo Five", "Echo Five", 10, 20, O::Refused,
         "record 6 is past the end: the file holds 5 records"},
        {"record 0", "0", "Echo Five", "Echo Five", 10, 20, O::Refused,
         "DOOR.SYS line 26 is 0: the host counts records from 1"},
        {"no number", "4a", "Echo Five", "Echo Five", 10, 20, O::Refused,
         "DOOR.SYS line 26 \"4a\" is no record number"},
        {"a level past the host's", "4", "Echo Five", "Echo Five", 10, 256, O::Refused,
         "record 4 \"Echo Five\": Security 256 is outside the host's levels 1-255"},
        {"a level past the SmallInt", "4", "Echo Five", "Echo Five", 10, 40000, O::Refused,
         "record 4 \"Echo Five\": Security 40000 is outside the host's levels 1-255"},
        {"a level the host does not define", "4", "Echo Five", "Echo Five", 10, 15, O::Refused,
         "record 4 \"Echo Five\": security.dat gives level 15 no minutes a day: the caller would have no time left "
         "at the next logon"},
        {"the level it holds", "4", "Echo Five", "Echo Five", 10, 10, O::Unchanged,
         "record 4 \"Echo Five\" holds Security 10 already"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.Claim);
        // Made anew for each row, so a row that did write could not change what the next one
        // finds.
        DataDir data;
        HostCaller caller{c.Number, c.Handle, c.RealName, c.Level};
        HostWrite written = WriteHostLevel(HostKind::Mystic, data.Dir.Path, caller, c.NewLevel);
        EXPECT_EQ(written.Outcome, c.Outcome);
        // The slash binds tighter than the plus, so the path is joined first and the texts are
        // added around it.
        EXPECT_EQ(written.Text, "user file: " + data.Dir / "users.dat" + ": nothing written: " + c.Text);
        // Runs on the same folder after the write. That is sound because the write must have left
        // the file alone, and the plan has to reach the same verdict in its own words.
        HostWrite planned = PlanHostLevel(HostKind::Mystic, data.Dir.Path, caller, c.NewLevel);
        EXPECT_EQ(planned.Outcome, c.Outcome);
        EXPECT_EQ(planned.Text, data.Dir / "users.dat" + ": nothing would be written: " + c.Text);
        EXPECT_TRUE(data.UsersNow() == data.Users) << "nothing written";
    }
}

TEST(MysticWrite, ABadFileIsLeftAsItIs)
{
    DropFile echo("DOOR.SYS.record4");
    const struct {
        const char* Claim;
        // Either edits the image, which the loop then writes to disk, or changes the folder
        // directly and leaves the image as it is. A plain function pointer, so the lambdas can
        // capture nothing.
        void (*Spoil)(const std::string& dir, std::string& users);
        HostWriteOutcome Outcome;
        const char* Text;  // @U for users.dat, @D for the folder
    } cases[] = {
        {"a truncated users.dat", [](const std::string&, std::string& users) { users.resize(users.size() - 100); },
         HostWriteOutcome::Refused,
         "user file: @U: nothing written: it holds 7580 bytes: no whole number of records of 1536 bytes"},
        {"1.10's layout",
         [](const std::string&, std::string& users) {
             // Gives record 4 the older layout: the length 9 and the name, ten bytes in all, at
             // offset 8 of the record, and a zero length at 109 where the handle is now kept.
             // Records 1 to 3 stay good, so the refusal has to come from the caller's own record.
             users.replace(3 * 1536 + 8, 10, std::string(1, '\x09') + "Echo Five");
             users[3 * 1536 + 109] = 0;
         },
         HostWriteOutcome::Refused,
         "user file: @U: nothing written: record 4 is not in 1.12's layout: a handle of 0 characters (the handle "
         "\"Echo "
         "Five\" "
         "stands where 1.10 kept it)"},
        {"no security.dat", [](const std::string& dir, std::string&) { unlink((dir + "/security.dat").c_str()); },
         HostWriteOutcome::Refused,
         "user file: @U: nothing written: record 4 \"Echo Five\": the levels cannot be checked: @D/security.dat: error "
         "2"},
        {"a short security.dat",
         [](const std::string& dir, std::string&) { WriteFile(dir + "/security.dat", std::string(160, '\0')); },
         HostWriteOutcome::Refused,
         "user file: @U: nothing written: record 4 \"Echo Five\": the levels cannot be checked: @D/security.dat holds "
         "160 bytes, "
         "not the 255 definitions of 160 bytes of 1.12"},
        {"users.dat read-only", [](const std::string& dir, std::string&) { chmod((dir + "/users.dat").c_str(), 0444); },
         HostWriteOutcome::Failed,
         "user file: @U: cannot open it for reading and writing: error 13 (it is read-only); nothing written"},
        {"users.dat a link",
         [](const std::string& dir, std::string&) {
             // The link's target is a bare name, which is resolved in the link's own folder. A
             // complete user file is thus still reachable through it, and the refusal, ELOOP or
             // error 40, is due to the link alone.
             rename((dir + "/users.dat").c_str(), (dir + "/real.dat").c_str());
             ASSERT_EQ(symlink("real.dat", (dir + "/users.dat").c_str()), 0);
         },
         HostWriteOutcome::Failed,
         "user file: @U: cannot open it for reading and writing: error 40 (it is a symbolic link); nothing written"},
        {"no users.dat", [](const std::string& dir, std::string&) { unlink((dir + "/users.dat").c_str()); },
         HostWriteOutcome::Failed, "user file: @U: cannot open it for reading and writing: error 2; nothing written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        DataDir data;
        std::string users = data.Users;
        c.Spoil(data.Dir.Path, users);
        // Writes only when the image was edited. Otherwise it would bring back the users.dat that
        // one row has just removed.
        if (users != data.Users)
            WriteFile(data.Dir / "users.dat", users);
        // Read after the spoiling, because the spoiled file and not the fixture is what must come
        // through unchanged.
        std::string before = ReadText(data.Dir / "users.dat");
        HostWrite written = WriteHostLevel(HostKind::Mystic, data.Dir.Path, echo.Caller(), 20);
        std::string text = c.Text;
        // Each pass searches from the start again, so the loop ends only because the path put in
        // does not itself contain the mark.
        for (std::size_t at; (at = text.find("@U")) != std::string::npos;)
            text.replace(at, 2, data.Dir / "users.dat");
        for (std::size_t at; (at = text.find("@D")) != std::string::npos;)
            text.replace(at, 2, data.Dir.Path);
        EXPECT_EQ(written.Outcome, c.Outcome);
        EXPECT_EQ(written.Text, text);
        EXPECT_TRUE(ReadText(data.Dir / "users.dat") == before) << "nothing written";
    }
}

TEST(MysticBoardWalk, EveryRecordInOrderAndADamagedOneSkipped)
{
    DataDir data;
    std::string users = data.Users;
    // Offset 109 of the second record is its handle's length, and 40 is over the 30 that the field
    // holds. Record 1 is left good, since a first record that cannot be read keeps the board from
    // opening, as the next test shows.
    users[1 * 1536 + 109] = 40;  // record 2's handle runs past its field
    // Appends zero bytes that are too few for a sixth record, so the walk meets a broken tail of
    // 700 bytes after the five whole ones.
    users.resize(users.size() + 700);
    WriteFile(data.Dir / "users.dat", users);
    std::string file;
    std::string reason;
    BoardReader* board = OpenBoard(HostKind::Mystic, data.Dir.Path, file, reason);
    ASSERT_NE(board, nullptr) << reason;
    EXPECT_EQ(file, data.Dir / "users.dat");
    std::vector<std::string> seen;
    for (;;) {
        BoardUser user;
        // Cleared before each step, so that a text collected below belongs to the record just read
        // and not to an earlier one.
        reason.clear();
        BoardStep step = NextBoardUser(*board, user, reason);
        if (step == BoardStep::End)
            break;
        ASSERT_NE(step, BoardStep::Failed) << reason;
        if (step == BoardStep::Skipped) {
            // Skips go into the same list as the callers, so the final comparison checks their
            // place in the order too.
            seen.push_back("skipped: " + reason);
            continue;
        }
        // Puts the whole caller on one line. The marks are added only when set, so the expected
        // lines also show that no Mystic caller is reported with flags.
        seen.push_back(std::to_string(user.Number) + " " + user.Handle + " / " + user.RealName + " level " +
                       std::to_string(user.Level) + " calls " + std::to_string(user.Calls) + " posts " +
                       std::to_string(user.MsgsPosted) + (user.Deleted ? " deleted" : "") +
                       (user.Inactive ? " inactive" : "") + (user.HasFlags ? " flags" : ""));
    }
    CloseBoard(board);
    const std::vector<std::string> expected = {
        "1 Probe Tester / Probe Tester level 255 calls 4 posts 1",
        "skipped: record 2: a handle of 40 characters, over 30",
        "3 Delta Four / Delta Four level 10 calls 1 posts 0 deleted",
        "4 Echo Five / Echo Five level 10 calls 2 posts 0",
        "5 Fox Six / Fox Six level 20 calls 7 posts 3 inactive",
        "skipped: record 6 ends after 700 of its 1536 bytes",
    };
    EXPECT_EQ(seen, expected);
}

TEST(MysticBoardWalk, AFileInAnotherLayoutIsNotOpened)
{
    DataDir data;
    std::string old = data.Users;
    // The length byte 12 and the 12 letters replace 13 bytes, so the file keeps its size and
    // nothing behind them moves.
    old.replace(8, 13, std::string(1, '\x0c') + "Probe Tester");
    // Gives the handle's present place a length of 127. With a name that reads well at offset 8
    // the reason can point to the older layout, and because this is record 1 the whole file is
    // refused.
    old[109] = '\x7f';
    WriteFile(data.Dir / "users.dat", old);
    std::string file;
    std::string reason;
    EXPECT_EQ(OpenBoard(HostKind::Mystic, data.Dir.Path, file, reason), nullptr);
    EXPECT_EQ(reason, data.Dir / "users.dat" +
                          ": record 1 is not in 1.12's layout: a handle of 127 characters, over 30 (the handle \"Probe "
                          "Tester\" stands where 1.10 kept it)");
}

TEST(MysticLevels, TheDefinedLevelsAreTheOnesWithMinutes)
{
    TempDir dir;
    // Only the listed levels get minutes; the table still has a definition for each of the others.
    WriteFile(dir / "security.dat", mysticboard::SecurityDat({1, 10, 20, 255}));
    MysticLevelSet levels;
    std::string reason;
    ASSERT_TRUE(ReadMysticLevels(dir.Path, levels, reason)) << reason;
    std::vector<int> defined;
    // Starts at 0 and runs past 255, so it also shows that Has answers no for a level outside the
    // table's 255 definitions.
    for (int level = 0; level < 300; ++level)
        if (levels.Has(static_cast<std::uint16_t>(level)))
            defined.push_back(level);
    EXPECT_EQ(defined, (std::vector<int>{1, 10, 20, 255}));
}

}  // namespace
