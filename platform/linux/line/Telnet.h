#pragma once
// The telnet protocol on a caller's own connection: commands are not keys,
// and the byte 255 travels doubled.

#include <cstddef>
#include <cstdint>

struct TelnetDecoder {
    enum class Phase : std::uint8_t { Data, AfterCr, Command, Option, Sub, SubCommand };
    Phase At = Phase::Data;
};

// Turns received bytes into the caller's keys: IAC with WILL/WONT/DO/DONT and
// its option, IAC SB ... IAC SE and every other IAC command are dropped, IAC
// IAC is the byte 255, CR NUL is CR. The state carries over between calls.
// out has room for size bytes; returns the number of keys written.
std::size_t TelnetDecode(TelnetDecoder& decoder, const std::uint8_t* in, std::size_t size, std::uint8_t* out);

constexpr std::uint8_t TelnetIac = 255;
