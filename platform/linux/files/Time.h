#pragma once
// The driver's time, through a seam chosen at link time: the program links
// the system's monotonic clock and poll, the driver's unit tests a clock
// that the test drives, so that rules measured in seconds are tested in
// milliseconds on real descriptors.

#include <poll.h>

// Microseconds of a clock that never goes back.
long TimeNowUs();
// poll(2) with a timeout in microseconds; -1 waits as long as it takes.
int TimePoll(pollfd* fds, nfds_t count, long timeoutUs);
void TimeSleepUs(long us);
