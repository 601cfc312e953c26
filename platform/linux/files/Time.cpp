#include "platform/linux/files/Time.h"

#include <ctime>

long TimeNowUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000L + now.tv_nsec / 1000;
}

int TimePoll(pollfd* fds, nfds_t count, long timeoutUs)
{
    // Whole milliseconds wait in a poll; only the short steps of a paced
    // line need the finer clock.
    if (timeoutUs < 0 || timeoutUs % 1000 == 0)
        return poll(fds, count, timeoutUs < 0 ? -1 : static_cast<int>(timeoutUs / 1000));
    timespec wait = {static_cast<time_t>(timeoutUs / 1000000), (timeoutUs % 1000000) * 1000L};
    return ppoll(fds, count, &wait, nullptr);
}

void TimeSleepUs(long us)
{
    timespec rest = {static_cast<time_t>(us / 1000000), (us % 1000000) * 1000L};
    nanosleep(&rest, nullptr);
}
