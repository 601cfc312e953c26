/*
 * Answers the driver, clock, console, log and exit calls from the global Fake, which is both
 * script and record. Time moves only when FossilIdle or ClockPause adds to NowMs; that brings
 * scripted bytes and keys into reach and sets off a timed carrier drop. Transmits counts the bytes
 * sent and sets off the other kind of drop. ResetFake clears the script as well, so it must run
 * before a test fills it in.
 */
#include "tests/fakes/FakeDriver.h"

#include <cstdio>
#include <unistd.h>

#include "base/RunState.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Log.h"
#include "platform/Fossil.h"
#include "platform/Process.h"

FakeDriver Fake;

void ResetFake()
{
    Fake = FakeDriver();
    State = RunState();
}

// Matches by prefix, so a new call whose name begins with either word would vanish from the result
// too.
std::vector<std::string> ControlCalls()
{
    std::vector<std::string> calls;
    for (const std::string& call : Fake.Calls)
        if (call.rfind("Transmit", 0) != 0 && call.rfind("LocalWrite", 0) != 0)
            calls.push_back(call);
    return calls;
}

// A negative number means absent: Record("Idle", 0, 100) gives "Idle 0 100", Record("KeyPeek") the
// bare name.
static void Record(const char* name, int a = -1, int b = -1)
{
    char call[64];
    if (b >= 0)
        std::snprintf(call, sizeof call, "%s %d %d", name, a, b);
    else if (a >= 0)
        std::snprintf(call, sizeof call, "%s %d", name, a);
    else
        std::snprintf(call, sizeof call, "%s", name);
    Fake.Calls.emplace_back(call);
}

// Transmits already includes the last byte, hence <= here and < in FossilTransmit. With a drop at
// 2, the carrier holds after bytes 0 and 1 (2 <= 2) and is gone after byte 2 (3 > 2).
static bool Carrier()
{
    return Fake.NowMs < Fake.CarrierDropsAtMs &&
           (Fake.CarrierDropsAtTransmit < 0 || Fake.Transmits <= Fake.CarrierDropsAtTransmit);
}

std::uint16_t FossilInit(std::uint8_t port)
{
    Record("Init", port);
    return Fake.TakesPort ? FossilSignature : 0;
}

void FossilPurgeInput(std::uint8_t port)
{
    Record("PurgeInput", port);
    // Bytes due later stay. The loop stops at the first of them, so Incoming must be in order of
    // AtMs.
    while (!Fake.Incoming.empty() && Fake.Incoming.front().AtMs <= Fake.NowMs)
        Fake.Incoming.pop_front();
}

void FossilPurgeOutput(std::uint8_t port)
{
    Record("PurgeOutput", port);
}

std::uint8_t FossilTransmit(std::uint8_t port, std::uint8_t b)
{
    Record("Transmit", port, b);
    Fake.Line.push_back(static_cast<char>(b));
    bool carrier = Fake.NowMs < Fake.CarrierDropsAtMs &&
                   (Fake.CarrierDropsAtTransmit < 0 || Fake.Transmits < Fake.CarrierDropsAtTransmit);
    ++Fake.Transmits;
    return carrier ? FossilCarrierBit : 0;
}

// The carrier only changes where the driver looks: a scripted drop ends the
// room at the transmit that reports it.
std::size_t FossilQuietRoom(std::uint8_t)
{
    std::size_t room = Fake.QuietRoom;
    // With a drop at 5 and 3 transmits made, the room is at most 5 - 3 + 1 = 3: bytes 3, 4 and 5.
    // The default -1 and a drop already past leave the room as set.
    if (Fake.CarrierDropsAtTransmit >= Fake.Transmits) {
        auto toDrop = static_cast<std::size_t>(Fake.CarrierDropsAtTransmit - Fake.Transmits) + 1;
        if (toDrop < room)
            room = toDrop;
    }
    return room;
}

