/*
 * Empties the fake driver's call log once the port is open, so that only the two sends could add
 * to it.
 */
#include <gtest/gtest.h>

#include "link/Link.h"
#include "driver/RunState.h"
#include "tests/fakes/FakeDriver.h"

TEST(Link, EmptyTextMakesNoDriverCall)
{
    ResetFake();
    ASSERT_TRUE(OpenPort(0, 2400, 8));
    Fake.Calls.clear();
    SendText(ShortText());
    SendColoured(7, 0, ShortText());
    EXPECT_TRUE(Fake.Calls.empty());
}
