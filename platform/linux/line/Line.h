#pragma once
// The caller's line: its record and how each kind of line (a device,
// standard input and output, a socket, none) is opened, read, written,
// purged and closed (LineKinds.cpp). Nothing here waits.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "platform/linux/files/LineSetting.h"
#include "platform/linux/line/Telnet.h"

// A terminal line is looked at once per 4 KiB shown and written in blocks of
// 16 KiB: a stop key then stops the output within a few kilobytes, and most
// of what is pending can still be purged. A socket cannot purge what the
// kernel holds anyway, so it goes in larger blocks, which costs the kernel
// far less per byte, and is looked at once a block, when the block is
// written: a key seen earlier would only purge more of what the driver holds,
// and each look (a receive that finds nothing and a query of the send queue,
// and of the client's window on TCP) costs about half a microsecond, twice
// that on TCP.
constexpr std::size_t TerminalLook = 4096;
constexpr std::size_t TerminalBlock = 16384;
constexpr std::size_t SocketBlock = 65536;
constexpr std::size_t SocketLook = SocketBlock;
// How far beyond its limit the output may go for a key that waits to be
// seen, kept free at the end of the buffer.
constexpr std::size_t KeyRoom = 64;
constexpr std::size_t OutCapacity = 2 * SocketBlock + KeyRoom;
constexpr std::size_t InCapacity = 4096;
struct Line;

// The measure of a line whose pace follows its caller: what had left the
// door's queue for the caller at the start of this window and of the one
// before.
struct Pacing {
    long WindowStartUs = 0;
    std::uint64_t WindowLeft = 0;
    std::uint64_t PreviousLeft = 0;
    long StepUs = 0;                     // the next step of a wait for the kernel to take more
    std::uint64_t DeliveredAtEmpty = 0;  // what the line had taken when the kernel last held nothing
};

// The bounds of a measured pace: never below 4 KiB, what left the queue
// over the last half second, and at the top, beyond any socket's kernel
// buffer, no bound.
constexpr std::size_t PaceMin = 4096;
constexpr std::size_t PaceMax = 64u << 20;
constexpr std::size_t PaceFree = 16u << 20;
constexpr long PaceWindowUs = 250000;

// How one kind of line is handled. Each kind has one table of these.
struct LineOps {
    const char* Name;  // "device", "stdio", "socket", "none"
    std::size_t LookEvery;
    std::size_t WriteAt;  // the block in which output is written
    std::size_t Limit;    // how much output may wait in the driver
    // A look that waits for nothing can do without a poll: the calls that
    // do not wait tell as much, at a fraction of the cost.
    bool QuickLook;
    // The kernel's queue for the caller cannot be purged, so it is kept to
    // the caller's measured pace.
    bool Paced;
    ssize_t (*Receive)(Line& line, std::uint8_t* into, std::size_t size);
    ssize_t (*Send)(Line& line, const std::uint8_t* data, std::size_t size);
    // Drops what the kernel holds of the caller's input, or of our output.
    void (*DropInput)(Line& line);
    void (*DropOutput)(Line& line);
    // The carrier as the line itself reports it, beyond reads and writes.
    bool (*CarrierHolds)(const Line& line);
};

struct Line {
    bool Taken = false;
    const LineOps* Ops = nullptr;
    LineSetting Setting;
    int InFd = -1;
    int OutFd = -1;
    bool OutSocket = false;  // written with send(), which never waits
    bool Carrier = false;
    bool ModemLines = false;  // a serial tty whose DCD tells the carrier: decided at open
    bool Terminal = false;    // a tty that we put in raw mode
    int TerminalFd = -1;      // which descriptor it is
    bool Telnet = false;      // the caller's own telnet connection: commands are not keys
    bool Utf8 = false;        // the code page goes out as UTF-8
    bool Owned = false;       // a socket that we connected ourselves, and close at the end
    bool Tcp = false;         // a TCP connection, whose client tells the room in its buffer
    TelnetDecoder Decoder;
    bool WasConnected = false;  // the line had a carrier when it was opened
    std::uint8_t Out[OutCapacity];
    std::size_t OutLength = 0;
    std::uint64_t Delivered = 0;  // bytes that the line has taken from us in all
    // How much output may wait in the driver. Lines are paced: what waits
    // here and in the kernel stays within a fraction of a second of the
    // line's time, so that the output goes on while the caller can still
    // stop it. A serial line's time is its speed; any other line's is the
    // rate at which its caller has been taking the output.
    std::size_t Limit = 2 * TerminalBlock;
    std::size_t WriteAt = TerminalBlock;
    std::size_t LookEvery = TerminalLook;
    std::size_t PaceBytes = 0;  // what may wait in the kernel and here; 0: not paced
    bool Measured = false;      // PaceBytes follows the caller's measured rate
    Pacing Pace;
    std::uint8_t In[InCapacity];
    std::size_t InPos = 0;
    std::size_t InLength = 0;
};

// The line kinds (LineKinds.cpp).
bool LineOpen(Line& line, std::uint8_t port);
void LoseCarrier(Line& line);
void ReadInput(Line& line);
void WriteOutput(Line& line);
// The carrier as a line's modem lines tell it: DCD present or absent, or
// unavailable when the lines cannot be asked.
enum class CarrierState : std::uint8_t { Present, Absent, Unavailable };
CarrierState ModemCarrier(int fd);
// Reads off what the line's input holds now, without keeping it and
// without waiting.
void DrainInput(Line& line);
// At the end of the run a socket that we connected ourselves is shut down
// and closed without a reset: LineShutDown ends our output, and is true when
// what the other end still sends is to be read off (ReadUntilEnd) before
// LineClose closes it. Other lines stay open for the host.
bool LineShutDown(Line& line);
void LineClose(Line& line);
