/*
 * Keeps the test's time in one variable beside a list of timed actions, and answers the driver's
 * polls and sleeps from them. A wait moves the clock straight to its own end or to the next event,
 * whichever is nearer, then runs what is due, so no real time is spent.
 */
#include "tests/linux/FakeTime.h"

#include "platform/linux/files/Time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

struct Event {
    long AtUs;
    std::function<void()> Act;
};

long Now = 0;
std::vector<Event> Events;

// A run that waits for more than a day of its clock waits for ever.
constexpr long Forever = 86400L * 1000000L;

void RunDue()
{
    for (;;) {
        auto due = std::find_if(Events.begin(), Events.end(), [](const Event& e) { return e.AtUs <= Now; });
        if (due == Events.end())
            return;
        // Taken out of the list before it runs: an action may set new events, which would
        // invalidate the iterator.
        std::function<void()> act = std::move(due->Act);
        Events.erase(due);
        act();
    }
}

long NextEvent()
{
    long next = Forever;
    for (const Event& e : Events)
        next = std::min(next, e.AtUs);
    return next;
}

void MoveTo(long us)
{
    if (us >= Forever) {
        std::fprintf(stderr, "the driver waits for ever on the test's clock\n");
        std::abort();
    }
    Now = us;
    RunDue();
}

}  // namespace

void FakeTimeReset()
{
    Now = 0;
    Events.clear();
}

long FakeNowUs()
{
    return Now;
}

void FakeTimeAt(long atUs, std::function<void()> act)
{
    Events.push_back({atUs, std::move(act)});
}

void FakeTimeJump(long us)
{
    // Runs nothing itself; events jumped over are run by the next poll or clock move.
    Now += us;
}

long TimeNowUs()
{
    return Now;
}

int TimePoll(pollfd* fds, nfds_t count, long timeoutUs)
{
    RunDue();
    int ready = poll(fds, count, 0);
    if (ready != 0 || timeoutUs == 0)
        return ready;
    const long end = timeoutUs < 0 ? Forever : Now + timeoutUs;
    // Stops at an event even if it readies nothing, so 0 can come back before the timeout is up.
    MoveTo(std::min(end, NextEvent()));
    return poll(fds, count, 0);
}

void TimeSleepUs(long us)
{
    const long end = Now + us;
    while (Now < end)
        MoveTo(std::min(end, NextEvent()));
}
