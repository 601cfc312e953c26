#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "run/DoorSys.h"
#include "run/Record.h"
#include "tests/unit/TempDir.h"

namespace {

using testdisk::Bytes;

Bytes Fixture(const char* name)
{
    return testdisk::ReadFile(std::string(KELBRANT_HOSTS_DIR) + "/synchronet/" + name);
}

TEST(DoorSysParse, TheHostsFilesDecodeToTheCallersFigures)
{
    for (const char* name : {"DOOR.SYS.52-crlf", "DOOR.SYS.52-lf"}) {
        SCOPED_TRACE(name);
        DoorSysRecord record;
        record.Bytes = Fixture(name);
        ParseDoorSys(record);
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
        EXPECT_TRUE(EncodeDoorSys(record, f.SecLevel, f.Flags) == record.Bytes) << "nothing changed, nothing moves";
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        DoorSysRecord record;
        record.Bytes.assign(c.Text.begin(), c.Text.end());
        ParseDoorSys(record);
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
    record.Bytes.assign(text.begin(), text.end());
    ParseDoorSys(record);
    std::uint8_t flags[4] = {0x01, 0x00, 0x02, 0xFE};  // A, R and Z; set D's bits 2-7 have no letter
    Bytes out = EncodeDoorSys(record, 15, flags);
    std::string want = text;
    std::string flagLine = std::string("A") + std::string(16, ' ') + "R" + std::string(7, ' ') + "Z";
    want.replace(want.find("70000"), 5, "15");
    want.replace(want.find("                        YZ"), 26, flagLine);
    EXPECT_EQ(std::string(out.begin(), out.end()), want);
}

TEST(RecordChoice, EitherRecordAloneOrBothByTheirAges)
{
    const struct {
        const char* Claim;
        bool Exit;
        std::int64_t ExitTime;
        bool Door;
        std::int64_t DoorTime;
        RecordChoice Choice;
    } cases[] = {
        {"neither: EXITINFO.BBS, which then fails as it always did", false, 0, false, 0, RecordChoice::ExitInfo},
        {"EXITINFO.BBS alone", true, 100, false, 0, RecordChoice::ExitInfo},
        {"DOOR.SYS alone", false, 0, true, 100, RecordChoice::DoorSys},
        {"written together", true, 1000, true, 1000, RecordChoice::ExitInfo},
        {"DOOR.SYS a minute later is still together", true, 1000, true, 1060, RecordChoice::ExitInfo},
        {"DOOR.SYS more than a minute later", true, 1000, true, 1061, RecordChoice::DoorSys},
        {"EXITINFO.BBS an hour later", true, 4600, true, 1000, RecordChoice::ExitInfo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        EXPECT_EQ(ChooseRecord(c.Exit, c.ExitTime, c.Door, c.DoorTime).Choice, c.Choice);
    }
}

}  // namespace
