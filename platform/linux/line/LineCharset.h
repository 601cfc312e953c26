#pragma once
// The code page on the caller's line. It goes as it is, unless the port's
// FOSSIL_COMn_CHARSET says "utf8": for a host that hands over a raw socket
// or pipes to callers on UTF-8 terminals, the driver then sends each
// character of the code page as UTF-8. What the caller types is not changed.

#include <cstddef>
#include <cstdint>

// Reads the setting of the port's line into utf8: unset, empty or "cp437" is
// the code page as it is. False for a value that names neither form.
bool LineCharsetOf(std::uint8_t port, bool& utf8);
bool LineCharsetNamed(const char* value, bool& utf8);

// A purge drops what has not gone, but never the rest of a character whose
// first bytes have: of the size bytes still pending, how many at their start
// finish such a character.
std::size_t Utf8Rest(const std::uint8_t* pending, std::size_t size);
