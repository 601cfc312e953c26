// A clock that the test drives, standing in for the driver's (Time.h). A
// poll looks at the real descriptors without waiting; when nothing is ready,
// the clock moves on to the end of the wait, or to the next event the test
// set, which may then act on the descriptors: a caller who reads or types at
// a given second costs the test no second at all.
#pragma once

#include <functional>

// Time 0, nothing set.
void FakeTimeReset();
long FakeNowUs();
// Runs act once, when the clock reaches atUs.
void FakeTimeAt(long atUs, std::function<void()> act);
// Time passes outside any wait: the process did not run (a SIGSTOP).
void FakeTimeJump(long us);
