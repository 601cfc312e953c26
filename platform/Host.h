#pragma once
// What the environment says of the host that runs the program.

#include <cstdint>
#include <string>
#include <string_view>

// The hosts whose user bases the program knows (hosts/Hosts.h).
enum class HostKind : std::uint8_t { Synchronet, Wwiv, Enigma, Mystic };

// The value of the environment variable named, as set; empty when it is
// unset or empty.
std::string HostSetting(std::string_view variable);
