#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/RunState.h"
#include "ratio/Decision.h"
#include "tests/fakes/FakeDriver.h"
#include "tests/unit/TempDir.h"

namespace {

using testdisk::ExactLines;
using testdisk::TempDir;
using testdisk::WriteFile;

const char* ClassName(RatioClass c)
{
    switch (c) {
    case RatioClass::Special:
        return "Special";
    case RatioClass::Exempt:
        return "Exempt";
    case RatioClass::RatioBad:
        return "RatioBad";
    case RatioClass::RatioOk:
        return "RatioOk";
    }
    return "?";
}

TEST(ClassifyRatioTest, CountsAgainstTheRatioGiveTheClass)
{
    struct Case {
        std::int16_t Ratio;
        std::uint16_t Calls;
        std::uint16_t MsgsPosted;
        RatioClass Expected;
    };
    const RatioClass Bad = RatioClass::RatioBad, Ok = RatioClass::RatioOk;
    const Case cases[] = {
        {10, 25, 2, Bad},
        {10, 20, 2, Ok},  // equality is within the ratio
        {10, 21, 2, Bad},
        {10, 10, 0, Ok},  // no messages counts as one
        {10, 11, 0, Bad},
        {10, 0, 0, Ok},
        {3, 121, 40, Bad},
        {3, 120, 40, Ok},
        {-1, 0, 0, RatioClass::Special},
        {-1, 65535, 0, RatioClass::Special},
        {-1, 1, 65535, RatioClass::Special},
        {0, 0, 0, RatioClass::Exempt},
        {0, 65535, 1, RatioClass::Exempt},
        {-5, 1, 1000, Bad},
        {-2, 0, 0, Bad},
        {-32768, 1, 65535, Bad},
        {32767, 65535, 2, Bad},
        {32767, 65535, 3, Ok},
        {32767, 65535, 65535, Ok},
        {1, 0, 0, Ok},  // no calls and no messages: c = m = 1
        {1, 2, 0, Bad},
        {1, 65535, 65535, Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Ratio " << c.Ratio << " Calls " << c.Calls << " MsgsPosted "
                                        << c.MsgsPosted);
        EXPECT_STREQ(ClassName(ClassifyRatio(c.Ratio, c.Calls, c.MsgsPosted)), ClassName(c.Expected));
    }
}

TEST(DisplayFileNameTest, NamesAreWrittenExactly)
{
    struct Case {
        RatioClass Class;
        bool Ansi;
        const char* Expected;
    };
    const Case cases[] = {
        {RatioClass::Special, true, "Special.ans"},   {RatioClass::Special, false, "Special.ASC"},
        {RatioClass::Exempt, true, "Exempt.ans"},     {RatioClass::Exempt, false, "Exempt.ASC"},
        {RatioClass::RatioBad, true, "RatioBad.ans"}, {RatioClass::RatioBad, false, "RatioBad.ASC"},
        {RatioClass::RatioOk, true, "Ratio-Ok.ans"},  {RatioClass::RatioOk, false, "Ratio-Ok.ASC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ClassName(c.Class) << (c.Ansi ? " ansi" : " plain"));
        EXPECT_EQ(std::string(DisplayFileName(c.Class, c.Ansi)), c.Expected);
    }
}

// The eight display files in a scratch folder, each saying its own name,
// and a caller whose flags and level are set to values that show a change.
class DecideRatioTest : public ::testing::Test {
protected:
    TempDir Dir;

    void SetUp() override
    {
        ASSERT_FALSE(Dir.Path.empty());
        Fresh();
    }

    // A fresh run state over the same files, for each case of a table.
    void Fresh()
    {
        ResetFake();
        State.FilesPath = Dir.Path + "/";
        for (const char* name : {"Special.ans", "Special.ASC", "Exempt.ans", "Exempt.ASC", "RatioBad.ans",
                                 "RatioBad.ASC", "Ratio-Ok.ans", "Ratio-Ok.ASC"})
            WriteFile(Dir / name, std::string("<") + name + ">");
        UserRecord& user = State.User;
        user.SecLevel = 20;
        user.Flags[0] = 0x11;
        user.Flags[1] = 0x22;
        user.Flags[2] = 0x33;
        user.Flags[3] = 0x44;
    }

    static void Levels()
    {
        State.Entry.ActionIsLevel = true;
        State.Entry.OkLevel = 30;
        State.Entry.BadLevel = 15;
        State.Entry.OkAction = MakeText("30");
        State.Entry.BadAction = MakeText("15");
    }

    // The ok mask fills set A, the bad mask empties set B.
    static void Masks()
    {
        State.Entry.ActionIsLevel = false;
        State.Entry.OkAction = MakeText("AXXXXXXXX");
        State.Entry.BadAction = MakeText("B--------");
    }

    static void Caller(std::int16_t ratio, std::uint16_t calls, std::uint16_t msgsPosted, bool ansi)
    {
        State.Entry.Ratio = ratio;
        State.User.Calls = calls;
        State.User.MsgsPosted = msgsPosted;
        State.Link.Ansi = ansi;
    }
};

struct ClassCase {
    std::int16_t Ratio;
    std::uint16_t Calls;
    std::uint16_t MsgsPosted;
    bool Ansi;
    bool Bad;
    const char* Shown;
};

const ClassCase ClassCases[] = {
    {-1, 500, 1, true, false, "<Special.ans>"}, {-1, 500, 1, false, false, "<Special.ASC>"},
    {0, 500, 1, true, false, "<Exempt.ans>"},   {0, 500, 1, false, false, "<Exempt.ASC>"},
    {10, 25, 2, true, true, "<RatioBad.ans>"},  {10, 25, 2, false, true, "<RatioBad.ASC>"},
    {10, 20, 2, true, false, "<Ratio-Ok.ans>"}, {10, 20, 2, false, false, "<Ratio-Ok.ASC>"},
    {10, 0, 0, false, false, "<Ratio-Ok.ASC>"},
};

std::string Describe(const ClassCase& c)
{
    return "Ratio " + std::to_string(c.Ratio) + " Calls " + std::to_string(c.Calls) + " MsgsPosted " +
           std::to_string(c.MsgsPosted) + (c.Ansi ? " ansi" : " plain");
}

TEST_F(DecideRatioTest, LevelActionSetsTheLevelLeavesTheFlagsAndPlaysTheClassFile)
{
    for (const ClassCase& c : ClassCases) {
        SCOPED_TRACE(Describe(c));
        Fresh();
        Levels();
        Caller(c.Ratio, c.Calls, c.MsgsPosted, c.Ansi);

        EndIfStopped(DecideRatio());

        const UserRecord& user = State.User;
        EXPECT_EQ(user.SecLevel, c.Bad ? 15 : 30);
        EXPECT_EQ(user.Flags[0], 0x11);
        EXPECT_EQ(user.Flags[1], 0x22);
        EXPECT_EQ(user.Flags[2], 0x33);
        EXPECT_EQ(user.Flags[3], 0x44);
        EXPECT_EQ(user.Calls, c.Calls);
        EXPECT_EQ(user.MsgsPosted, c.MsgsPosted);
        EXPECT_EQ(Fake.Screen, c.Shown);
        EXPECT_TRUE(Fake.Console.empty());
    }
}

TEST_F(DecideRatioTest, MaskActionChangesOneFlagSetLeavesTheLevelAndPlaysTheClassFile)
{
    for (const ClassCase& c : ClassCases) {
        SCOPED_TRACE(Describe(c));
        Fresh();
        Masks();
        Caller(c.Ratio, c.Calls, c.MsgsPosted, c.Ansi);

        EndIfStopped(DecideRatio());

        const UserRecord& user = State.User;
        EXPECT_EQ(user.SecLevel, 20);
        EXPECT_EQ(user.Flags[0], c.Bad ? 0x11 : 0xFF);
        EXPECT_EQ(user.Flags[1], c.Bad ? 0x00 : 0x22);
        EXPECT_EQ(user.Flags[2], 0x33);
        EXPECT_EQ(user.Flags[3], 0x44);
        EXPECT_EQ(user.Calls, c.Calls);
        EXPECT_EQ(user.MsgsPosted, c.MsgsPosted);
        EXPECT_EQ(Fake.Screen, c.Shown);
    }
}

TEST_F(DecideRatioTest, LevelOf65535IsStoredUnchanged)
{
    Levels();
    State.Entry.OkLevel = 65535;
    Caller(0, 1, 1, false);
    EndIfStopped(DecideRatio());
    EXPECT_EQ(State.User.SecLevel, 65535);
}

TEST_F(DecideRatioTest, FileNameIsFoundInAnyCaseWhenTheExactOneIsMissing)
{
    std::filesystem::remove(Dir / "RatioBad.ans");
    WriteFile(Dir / "RATIOBAD.ANS", "<upper>");
    Levels();
    Caller(10, 25, 2, true);
    EndIfStopped(DecideRatio());
    EXPECT_EQ(Fake.Screen, "<upper>");
}

TEST_F(DecideRatioTest, MissingClassFileEndsTheRunWithoutTryingAnother)
{
    std::filesystem::remove(Dir / "Exempt.ans");
    Levels();
    Caller(0, 5, 5, true);
    EXPECT_EXIT(EndIfStopped(DecideRatio()), testing::ExitedWithCode(1),
                ExactLines({"Unable to locate " + Dir.Path + "/Exempt.ans", "Program abort!"}));
}

TEST_F(DecideRatioTest, MalformedMaskEndsBeforeAnythingIsShown)
{
    Masks();
    State.Entry.BadAction = MakeText("");
    Caller(10, 25, 2, false);
    EXPECT_EXIT(EndIfStopped(DecideRatio()), testing::ExitedWithCode(0),
                ExactLines({" Command Line Error - Program Terminating!"}));
}

}  // namespace
