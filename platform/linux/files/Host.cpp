/*
 * Reads environment variables, an unset one as empty.
 */
#include "platform/Host.h"

#include <cstdlib>

std::string HostSetting(std::string_view variable)
{
    // A view may lack getenv's terminator.
    const char* value = std::getenv(std::string(variable).c_str());
    return value == nullptr ? std::string() : std::string(value);
}
