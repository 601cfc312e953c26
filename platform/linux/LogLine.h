#pragma once
// What the serial driver's stand-in tells the operator log about a line that
// it cannot open.

#include <cstdint>

// The detail of the failure (error is an errno value, or 0 for none).
void LogLineError(const char* what, int error);
// The port's line failed: the log gives the reason with the console's line.
void LogLineFailed(std::uint8_t port);
