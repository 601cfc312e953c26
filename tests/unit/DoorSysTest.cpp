#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "records/Choice.h"
#include "records/DoorSys.h"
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
    std::string flagLine = std::string("A") + std::string(16, ' ') + "R" + std::string(7, ' ') + "Z";
    want.replace(want.find("70000"), 5, "15");
    want.replace(want.find("                        YZ"), 26, flagLine);
    EXPECT_EQ(std::string(out.begin(), out.end()), want);
}

TEST(RecordChoice, EitherFileAloneOrBothByTheirAgesOrTheOneNamed)
{
    constexpr std::int64_t S = 1'000'000'000;
    using C = Candidate;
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
        lookup.Named = RecordNamed(c.Named, lookup.NamedChoice);
        EXPECT_EQ(ChooseRecord(lookup).Choice, c.Choice);
    }
}

}  // namespace
