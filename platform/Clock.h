#pragma once
#include <cstdint>

// A pause of ms milliseconds. Output the driver holds is written out first.
void ClockPause(std::uint32_t ms);
