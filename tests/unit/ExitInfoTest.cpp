/*
 * Checks that a user record of 158 bytes, held at offset 241 of a 476-byte exit record, survives
 * decoding and encoding with its fields at fixed offsets. The first tests work on byte buffers
 * filled by Pattern, so a misplaced byte shows up. The fixture tests go through the disk: they
 * write a record into a scratch folder, call ReadExitInfo, change a field of the shared
 * State.User, call WriteExitInfo and compare the whole file with the original bytes plus the
 * expected change. The last ones run a failing read in a child process and check its exit code and
 * message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "records/ExitInfo.h"
#include "run/End.h"
#include "run/Record.h"
#include "base/RunState.h"
#include "tests/fakes/FakeDriver.h"
#include "tests/unit/TempDir.h"

namespace {

using testdisk::Bytes;
using testdisk::ChangeDir;
using testdisk::ExactLines;
using testdisk::Names;
using testdisk::ReadFile;
using testdisk::TempDir;
using testdisk::WriteFile;

// A record in which every byte differs from its neighbours, so that a byte
// moved, dropped or overwritten shows.
Bytes Pattern(std::size_t size, unsigned seed)
{
    Bytes bytes(size);
    // The step of 37 is odd, so the values repeat only after 256 bytes. With seed 91 the first
    // bytes are 91, 128 and 165.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 37u + seed) & 0xFFu);
    return bytes;
}

// A record made from fields, as the record tool makes one: the bytes at
// their offsets, a name that stops before the attribute, and every field
// decoded back as it went in.
TEST(ExitInfoRecordTest, AMadeRecordHoldsItsFieldsAtTheirOffsets)
{
    // The name has bytes 1 to 118 of the user record, between its length byte at 0 and the
    // attribute at 119. A name of 118 characters therefore fits exactly, and one of 150 loses its
    // last 32.
    const struct {
        std::string Name;
        std::size_t Kept;
    } cases[] = {{"", 0}, {"Alice", 5}, {std::string(118, 'n'), 118}, {std::string(150, 'n'), 118}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.size());
        UserRecord user;
        SetUserName(user, c.Name);
        user.Attribute = 0x08;
        user.Flags[2] = 0xC3;
        user.MsgsPosted = 0x1234;
        user.SecLevel = 0x5678;
        user.Calls = 0x01FF;
        // The filler 0xEE marks what the encoder leaves alone: offset 240 lies just before the
        // user record, and 241 + 158 = 399 just after it.
        Bytes bytes(476, 0xEE);
        // The baud 0x0960 is 2400 and goes to offsets 0 and 1 with its low byte first, as 0x60 and
        // 0x09.
        EncodeExitInfo(0x0960, user, bytes.data());

        EXPECT_EQ(bytes[0], 0x60);
        EXPECT_EQ(bytes[1], 0x09);
        EXPECT_EQ(bytes[241], c.Kept);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 242), c.Kept), c.Name.substr(0, c.Kept));
        EXPECT_EQ(bytes[241 + 119], 0x08);
        EXPECT_EQ(bytes[241 + 122], 0xC3);
        EXPECT_EQ(bytes[241 + 128], 0x34);
        EXPECT_EQ(bytes[241 + 129], 0x12);
        EXPECT_EQ(bytes[241 + 132], 0x78);
        EXPECT_EQ(bytes[241 + 134], 0xFF);
        EXPECT_EQ(bytes[240], 0xEE);  // the bytes outside the two fields stay
        EXPECT_EQ(bytes[241 + 158], 0xEE);

        ExitInfoRecord info;
        UserRecord back;
        DecodeExitInfo(bytes.data(), info, back);
        EXPECT_EQ(info.Baud, 0x0960);
        EXPECT_EQ(std::string(back.Name.View()), c.Name.substr(0, c.Kept));
        EXPECT_EQ(back.Calls, 0x01FF);
        // The raw copy in info.Bytes must hold the complete record, filler included, and not just
        // the decoded fields.
        EXPECT_EQ(std::memcmp(info.Bytes, bytes.data(), 476), 0);
    }
}

TEST(UserRecordTest, DecodesEachFieldAtItsOffsetLittleEndian)
{
    Bytes raw = Pattern(158, 11);
    raw[0] = 5;
    std::memcpy(raw.data() + 1, "Alice", 5);
    // The bytes set from here on differ within each pair, so a decoder that swapped the halves
    // would fail: 0x34 then 0x12 must give 0x1234.
    raw[119] = 0x08;
    raw[120] = 0xA1;
    raw[121] = 0xB2;
    raw[122] = 0xC3;
    raw[123] = 0xD4;
    raw[128] = 0x34;
    raw[129] = 0x12;
    raw[132] = 0x78;
    raw[133] = 0x56;
    raw[134] = 0xFF;
    raw[135] = 0x01;

    UserRecord user;
    DecodeUserRecord(raw.data(), user);

    EXPECT_EQ(std::string(user.Name.View()), "Alice");
    EXPECT_EQ(user.Attribute, 0x08);
    EXPECT_EQ(user.Flags[0], 0xA1);
    EXPECT_EQ(user.Flags[1], 0xB2);
    EXPECT_EQ(user.Flags[2], 0xC3);
    EXPECT_EQ(user.Flags[3], 0xD4);
    EXPECT_EQ(user.MsgsPosted, 0x1234);
    EXPECT_EQ(user.SecLevel, 0x5678);
    EXPECT_EQ(user.Calls, 0x01FF);
}

// The length byte can claim up to 255, but only 157 bytes follow it in the record. Decoding must
// cap the name there, or it would read past the buffer.
TEST(UserRecordTest, NameLengthAbove157UsesTheRecordsLast157Bytes)
{
    struct Case {
        std::uint8_t LengthByte;
        std::size_t Expected;
    };
    // The values 157 and 158 stand on either side of the cap, and both give 157 characters.
    const Case cases[] = {{0, 0}, {1, 1}, {157, 157}, {158, 157}, {200, 157}, {255, 157}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.LengthByte});
        Bytes raw = Pattern(158, 3);
        raw[0] = c.LengthByte;
        UserRecord user;
        DecodeUserRecord(raw.data(), user);
        // The expected name is taken from the raw bytes, so a long name runs on over the
        // attribute, the flags and the counters. Decoding does not stop at the 118 characters that
        // SetUserName keeps.
        const std::string expected(raw.begin() + 1, raw.begin() + 1 + static_cast<long>(c.Expected));
        EXPECT_EQ(std::string(user.Name.View()), expected);
    }
}

TEST(UserRecordTest, EncodeChangesOnlyTheBytesOfTheChangedField)
{
    struct Case {
        const char* Field;
        void (*Change)(UserRecord&);
        std::vector<std::pair<std::size_t, std::uint8_t>> Expected;  // offset, new byte
    };
    // Words are stored low byte first, so a SecLevel of 0xBEEF puts 0xEF at 132 and 0xBE at 133.
    // The case without a change demands an identical record.
    const Case cases[] = {
        {"nothing", [](UserRecord&) {}, {}},
        {"SecLevel", [](UserRecord& u) { u.SecLevel = 0xBEEF; }, {{132, 0xEF}, {133, 0xBE}}},
        {"SecLevel 65535", [](UserRecord& u) { u.SecLevel = 65535; }, {{132, 0xFF}, {133, 0xFF}}},
        {"Calls", [](UserRecord& u) { u.Calls = 0x0102; }, {{134, 0x02}, {135, 0x01}}},
        {"MsgsPosted", [](UserRecord& u) { u.MsgsPosted = 0xA0B0; }, {{128, 0xB0}, {129, 0xA0}}},
        {"Flags A", [](UserRecord& u) { u.Flags[0] = 0x5A; }, {{120, 0x5A}}},
        {"Flags D", [](UserRecord& u) { u.Flags[3] = 0xC3; }, {{123, 0xC3}}},
        {"Attribute", [](UserRecord& u) { u.Attribute = 0x08; }, {{119, 0x08}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Field);
        // Seed 200 makes the length byte 200, above the cap of 157. It still has to come back as
        // 200, so the cap may not be written into the record. The name also overlaps the later
        // fields here, and a changed field must win over the name's old bytes.
        const Bytes original = Pattern(158, 200);
        UserRecord user;
        DecodeUserRecord(original.data(), user);
        c.Change(user);
        Bytes encoded = Pattern(158, 77);  // junk that every byte must overwrite
        EncodeUserRecord(user, encoded.data());

        Bytes expected = original;
        for (const auto& [offset, value] : c.Expected)
            expected[offset] = value;
        // Comparing byte by byte with a trace lets a failure name the offset that went wrong.
        for (std::size_t i = 0; i < 158; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(encoded[i], expected[i]);
        }
    }
}

// A scratch folder made current, a fresh run state, and the record on disk.
class ExitInfoFileTest : public ::testing::Test {
protected:
    TempDir Dir;
    std::unique_ptr<ChangeDir> Inside;

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test writes its files
        // without a scratch folder.
        ASSERT_FALSE(Dir.Path.empty());
        ResetFake();
        // ReadExitInfo and WriteExitInfo take no path and work in the current directory, so the
        // scratch folder has to be current before either is called.
        Inside = std::make_unique<ChangeDir>(Dir.Path);
    }
    // The ChangeDir object goes first, while Dir still exists; Dir lasts until the fixture itself
    // is destroyed.
    void TearDown() override { Inside.reset(); }

    // A record: baud 2400, the name "Bob", level 20, 25 calls, 2 messages.
    static Bytes Record(std::size_t size = 476)
    {
        // The size must be at least 377, because the fields below are set up to offset 376. A
        // shorter file is made by cutting a full record.
        Bytes bytes = Pattern(size, 91);
        bytes[0] = 0x60;
        bytes[1] = 0x09;
        bytes[241] = 3;
        std::memcpy(bytes.data() + 242, "Bob", 3);
        // File offsets are 241 plus the offset in the user record: messages at 241 + 128 = 369,
        // level at 241 + 132 = 373, calls at 241 + 134 = 375.
        bytes[369] = 2;
        bytes[370] = 0;
        bytes[373] = 20;
        bytes[374] = 0;
        bytes[375] = 25;
        bytes[376] = 0;
        return bytes;
    }
};

TEST_F(ExitInfoFileTest, ReadsTheRecordAndWritesBackOnlyTheChangedField)
{
    const Bytes original = Record();
    WriteFile(Dir / "EXITINFO.BBS", original);

    // EndIfStopped ends the process when the result it is given is a stop, so a read that fails
    // here would end the test program and not just this test.
    EndIfStopped(ReadExitInfo());
    EXPECT_EQ(State.ExitInfo.Baud, 2400);
    EXPECT_EQ(std::string(State.User.Name.View()), "Bob");
    EXPECT_EQ(State.User.SecLevel, 20);
    EXPECT_EQ(State.User.Calls, 25);
    EXPECT_EQ(State.User.MsgsPosted, 2);

    // The old level 20 is stored as 0x14 0x00 and the new one as 0x15 0x01, so both bytes of the
    // word must reach the disk.
    State.User.SecLevel = 0x0115;
    EndIfStopped(WriteExitInfo());

    Bytes expected = original;
    expected[373] = 0x15;
    expected[374] = 0x01;
    EXPECT_EQ(ReadFile(Dir / "EXITINFO.BBS"), expected);
}

TEST_F(ExitInfoFileTest, WriteBackKeepsEveryByteAfterTheRecord)
{
    // The file has 900 - 476 = 424 bytes after the record, and a write that cut the file to the
    // record's size would lose them.
    const Bytes original = Record(900);
    WriteFile(Dir / "EXITINFO.BBS", original);

    EndIfStopped(ReadExitInfo());
    State.User.Flags[2] = 0x7E;
    EndIfStopped(WriteExitInfo());

    Bytes expected = original;
    // Flags[2] lies at 241 + 122 = 363.
    expected[363] = 0x7E;
    EXPECT_EQ(ReadFile(Dir / "EXITINFO.BBS"), expected);
}

TEST_F(ExitInfoFileTest, UnchangedRecordIsWrittenBackIdentical)
{
    const Bytes original = Record(477);
    WriteFile(Dir / "EXITINFO.BBS", original);
    EndIfStopped(ReadExitInfo());
    EndIfStopped(WriteExitInfo());
    EXPECT_EQ(ReadFile(Dir / "EXITINFO.BBS"), original);
}

TEST_F(ExitInfoFileTest, WriteBackKeepsThePermissionBitsAndLeavesNoOtherFile)
{
    WriteFile(Dir / "EXITINFO.BBS", Record());
    ASSERT_EQ(chmod((Dir / "EXITINFO.BBS").c_str(), 0640), 0);

    EndIfStopped(ReadExitInfo());
    State.User.SecLevel = 99;
    EndIfStopped(WriteExitInfo());

    struct stat info;
    ASSERT_EQ(stat((Dir / "EXITINFO.BBS").c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permission bits. The listing
    // below then catches a temporary file left in the folder.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(Dir.Path), (std::vector<std::string>{"EXITINFO.BBS"}));
}

TEST_F(ExitInfoFileTest, LowerCaseNameIsFoundAndRewrittenUnderItsOwnName)
{
    const Bytes original = Record();
    WriteFile(Dir / "exitinfo.bbs", original);

    EndIfStopped(ReadExitInfo());
    EXPECT_EQ(State.User.SecLevel, 20);
    State.User.SecLevel = 30;
    EndIfStopped(WriteExitInfo());

    Bytes expected = original;
    expected[373] = 30;
    // Where file names are case-sensitive, writing to the upper-case name would leave a second
    // file, so the listing must show the found name alone.
    EXPECT_EQ(Names(Dir.Path), (std::vector<std::string>{"exitinfo.bbs"}));
    EXPECT_EQ(ReadFile(Dir / "exitinfo.bbs"), expected);
}

TEST_F(ExitInfoFileTest, ShortFileEndsWithRuntimeError100AndStaysAsItWas)
{
    // The size 475 is one byte short of a record, so even the smallest lack must be an error and
    // not a partly filled user.
    const std::size_t sizes[] = {0, 1, 475};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const Bytes original = Record(476);
        const Bytes cut(original.begin(), original.begin() + static_cast<long>(size));
        WriteFile(Dir / "EXITINFO.BBS", cut);

        // The read runs in a child process, so the loop goes on after the exit. The address in the
        // message is matched by its shape, four hex digits on each side of the colon.
        EXPECT_EXIT(EndIfStopped(ReadExitInfo()), testing::ExitedWithCode(100),
                    "^Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n$");
        EXPECT_EQ(ReadFile(Dir / "EXITINFO.BBS"), cut);
    }
}

TEST_F(ExitInfoFileTest, UnopenableRecordReportsNotFoundAndExits1)
{
    const std::string notFound = ExactLines({"EXITINFO.BBS not found in the current directory."});

    EXPECT_EXIT(EndIfStopped(ReadExitInfo()), testing::ExitedWithCode(1), notFound) << "missing";

    // Only in the current folder: a record one level down is not seen.
    ASSERT_EQ(mkdir((Dir / "sub").c_str(), 0755), 0);
    WriteFile(Dir / "sub/EXITINFO.BBS", Record());
    EXPECT_EXIT(EndIfStopped(ReadExitInfo()), testing::ExitedWithCode(1), notFound) << "elsewhere";
    std::filesystem::remove_all(Dir / "sub");

    const Bytes original = Record();
    WriteFile(Dir / "EXITINFO.BBS", original);
    // A record that can be read but not written is refused at the read already, with the same
    // message as a missing one.
    ASSERT_EQ(chmod((Dir / "EXITINFO.BBS").c_str(), 0444), 0);
    EXPECT_EXIT(EndIfStopped(ReadExitInfo()), testing::ExitedWithCode(1), notFound) << "read-only";
    EXPECT_EQ(ReadFile(Dir / "EXITINFO.BBS"), original);
    // The file has to go first, as mkdir fails on a name that is taken.
    std::filesystem::remove(Dir / "EXITINFO.BBS");

    ASSERT_EQ(mkdir((Dir / "EXITINFO.BBS").c_str(), 0755), 0);
    EXPECT_EXIT(EndIfStopped(ReadExitInfo()), testing::ExitedWithCode(1), notFound) << "directory";
}

}  // namespace