// Goes through FossilTransmit so that Line, Transmits and a scripted drop advance as for single
// bytes. The status is the last byte's, or 0 for an empty block.
std::uint8_t FossilTransmitBlock(std::uint8_t port, const std::uint8_t* data, std::size_t size)
{
    if (Fake.QuietRoom > 1)
        Record("TransmitBlock", port, static_cast<int>(size));
    std::uint8_t status = 0;
    std::size_t calls = Fake.Calls.size();
    for (std::size_t i = 0; i < size; ++i)
        status = FossilTransmit(port, data[i]);
    if (Fake.QuietRoom > 1)
        Fake.Calls.resize(calls);  // the block was recorded as one call
    return status;
}

void FossilLocalWriteBlock(const std::uint8_t* data, std::size_t size)
{
    if (Fake.QuietRoom > 1)
        Record("LocalWriteBlock", static_cast<int>(size));
    // Taken after the block's own entry, so the resize below cuts only the single-byte entries.
    std::size_t calls = Fake.Calls.size();
    for (std::size_t i = 0; i < size; ++i)
        FossilLocalWrite(data[i]);
    if (Fake.QuietRoom > 1)
        Fake.Calls.resize(calls);
}

void FossilLocalWrite(std::uint8_t b)
{
    Record("LocalWrite", b);
    Fake.Screen.push_back(static_cast<char>(b));
}

void FossilTextEnd(std::uint8_t)
{
    ++Fake.TextEnds;
}

std::uint16_t FossilPeek(std::uint8_t port)
{
    Record("Peek", port);
    if (!Fake.Incoming.empty() && Fake.Incoming.front().AtMs <= Fake.NowMs)
        return Fake.Incoming.front().Byte;
    return FossilNothing;
}

// Gives 0 when nothing is due, just as for a waiting zero byte; FossilPeek tells the two apart.
std::uint8_t FossilReceive(std::uint8_t port)
{
    Record("Receive", port);
    if (Fake.Incoming.empty() || Fake.Incoming.front().AtMs > Fake.NowMs)
        return 0;
    std::uint8_t b = Fake.Incoming.front().Byte;
    Fake.Incoming.pop_front();
    return b;
}

// LocalKeys holds times, not key codes, so 0 merely says that a key waits.
std::uint16_t FossilKeyPeek()
{
    Record("KeyPeek");
    return !Fake.LocalKeys.empty() && Fake.LocalKeys.front() <= Fake.NowMs ? 0 : FossilNothing;
}

std::uint8_t FossilStatus(std::uint8_t port)
{
    Record("Status", port);
    return Carrier() ? FossilCarrierBit : 0;
}

void FossilIdle(std::uint8_t port, std::uint16_t ms)
{
    Record("Idle", port, ms);
    Fake.NowMs += ms;
}

void ClockPause(std::uint32_t ms)
{
    Record("Pause", static_cast<int>(ms));
    Fake.Pauses.push_back(ms);
    Fake.NowMs += ms;
}

void ConsoleSelectPort(std::uint8_t) {}

int ConsoleWriteLine(std::string_view line)
{
    Fake.Console.emplace_back(line);
    // Death tests match what the ending process wrote to standard error.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    return 0;
}

// Leaves no trace in Fake.Console; only standard error shows it.
void ConsoleWriteDirect(std::string_view text)
{
    std::fprintf(stderr, "%.*s", static_cast<int>(text.size()), text.data());
}

void ConsoleFlushKeyboard() {}

bool LogActive()
{
    return Fake.LogOn;
}

void LogSelectPort(std::uint8_t) {}

// Lines are dropped while LogOn is false, its default, so a test of Log must turn it on first.
void LogWrite(std::string_view line)
{
    if (Fake.LogOn)
        Fake.Log.emplace_back(line);
}

void LogLastLine(std::string_view line)
{
    LogWrite(line);
}

void LogReason(std::string_view) {}

void LogConsoleLine(std::string_view line)
{
    LogWrite("console: " + std::string(line));
}

ShortText LogErrorText(int code)
{
    return MakeText("error " + std::to_string(code));
}

ShortText LogLineSetting(std::uint8_t port)
{
    return MakeText("FOSSIL_COM" + std::to_string(port + 1) + "=fake");
}

bool ProcessTakeBreak()
{
    return false;
}

void ProcessExit(int code)
{
    // _exit does not flush stdio buffers or run destructors, so pending text must go out first.
    std::fflush(stderr);
    _exit(code);
}
