#include "tests/linux/FakeTime.h"

#include "platform/linux/files/Time.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

struct Event {
    long AtUs;
    std::function<void()> Act;
    bool Signal;  // interrupts a wait, as a caught signal does
};

long Now = 0;
std::vector<Event> Events;

// A run that waits for more than a day of its clock waits for ever.
constexpr long Forever = 86400L * 1000000L;

// True when a signal came among the events that were due.
bool RunDue()
{
    bool signalled = false;
    for (;;) {
        auto due = std::find_if(Events.begin(), Events.end(), [](const Event& e) { return e.AtUs <= Now; });
        if (due == Events.end())
            return signalled;
        std::function<void()> act = std::move(due->Act);
        signalled = signalled || due->Signal;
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

bool MoveTo(long us)
{
    if (us >= Forever) {
        std::fprintf(stderr, "the driver waits for ever on the test's clock\n");
        std::abort();
    }
    Now = us;
    return RunDue();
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
    Events.push_back({atUs, std::move(act), false});
}

void FakeSignalAt(long atUs, std::function<void()> act)
{
    Events.push_back({atUs, std::move(act), true});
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
    // As a real poll, it waits on through events that make nothing ready.
    const long end = timeoutUs < 0 ? Forever : Now + timeoutUs;
    for (;;) {
        const bool signalled = MoveTo(std::min(end, NextEvent()));
        ready = poll(fds, count, 0);
        if (ready == 0 && signalled) {
            errno = EINTR;
            return -1;
        }
        if (ready != 0 || Now >= end)
            return ready;
    }
}

void TimeSleepUs(long us)
{
    const long end = Now + us;
    while (Now < end)
        MoveTo(std::min(end, NextEvent()));
}
