/*
 * Checks how a mask of nine characters turns one of the four flag sets into a new value. The first
 * character, A to D in either case, picks the set; the next eight stand for bits 0 to 7, where X
 * sets the bit, - clears it and ? copies its present state. EvaluateFlagMask reports the set and
 * value and leaves the flags alone, while ApplyFlagMask stores the result in State.User or ends
 * the run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/RunState.h"
#include "run/End.h"
#include "ratio/FlagMask.h"
#include "tests/fakes/FakeDriver.h"
#include "tests/unit/TempDir.h"

namespace {

using testdisk::ExactLines;

// Flag set B holds 83 (bits 0, 1, 4 and 6); the other sets differ from it.
const std::uint8_t Before[4] = {0x0F, 83, 0xA5, 0x33};

TEST(FlagMaskTest, MasksGiveTheNewValueOfTheirSet)
{
    struct Case {
        const char* Mask;
        std::uint8_t Set;
        std::uint8_t Value;
    };
    // In the first case, X gives 1, - gives 0, ? copies the clear bit 2, X gives 8, ? copies the
    // set bit 4 for 16, and ? copies the clear bit 5: 1 + 8 + 16 = 25. The backslash in ?\?- keeps
    // the compiler from reading a trigraph.
    const Case cases[] = {
        {"BX-?X?\?--", 1, 25},  {"b????????", 1, 83},    {"BXXXXXXXX", 1, 255},
        {"B--------", 1, 0},    {"BXXXXXXXX-Z", 1, 255},  // characters after the ninth are ignored
        {"Bxxxxxxxx", 1, 255},  {"bx-?x?\?--", 1, 25},   {"BX-------", 1, 1},
        {"B-------X", 1, 128},  {"B?-------", 1, 1},  // bit 0 of 83 copied
        {"B-?------", 1, 2},    {"B--?-----", 1, 0},     {"B??????\?-", 1, 83},
        {"A????????", 0, 0x0F}, {"aXXXX----", 0, 0x0F},  {"C???\?----", 2, 0x05},
        {"cX-X-X-X-", 2, 0x55}, {"D-------x", 3, 0x80},  {"d????????trailing junk ;!", 3, 0x33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mask);
        std::uint8_t flags[4];
        std::memcpy(flags, Before, 4);
        // No set has the number 9, so a call that left this output unwritten would show.
        std::uint8_t set = 9;
        std::uint8_t value = 0;
        ASSERT_TRUE(EvaluateFlagMask(MakeText(c.Mask), flags, set, value));
        EXPECT_EQ(set, c.Set);
        EXPECT_EQ(value, c.Value);
        EXPECT_EQ(std::memcmp(flags, Before, 4), 0);
    }
}

TEST(FlagMaskTest, MalformedMasksAreRejected)
{
    // A mask fails on a set letter past D, a wrong character in any of the eight places, or fewer
    // than nine characters. A space counts as a wrong character, even as the ninth.
    const char* masks[] = {
        "E--------", "e--------", "BX-?Y????", "B???????Y", "bX-?x?\?-y", "",          " BXXXXXXXX", "1XXXXXXXX",  "B",
        "BXXXXXXX",  "B-------",  "A?",        "BXXXXXXX ", "B+-------",  "B.XXXXXXX", "BXXXX\tXXX", "BX-?X?\?-_",
    };
    for (const char* mask : masks) {
        SCOPED_TRACE(std::string("\"") + mask + "\"");
        std::uint8_t flags[4];
        std::memcpy(flags, Before, 4);
        std::uint8_t set = 0;
        std::uint8_t value = 0;
        EXPECT_FALSE(EvaluateFlagMask(MakeText(mask), flags, set, value));
        EXPECT_EQ(std::memcmp(flags, Before, 4), 0);
    }
}

TEST(FlagMaskTest, ShortMaskIsMalformedWhateverLiesBeyondItsLength)
{
    // A text cut short keeps its old bytes past its length; they are not mask characters.
    for (std::uint8_t length = 0; length < 9; ++length) {
        SCOPED_TRACE(int{length});
        // The nine stored characters form a valid mask, so the rejection can come from Length
        // alone.
        FlagMask mask = MakeText("BXXXXXXXX");
        mask.Length = length;
        std::uint8_t set = 0;
        std::uint8_t value = 0;
        EXPECT_FALSE(EvaluateFlagMask(mask, Before, set, value));
    }
}

TEST(ApplyFlagMaskTest, RewritesOnlyTheNamedSet)
{
    ResetFake();
    UserRecord& user = State.User;
    std::memcpy(user.Flags, Before, 4);
    user.SecLevel = 20;
    user.Calls = 25;
    user.MsgsPosted = 2;
    user.Attribute = 8;

    // This mask turns 83 into 25 in set B. The neighbouring sets and the other user fields were
    // given known values to show a stray write.
    EndIfStopped(ApplyFlagMask(MakeText("BX-?X?\?--")));

    EXPECT_EQ(user.Flags[0], 0x0F);
    EXPECT_EQ(user.Flags[1], 25);
    EXPECT_EQ(user.Flags[2], 0xA5);
    EXPECT_EQ(user.Flags[3], 0x33);
    EXPECT_EQ(user.SecLevel, 20);
    EXPECT_EQ(user.Calls, 25);
    EXPECT_EQ(user.MsgsPosted, 2);
    EXPECT_EQ(user.Attribute, 8);
    EXPECT_TRUE(Fake.Console.empty());
}

TEST(ApplyFlagMaskTest, MalformedMaskEndsTheRunWithExitCode0)
{
    const char* masks[] = {"E--------", "BX-?Y????", "", "BXXXX"};
    for (const char* mask : masks) {
        SCOPED_TRACE(std::string("\"") + mask + "\"");
        ResetFake();
        // A malformed mask still exits with code 0, so a calling script can tell the failure by
        // the message but not by the code.
        EXPECT_EXIT(EndIfStopped(ApplyFlagMask(MakeText(mask))), testing::ExitedWithCode(0),
                    ExactLines({" Command Line Error - Program Terminating!"}));
    }
}

}  // namespace
