#pragma once
// The caller link: everything meant for the caller goes through here, to the
// caller's line while the caller is reached and always to the local screen.
// Its state is State.Link, which the display player reads as well.

#include <cstddef>
#include <cstdint>

#include "text/ShortText.h"

bool OpenPort(std::uint8_t port, std::uint16_t baud, std::uint8_t attribute);
void SendColoured(std::uint8_t foreground, std::uint8_t background, const ShortText& text);
void SendText(const ShortText& text);
// SendText for a run of any length: the driver sees exactly the calls that
// SendText of the run's pieces would make, one after the other, and a stop
// key ends it where it would end them.
void SendBytes(const std::uint8_t* bytes, std::size_t size);
void WaitForKey(std::uint16_t seconds);
