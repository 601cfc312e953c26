/*
 * Reads the WWIV root from the environment; unset gives an empty string.
 */
#include "platform/Host.h"

#include <cstdlib>

std::string HostWwivRoot()
{
    const char* value = std::getenv("KELBRANT_WWIV");
    return value == nullptr ? std::string() : std::string(value);
}
