#pragma once
// The fake platform for unit tests: a driver that records every call and
// answers from a script, a console that records lines, a clock that counts
// pauses and never sleeps, and an exit that ends the (death-test) process.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct FakeArrival {
    std::uint64_t AtMs;  // fake-clock time from which the byte waits
    std::uint8_t Byte;
};

struct FakeDriver {
    // Script.
    bool TakesPort = true;
    long CarrierDropsAtTransmit = -1;        // the transmit (0-based) from which no carrier is reported
    std::uint64_t CarrierDropsAtMs = ~0ull;  // transmit and status report no carrier from this time
    std::deque<FakeArrival> Incoming;        // bytes from the caller
    std::deque<std::uint64_t> LocalKeys;     // local keys; a key stays until the test removes it
    // What FossilQuietRoom answers. At 1 the link takes the single-byte
    // path; above it, the block calls are recorded as "TransmitBlock 0 n"
    // and "LocalWriteBlock n" and act as n single calls would.
    std::size_t QuietRoom = 1;

    // Record.
    std::vector<std::string> Calls;  // "Init 0", "PurgeInput 0", "Transmit 0 65", "LocalWrite 65",
                                     // "Idle 0 100", "Pause 2000", ...
    std::string Line;                // every byte handed to transmit
    std::string Screen;              // every byte written to the local screen
    std::vector<std::string> Console;
    bool LogOn = false;                 // the operator log is set
    std::vector<std::string> Log;       // its lines, without the time
    std::vector<std::uint32_t> Pauses;  // ClockPause calls, in ms
    std::uint64_t NowMs = 0;
    long Transmits = 0;
    // FossilTextEnd calls: counted, not recorded, so that the calls of a
    // text are the same with or without them.
    long TextEnds = 0;
};

extern FakeDriver Fake;

// A fresh fake and a fresh RunState.
void ResetFake();
// The calls recorded, without the transmit and local-write calls, single or
// block.
std::vector<std::string> ControlCalls();
