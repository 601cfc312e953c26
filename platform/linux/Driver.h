#pragma once
// What the modules of the driver's stand-in share: the line of each port,
// the local screen and the local keyboard, and the procedures by which they
// serve each other. Only Wait.cpp waits; only LineKinds.cpp knows how each
// kind of line is read, written, purged and closed.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "platform/linux/LineSetting.h"
#include "platform/linux/ScreenFilter.h"
#include "platform/linux/Telnet.h"

// A terminal line is looked at once per 4 KiB shown and written in blocks of
// 16 KiB: a stop key then stops the output within a few kilobytes, and most
// of what is pending can still be purged. A socket cannot purge what the
// kernel holds anyway, so it goes in larger blocks, which costs the kernel
// far less per byte.
constexpr std::size_t TerminalLook = 4096;
constexpr std::size_t TerminalBlock = 16384;
constexpr std::size_t SocketLook = 8192;
constexpr std::size_t SocketBlock = 65536;
constexpr std::size_t ScreenBlock = 16384;                // the local screen is written once this much is gathered
constexpr std::size_t ScreenQueue = 2 * 3 * ScreenBlock;  // two blocks, as UTF-8
// How far beyond its limit the output may go for a key that waits to be
// seen, kept free at the end of the buffer.
constexpr std::size_t KeyRoom = 64;
constexpr std::size_t OutCapacity = 2 * SocketBlock + KeyRoom;
constexpr std::size_t InCapacity = 4096;
// The rules of the driver that are measured in time. A test may set them;
// the program keeps them as they are.
struct Rules {
    // A line that takes no byte of waiting output for this long is given up
    // on, as after a hang-up: a caller who stops reading cannot hold the run,
    // and the record, for ever. It is the key wait's own limit.
    long StallMs = 60000;
};
extern Rules DriverRules;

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
    bool ModemLines = false;  // a serial tty whose DCD tells the carrier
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

struct Screen {
    bool Ready = false;
    bool Enabled = true;  // off when standard output is the caller's line
    ScreenFilter Filter;  // what of the display the screen shows, and whether as UTF-8
    int Fd = 1;
    bool Socket = false;  // written with send(), which never waits
    bool Raw = false;     // a terminal whose output processing we turned off
    std::uint8_t Buffer[ScreenBlock];
    std::size_t Length = 0;
    std::size_t Counted = 0;  // bytes shown since the line was last serviced
    std::uint8_t Queue[ScreenQueue];
    std::size_t QueuePos = 0;
    std::size_t QueueLength = 0;
    long GoneAtUs = 0;  // when a wait first found the caller gone
};

struct Keyboard {
    bool Ready = false;
    int Fd = -1;  // standard input, when it is a terminal of our own
    bool Waiting = false;
};

extern Line Lines[4];
extern Screen LocalScreen;
extern Keyboard LocalKeyboard;
extern int ActivePort;         // the port that the screen's blocks service
extern std::size_t LookEvery;  // bytes shown between two looks at the active line
extern bool InputLooked;       // the program has peeked at the line or the keyboard since the last wait for room

// Forgets every line, the screen and the keyboard, as at the start of a run;
// closes none of the host's descriptors. For the driver's own tests.
void DriverForget();

// The line kinds (LineKinds.cpp).
bool LineOpen(Line& line, std::uint8_t port);
void LoseCarrier(Line& line);
void ReadInput(Line& line);
void WriteOutput(Line& line);
bool ModemCarrier(const Line& line);
// At the end of the run: a socket that we connected ourselves is shut down
// and closed without a reset. Other lines stay open for the host.
void LineClose(Line& line);

// The one loop that waits (Wait.cpp). Service is one look at the line and
// the keyboard: input read, output written as far as the line takes it,
// hang-ups noted; it waits up to timeoutMs for something to happen (0: not
// at all, -1: as long as it takes). False, at once, when there is nothing
// to watch.
bool Service(Line& line, int timeoutMs, std::size_t minOut = 1);
// Service with a wait in microseconds, for the short steps of a paced line.
bool ServiceUs(Line& line, long timeoutUs, std::size_t minOut = 1);
// Once the pace holds output back: one step of the wait for the kernel to
// take more, up to limitUs.
void PaceWait(Line& line, long limitUs);
void FlushLine(Line& line, int timeoutMs);
// The operator's side (the local screen, the console) may hold the run while
// the caller is on, as a screen that cannot keep up does. Once the caller is
// gone it gets this long in all, and is then given up: the host may end us
// soon after a hang-up, and the record must be written before.
constexpr long LocalAfterCallerUs = 1000000;
enum class LocalWait : std::uint8_t { Ready, NotYet, GivenUp };
// One step of a wait until fd, of the screen or the console, takes more; the
// line's output goes on meanwhile. Input is left for the next look.
LocalWait WaitForLocal(int fd);
// Reads off what the line's input holds now, without keeping it.
void DrainInput(Line& line);
// Reads input and drops it until the other end closes, a fault, quietMs
// without a byte, or timeoutMs in all.
void ReadUntilEnd(Line& line, int timeoutMs, int quietMs);
// Milliseconds since a time of the driver's clock (Time.h).
long ElapsedMs(long startUs);
// The time in which the program ran, for the rules measured in seconds. A
// wait that took far longer than it asked for was spent stopped (SIGSTOP, a
// debugger, a suspended machine): a stopped door is not a stalled caller, so
// only what the wait asked for, and a little more, counts.
struct RunTime {
    long LastUs;
    long SpentUs;
};
constexpr long RunSlackUs = 250000;
RunTime RunTimeStart();
// After a wait that asked for askedUs: the time it took counts, up to that
// and RunSlackUs.
void RunTimeStep(RunTime& time, long askedUs);
// A look is due once LookMs have passed since the last one: input and keys
// are then seen within a few milliseconds of their arrival, however little
// is shown, as a driver that reads the line all the time would have them.
constexpr long LookMs = 5;
// A wait for room to write is never one long poll. A pseudo-terminal whose
// reader has stopped can make room as the kernel moves what it holds along,
// without waking a writer that polls for it: only a poll made afresh sees
// the room. Each poll for output then ends within this time.
constexpr int OutputPollMs = 100;
bool LookIsDue();
void LookAtKeyboard();

// The local screen (Screen.cpp).
void SetUpScreen();
void TakeScreenTerminal();
void PushScreen();
void WriteScreen(bool all = true);
// One step of a wait for the screen to take more; once the caller has been
// gone for LocalAfterCallerUs, the screen is given up for the rest of the run.
void WaitForScreen();
void ScreenBlockDone();

// The local keyboard (Keyboard.cpp).
void SetUpKeyboard(const Line& line);
