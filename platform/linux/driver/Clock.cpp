/*
 * Hands the pause to the driver, which may end it early.
 */
#include "platform/Clock.h"

#include "platform/linux/Internal.h"

void ClockPause(std::uint32_t ms)
{
    FossilPause(ms);
}
