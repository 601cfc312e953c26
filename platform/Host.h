#pragma once
// What the environment says of the host that runs the program.

#include <string>

// The root folder of a WWIV board whose user file takes the decided level,
// from KELBRANT_WWIV; empty when it is unset or empty.
std::string HostWwivRoot();
