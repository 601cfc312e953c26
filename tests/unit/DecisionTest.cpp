/*
 * Checks how a caller's calls and messages are weighed against a required ratio, which display
 * file belongs to the outcome, and what the decision then does to the caller and the screen. The
 * first two tests pass arguments straight to ClassifyRatio and DisplayFileName; the others run
 * DecideRatio, which takes its input from the shared State and leaves its effects in State.User
 * and Fake. Order matters there: SetUp prepares the shared objects, Levels or Masks picks the
 * action, Caller sets the figures, and only then does the decision run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "base/RunState.h"
#include "run/End.h"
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
    // With no default label above, a compiler that warns about unhandled enumerators can point at
    // a class added later.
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
    // Ratios -1 and 0 decide the class whatever the counts. Otherwise a row is bad when the calls
    // exceed ratio times messages, with zero messages taken as one: 25 is more than 10 x 2 = 20.
    // The extreme rows need products wider than 16 bits: 32767 x 2 = 65534 is one short of 65535
    // calls, while 32767 x 3 = 98301 covers them.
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
        ResetFake();
        State.FilesPath = Dir.Path + "/";
        // The brackets mark both ends, so a screen equal to "<Exempt.ans>" shows that one file was
        // played from first byte to last.
        for (const char* name : {"Special.ans", "Special.ASC", "Exempt.ans", "Exempt.ASC", "RatioBad.ans",
                                 "RatioBad.ASC", "Ratio-Ok.ans", "Ratio-Ok.ASC"})
            WriteFile(Dir / name, std::string("<") + name + ">");
        UserRecord& user = State.User;
        // 20 is neither the ok level 30 nor the bad level 15, and the four flag bytes all differ,
        // so a write to the wrong set shows as well.
        user.SecLevel = 20;
        user.Flags[0] = 0x11;
        user.Flags[1] = 0x22;
        user.Flags[2] = 0x33;
        user.Flags[3] = 0x44;
    }

    // The numbers and the texts are kept in agreement, but the number is what gets stored: the
    // 65535 test changes OkLevel alone and leaves the text at "30".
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
        // A mask is the letter of a set and eight marks, X to set and - to clear, so 0x11 in set A
        // becomes 0xFF and 0x22 in set B becomes 0x00.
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

// One caller against one action: the level action sets the level and
// leaves the flags; the mask action fills set A (ok) or empties set B (bad)
// and leaves the level. Either way the class file is played.
enum class Action { Level, Mask };

// The first five fields are input and the last four the expected result; a value the action must
// leave alone repeats what SetUp stored, such as level 20 in the mask rows.
struct ActionCase {
    Action Kind;
    std::int16_t Ratio;
    std::uint16_t Calls;
    std::uint16_t MsgsPosted;
    bool Ansi;
    std::uint16_t SecLevel;
    std::uint8_t FlagsA;
    std::uint8_t FlagsB;
    const char* Shown;
};

// Special and Exempt take the ok action even with 500 calls to 1 message. With ratio 10 and 2
// messages the limit is 20, so 25 calls take the bad action and 20 calls the ok one.
const ActionCase ActionCases[] = {
    {Action::Level, -1, 500, 1, true, 30, 0x11, 0x22, "<Special.ans>"},
    {Action::Level, -1, 500, 1, false, 30, 0x11, 0x22, "<Special.ASC>"},
    {Action::Level, 0, 500, 1, true, 30, 0x11, 0x22, "<Exempt.ans>"},
    {Action::Level, 0, 500, 1, false, 30, 0x11, 0x22, "<Exempt.ASC>"},
    {Action::Level, 10, 25, 2, true, 15, 0x11, 0x22, "<RatioBad.ans>"},
    {Action::Level, 10, 25, 2, false, 15, 0x11, 0x22, "<RatioBad.ASC>"},
    {Action::Level, 10, 20, 2, true, 30, 0x11, 0x22, "<Ratio-Ok.ans>"},
    {Action::Level, 10, 20, 2, false, 30, 0x11, 0x22, "<Ratio-Ok.ASC>"},
    {Action::Level, 10, 0, 0, false, 30, 0x11, 0x22, "<Ratio-Ok.ASC>"},
    {Action::Mask, -1, 500, 1, true, 20, 0xFF, 0x22, "<Special.ans>"},
    {Action::Mask, -1, 500, 1, false, 20, 0xFF, 0x22, "<Special.ASC>"},
    {Action::Mask, 0, 500, 1, true, 20, 0xFF, 0x22, "<Exempt.ans>"},
    {Action::Mask, 0, 500, 1, false, 20, 0xFF, 0x22, "<Exempt.ASC>"},
    {Action::Mask, 10, 25, 2, true, 20, 0x11, 0x00, "<RatioBad.ans>"},
    {Action::Mask, 10, 25, 2, false, 20, 0x11, 0x00, "<RatioBad.ASC>"},
    {Action::Mask, 10, 20, 2, true, 20, 0xFF, 0x22, "<Ratio-Ok.ans>"},
    {Action::Mask, 10, 20, 2, false, 20, 0xFF, 0x22, "<Ratio-Ok.ASC>"},
    {Action::Mask, 10, 0, 0, false, 20, 0xFF, 0x22, "<Ratio-Ok.ASC>"},
};

void PrintTo(const ActionCase& c, std::ostream* out)
{
    *out << (c.Kind == Action::Level ? "level" : "mask") << " action, ratio " << c.Ratio << ", " << c.Calls
         << " calls, " << c.MsgsPosted << " messages, " << (c.Ansi ? "ansi" : "plain");
}

class ActionTest : public DecideRatioTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ActionTest, SetsWhatItChangesLeavesTheRestAndPlaysTheClassFile)
{
    const ActionCase& c = GetParam();
    if (c.Kind == Action::Level)
        Levels();
    else
        Masks();
    Caller(c.Ratio, c.Calls, c.MsgsPosted, c.Ansi);

    // This either returns, as it must for these rows, or ends the process, as the EXPECT_EXIT
    // tests below show.
    EndIfStopped(DecideRatio());

    const UserRecord& user = State.User;
    EXPECT_EQ(user.SecLevel, c.SecLevel);
    EXPECT_EQ(user.Flags[0], c.FlagsA);
    EXPECT_EQ(user.Flags[1], c.FlagsB);
    EXPECT_EQ(user.Flags[2], 0x33);
    EXPECT_EQ(user.Flags[3], 0x44);
    EXPECT_EQ(user.Calls, c.Calls);
    EXPECT_EQ(user.MsgsPosted, c.MsgsPosted);
    EXPECT_EQ(Fake.Screen, c.Shown);
    EXPECT_TRUE(Fake.Console.empty());
}

// "Level_RatioBad_ans_4": the action, the file shown and the row.
std::string ActionCaseName(const ::testing::TestParamInfo<ActionCase>& row)
{
    // Cutting the first and last character drops the brackets. The dot and hyphen must go too,
    // because GoogleTest accepts only letters, digits and underscores in a parameter name.
    const std::string shown(row.param.Shown);
    std::string name = (row.param.Kind == Action::Level ? "Level_" : "Mask_") + shown.substr(1, shown.size() - 2);
    for (char& ch : name)
        if (ch == '.' || ch == '-')
            ch = '_';
    // The index keeps names unique: rows 7 and 8 both show Ratio-Ok.ASC for the level action.
    return name + "_" + std::to_string(row.index);
}

INSTANTIATE_TEST_SUITE_P(EveryClass, ActionTest, ::testing::ValuesIn(ActionCases), ActionCaseName);

TEST_F(DecideRatioTest, LevelOf65535IsStoredUnchanged)
{
    Levels();
    State.Entry.OkLevel = 65535;
    // Ratio 0 makes the caller Exempt, which applies OkLevel.
    Caller(0, 1, 1, false);
    EndIfStopped(DecideRatio());
    EXPECT_EQ(State.User.SecLevel, 65535);
}

TEST_F(DecideRatioTest, FileNameIsFoundInAnyCaseWhenTheExactOneIsMissing)
{
    // RatioBad.ASC is still there, so falling back to the plain file would show its own text
    // instead of "<upper>".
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
    // 25 calls are over the limit of 20, so the bad mask is the one applied. This ending exits
    // with 0, where a missing class file exits with 1.
    Caller(10, 25, 2, false);
    EXPECT_EXIT(EndIfStopped(DecideRatio()), testing::ExitedWithCode(0),
                ExactLines({" Command Line Error - Program Terminating!"}));
}

}  // namespace
