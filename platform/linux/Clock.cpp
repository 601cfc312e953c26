#include "platform/Clock.h"

#include <cerrno>
#include <ctime>

#include "platform/linux/Internal.h"

void ClockPause(std::uint32_t ms)
{
    // The caller must see what came before the pause.
    FossilFlushAll(static_cast<int>(ms));
    timespec rest = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}
