#pragma once
// The modules of the driver's stand-in: the line of each port, the local
// screen and the local keyboard, held in one record that the driver's entry
// points own (Fossil.cpp) and hand on. Calls run one way: the entry points
// call the waiting loop (Wait.cpp), which alone waits and calls the line
// kinds (LineKinds.cpp, which alone knows how each kind of line is read,
// written, purged and closed), the screen (Screen.cpp) and the keyboard
// (Keyboard.cpp); none of these calls back.

#include <cstddef>
#include <cstdint>

#include "platform/linux/line/Line.h"
#include "platform/linux/screen/Screen.h"

// The rules of the driver that are measured in time. A test may set them;
// the program keeps them as they are.
struct Rules {
    // A line that takes no byte of waiting output for this long is given up
    // on, as after a hang-up: a caller who stops reading cannot hold the run,
    // and the record, for ever. It is the key wait's own limit.
    long StallMs = 60000;
};

// The driver's state: one record, owned by the driver's entry points
// (Fossil.cpp), which hand each module what it needs of it.
struct Driver {
    Line Lines[4];
    Screen LocalScreen;
    Keyboard LocalKeyboard;
    int ActivePort = -1;                   // the port that the screen's blocks service
    std::size_t LookEvery = TerminalLook;  // bytes shown between two looks at the active line
    bool InputLooked = false;  // the program has peeked at the line or the keyboard since the last wait for room
    long LastLookUs = 0;       // when the line was last looked at
    Rules Limits;
};

// The record, for the driver's own tests.
Driver& DriverRecord();
// Forgets every line, the screen and the keyboard, as at the start of a run;
// closes none of the host's descriptors. For the driver's own tests.
void DriverForget();

// The one loop that waits (Wait.cpp). Service is one look at the line and
// the keyboard: input read, output written as far as the line takes it,
// hang-ups noted; it waits up to timeoutMs for something to happen (0: not
// at all, -1: as long as it takes). False, at once, when there is nothing
// to watch.
bool Service(Driver& d, Line& line, int timeoutMs, std::size_t minOut = 1);
// Service with a wait in microseconds, for the short steps of a paced line.
bool ServiceUs(Driver& d, Line& line, long timeoutUs, std::size_t minOut = 1);
// Once the pace holds output back: one step of the wait for the kernel to
// take more, up to limitUs.
void PaceWait(Driver& d, Line& line, long limitUs);
void FlushLine(Driver& d, Line& line, int timeoutMs);
// The operator's side (the local screen, the console) may hold the run while
// the caller is on, as a screen that cannot keep up does. Once the caller is
// gone it gets this long in all, and is then given up: the host may end us
// soon after a hang-up, and the record must be written before.
constexpr long LocalAfterCallerUs = 1000000;
enum class LocalWait : std::uint8_t { Ready, NotYet, GivenUp };
// One step of a wait until fd, of the screen or the console, takes more; the
// line's output goes on meanwhile. Input is left for the next look.
LocalWait WaitForLocal(Driver& d, int fd);
// Writes all of data to fd, the console's, waiting as the screen does; once
// the screen is given up, what does not go at once is dropped. 0, or the
// errno of a failed write.
int WriteLocal(Driver& d, int fd, const std::uint8_t* data, std::size_t size);
// Reads input and drops it until the other end closes, a fault, quietMs
// without a byte, or timeoutMs in all.
void ReadUntilEnd(Line& line, int timeoutMs, int quietMs);
// Milliseconds since a time of the driver's clock (Time.h).
long ElapsedMs(long startUs);
// The time in which the program ran, for the rules measured in seconds: a
// stopped door is not a stalled caller. A wait during which the process was
// stopped (SIGSTOP, a debugger; the SIGCONT after it tells) counts no more
// than it asked for, however short the stop. A wait that took far longer
// than it asked for was spent stopped too (a suspended machine sends no
// SIGCONT): only what it asked for, and a little more, counts.
struct RunTime {
    long LastUs;
    long SpentUs;
    long Continues;  // the SIGCONTs counted when the last wait began
};
constexpr long RunSlackUs = 250000;
RunTime RunTimeStart();
// After a wait that asked for askedUs: the time it took counts, up to that,
// and RunSlackUs more unless the process was stopped meanwhile.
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
bool LookIsDue(const Driver& d);
void LookAtKeyboard(Keyboard& keyboard);

// The waiting forms (Wait.cpp). WriteScreen gathers and writes; unless
// `all` is false it also waits until the screen has taken everything.
void WriteScreen(Driver& d, bool all = true);
// One step of a wait for the screen to take more; once the caller has been
// gone for LocalAfterCallerUs, the screen is given up for the rest of the run.
void WaitForScreen(Driver& d);
