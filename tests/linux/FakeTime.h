// A clock that the test drives, standing in for the driver's (Time.h). A
// poll looks at the real descriptors without waiting; when nothing is ready,
// the clock moves on from event to event that the test set, which may then
// act on the descriptors, until something is ready or the wait is over: a
// caller who reads or types at a given second costs the test no second at
// all.
#pragma once

#include <functional>

// Time 0, nothing set.
void FakeTimeReset();
long FakeNowUs();
// Runs act once, when the clock reaches atUs.
void FakeTimeAt(long atUs, std::function<void()> act);
// The same, for the act of a signal's handler: a wait that it comes in ends
// then, as a poll does with EINTR when nothing else is ready.
void FakeSignalAt(long atUs, std::function<void()> act);
// Time passes outside any wait: the process did not run (a SIGSTOP).
void FakeTimeJump(long us);
