#pragma once
// The serial driver that the caller link talks to, one procedure per driver
// function. Ports are the driver's numbers, 0 for the first serial port.
// The program links one implementation: the Linux stand-in, or the test fake.

#include <cstddef>
#include <cstdint>

constexpr std::uint16_t FossilSignature = 0x1954;  // the answer of a driver that took the port
constexpr std::uint16_t FossilNothing = 0xFFFF;    // the answer of a peek that found nothing
constexpr std::uint8_t FossilCarrierBit = 0x80;    // carrier present, in a transmit or status answer

std::uint16_t FossilInit(std::uint8_t port);                     // 04h
void FossilPurgeInput(std::uint8_t port);                        // 0Ah
void FossilPurgeOutput(std::uint8_t port);                       // 09h
std::uint8_t FossilTransmit(std::uint8_t port, std::uint8_t b);  // 01h: the status after the byte
void FossilLocalWrite(std::uint8_t b);                           // 13h: the local screen, ANSI interpreted
std::uint16_t FossilPeek(std::uint8_t port);                     // 0Ch
std::uint8_t FossilReceive(std::uint8_t port);                   // 02h
std::uint16_t FossilKeyPeek();                                   // 0Dh: the key stays waiting
std::uint8_t FossilStatus(std::uint8_t port);                    // 03h

// Block forms for a run of bytes during which the driver does not look at
// the line. FossilQuietRoom tells how many bytes (at least 1) can be sent
// before it next does: the last of them is the one whose echo makes the
// driver look. Within that room, one block call acts as that many single
// calls, and the transmit answers the status after the last byte. The
// question may itself be the moment of a look that is due by time.
std::size_t FossilQuietRoom(std::uint8_t port);
std::uint8_t FossilTransmitBlock(std::uint8_t port, const std::uint8_t* data, std::size_t size);
void FossilLocalWriteBlock(const std::uint8_t* data, std::size_t size);

// The end of a text: the driver hands on what it still holds of it, without
// waiting, instead of keeping it for its next block.
void FossilTextEnd(std::uint8_t port);

// The pause between two polls of a key wait: up to ms milliseconds, ending
// early once a caller byte or a local key waits or the line hangs up.
void FossilIdle(std::uint8_t port, std::uint16_t ms);
