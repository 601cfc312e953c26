// The serial driver's stand-in on Linux: the driver's functions, over the
// line of each port (LineSetting.h names them), the local screen and the
// local keyboard.
//
// Unlike a driver that moves one byte per call, this one gathers output and
// writes it in blocks, and reads input in blocks into its own buffer, which
// is all that a peek or a receive looks at. The rules that the caller link
// relies on still hold: every byte goes to the line in order, the carrier
// state that a transmit reports is the latest that the driver knows (it is
// brought up to date at every block), a purge drops what has not reached the
// caller, and a stop key typed during a long output is seen within one block.
// Output is written out before any pause, wait and exit.

#include "platform/Fossil.h"

#include <sys/prctl.h>

#include <cstring>
#include <ctime>

#include "platform/linux/driver/Driver.h"
#include "platform/linux/Internal.h"
#include "platform/linux/line/LineCharset.h"
#include "platform/linux/LogLine.h"
#include "platform/linux/files/Terminals.h"
#include "platform/linux/files/Time.h"
#include "text/Cp437.h"

namespace {
Driver D;
}  // namespace

Driver& DriverRecord()
{
    return D;
}

std::uint16_t FossilInit(std::uint8_t port)
{
    if (port >= 4)
        return 0;
    Line& line = D.Lines[port];
    if (!line.Taken) {
        SetUpScreen(D.LocalScreen);
        if (!LineCharsetOf(port, line.Utf8))
            return 0;
        line.Setting = LineSettingOf(port);
        if (!LineOpen(line, port))
            return LogLineFailed(port), 0;
        line.Taken = true;
        // A line that is standard output as well (a host that names it and
        // hands it over as the standard descriptors) would get every byte
        // twice: standard output is then the caller's, not the operator's.
        if (LineUsesDescriptor(line.Setting, 1) || (line.OutFd >= 0 && SameFile(1, line.OutFd)))
            D.LocalScreen.Enabled = false;
        line.Carrier = line.Setting.Kind != LineSettingKind::None && line.Ops->CarrierHolds(line);
        line.WasConnected = line.Carrier;
        // A socket is paced by its caller, starting from the smallest pace:
        // a fast line outgrows it within its first few writes.
        if (line.Carrier && line.Ops->Paced && line.PaceBytes == 0) {
            // The waits of a paced line are steps of tens of microseconds,
            // which the kernel's default slack of 50 µs would make three or
            // four times as long: a fast caller would wait on us.
            prctl(PR_SET_TIMERSLACK, 1000UL);
            line.Measured = true;
            line.PaceBytes = PaceMin;
            line.Pace.WindowStartUs = TimeNowUs();
            line.Limit = PaceMin;
        }
        TakeScreenTerminal(D.LocalScreen);
        SetUpKeyboard(D.LocalKeyboard, line.InFd, line.Setting);
    }
    D.ActivePort = port;
    D.LookEvery = line.LookEvery;
    return FossilSignature;
}

void DriverForget()
{
    for (Line& line : D.Lines)
        line = Line{};
    D.LocalScreen = Screen{};
    D.LocalKeyboard = Keyboard{};
    D.ActivePort = -1;
    D.LookEvery = TerminalLook;
    D.InputLooked = false;
    D.LastLookUs = 0;
    D.Limits = Rules{};
    HangupPending = 0;
    WritersClose();
}

void FossilPurgeInput(std::uint8_t port)
{
    Line& line = D.Lines[port & 3];
    line.InPos = line.InLength = 0;
    if (line.Carrier && line.InFd >= 0)
        line.Ops->DropInput(line);
}

void FossilPurgeOutput(std::uint8_t port)
{
    Line& line = D.Lines[port & 3];
    line.OutLength = line.Utf8 ? Utf8Rest(line.Out, line.OutLength) : 0;
    if (line.Carrier && line.OutFd >= 0)
        line.Ops->DropOutput(line);
    WriteScreen(D);
}

namespace {

// Kept out of line, so that the per-byte calls stay small leaf functions.
[[gnu::noinline]] std::uint8_t TransmitSlow(Line& line, std::uint8_t b)
{
    // On a telnet connection the byte 255 travels doubled; in UTF-8 no byte is 255.
    std::size_t need = line.Utf8 ? Cp437Utf8Length(b) : line.Telnet && b == TelnetIac ? 2 : 1;
    // A full buffer waits for room, as a driver's transmit does; a paced
    // line looks again every few milliseconds, reading what the caller types.
    // A line that takes nothing for StallMs has lost its caller.
    //
    // A program that tests for stop keys peeks at its input between the
    // blocks it sends. While a key that it may not have seen waits, from the
    // caller or at the keyboard, the byte is taken beyond the limit instead,
    // into room kept for it: the next stop test then sees the key at once, as
    // it would between two bytes of a driver that sends at the line's pace,
    // and a stop purges what waits here. A line that takes nothing, or takes
    // it only when a poll is made afresh, then cannot hold a stop key back.
    RunTime quiet = RunTimeStart();
    std::uint64_t taken = line.Delivered;
    const bool looked = D.InputLooked;
    D.InputLooked = false;
    while (line.Carrier && line.OutLength + need > line.Limit) {
        if (looked && (line.InPos < line.InLength || D.LocalKeyboard.Waiting) && line.OutLength + need <= OutCapacity)
            break;
        if (line.Delivered != taken) {
            taken = line.Delivered;
            quiet = RunTimeStart();
        }
        const long leftUs = D.Limits.StallMs * 1000 - quiet.SpentUs;
        if (leftUs <= 0) {
            LoseCarrier(line);
            break;
        }
        const long askUs = leftUs < OutputPollMs * 1000L ? leftUs : OutputPollMs * 1000L;
        if (line.PaceBytes != 0)
            PaceWait(D, line, askUs);
        else
            ServiceUs(D, line, askUs);
        RunTimeStep(quiet, askUs);
    }
    line.Pace.StepUs = 0;
    if (!line.Carrier)
        return 0;
    if (line.Utf8) {
        line.OutLength += Cp437CharToUtf8(b, line.Out + line.OutLength);
        return FossilCarrierBit;
    }
    line.Out[line.OutLength++] = b;
    if (need == 2)
        line.Out[line.OutLength++] = b;
    return FossilCarrierBit;
}

}  // namespace

std::uint8_t FossilTransmit(std::uint8_t port, std::uint8_t b)
{
    Line& line = D.Lines[port & 3];
    if (line.OutLength < line.Limit && line.Carrier && (b != TelnetIac || !line.Telnet) && (b < 0x80 || !line.Utf8))
        [[likely]] {
        line.Out[line.OutLength++] = b;
        return FossilCarrierBit;
    }
    return TransmitSlow(line, b);
}

std::size_t FossilQuietRoom(std::uint8_t port)
{
    Line& line = D.Lines[port & 3];
    if (LookIsDue(D))
        Service(D, line, 0);
    std::size_t room = D.LookEvery - D.LocalScreen.Counted;
    std::size_t free = line.Limit > line.OutLength ? line.Limit - line.OutLength : 0;
    if (line.Utf8)
        free /= 3;  // room for the longest characters
    if (line.Carrier && free < room)
        room = free;
    return room == 0 ? 1 : room;
}

std::uint8_t FossilTransmitBlock(std::uint8_t port, const std::uint8_t* data, std::size_t size)
{
    Line& line = D.Lines[port & 3];
    std::size_t fits = line.Carrier && line.Limit > line.OutLength ? line.Limit - line.OutLength : 0;
    if ((line.Utf8 ? 3 * size : size) > fits || (line.Telnet && std::memchr(data, TelnetIac, size) != nullptr)) {
        // Beyond the room: the single-byte way, which waits for room.
        std::uint8_t status = 0;
        for (std::size_t i = 0; i < size; ++i)
            status = FossilTransmit(port, data[i]);
        return status;
    }
    if (line.Utf8) {
        line.OutLength += Cp437ToUtf8(data, size, line.Out + line.OutLength);
        return FossilCarrierBit;
    }
    std::memcpy(line.Out + line.OutLength, data, size);
    line.OutLength += size;
    return FossilCarrierBit;
}

void FossilTextEnd(std::uint8_t port)
{
    Line& line = D.Lines[port & 3];
    // What the text left in the driver goes out now, as far as the line and
    // the screen take it, not with the next block: the program may do other
    // work before it sends again.
    if (line.Carrier && line.OutLength > 0)
        Service(D, line, 0);
    WriteScreen(D, false);
}

std::uint16_t FossilPeek(std::uint8_t port)
{
    Line& line = D.Lines[port & 3];
    D.InputLooked = true;
    return line.InPos < line.InLength ? line.In[line.InPos] : FossilNothing;
}

std::uint8_t FossilReceive(std::uint8_t port)
{
    Line& line = D.Lines[port & 3];
    while (line.InPos == line.InLength && line.Carrier)
        Service(D, line, -1);
    return line.InPos < line.InLength ? line.In[line.InPos++] : 0;
}

std::uint8_t FossilStatus(std::uint8_t port)
{
    Line& line = D.Lines[port & 3];
    Service(D, line, 0);
    return line.Carrier ? FossilCarrierBit : 0;
}

void FossilIdle(std::uint8_t port, std::uint16_t ms)
{
    Line& line = D.Lines[port & 3];
    WriteScreen(D);
    const long start = TimeNowUs();
    for (;;) {
        if (line.InPos < line.InLength || D.LocalKeyboard.Waiting || !line.Carrier)
            return;
        long spent = ElapsedMs(start);
        if (spent >= ms)
            return;
        Service(D, line, static_cast<int>(ms - spent));
    }
}

void FossilPause(std::uint32_t ms)
{
    const long start = TimeNowUs();
    // The caller sees what came before the pause.
    WriteScreen(D);
    Line* line = D.ActivePort >= 0 ? &D.Lines[D.ActivePort] : nullptr;
    if (line != nullptr)
        FlushLine(D, *line, static_cast<int>(ms));
    for (;;) {
        long left = static_cast<long>(ms) - ElapsedMs(start);
        if (left <= 0)
            return;
        // Once the caller has hung up nobody is left to read at that pace,
        // and the host may end us soon after a hang-up.
        if (line != nullptr && line->WasConnected && (!line->Carrier || HangupPending))
            return;
        // The keyboard is watched with or without a carrier.
        if (line == nullptr || !Service(D, *line, static_cast<int>(left))) {
            TimeSleepUs(left * 1000);
        }
    }
}

void FossilFlushAll(int timeoutMs)
{
    WriteScreen(D);
    if (D.ActivePort >= 0) {
        Line& line = D.Lines[D.ActivePort];
        FlushLine(D, line, timeoutMs);
        if (LineShutDown(line))
            ReadUntilEnd(line, 2000, 100);
        LineClose(line);
    }
    // Nothing more is written: the descriptors of our own are closed, and
    // nothing keeps their numbers.
    WritersClose();
    D.LocalScreen.Fd = 1;
    D.LocalScreen.Socket = false;
    D.LocalScreen.Enabled = false;
    for (Line& line : D.Lines) {
        line.Carrier = false;
        line.InFd = line.OutFd = -1;
    }
}

void FossilRestoreTerminals()
{
    TerminalsRestore();
}

// What is shown on the local screen is counted here, in the driver: the
// line is looked at once per D.LookEvery bytes shown, whether or not they
// reach it, so that stop keys and hang-ups are seen in time. The screen
// itself only gathers and writes.
namespace {

// Kept out of line, so that the per-byte calls stay small leaf functions.
[[gnu::noinline]] void ScreenBlockDone()
{
    Screen& s = D.LocalScreen;
    if (s.Length == ScreenBlock)
        WriteScreen(D, false);
    if (s.Counted >= D.LookEvery) {
        s.Counted = 0;
        if (D.ActivePort >= 0)
            Service(D, D.Lines[D.ActivePort], 0, D.Lines[D.ActivePort].WriteAt);
    }
}

}  // namespace

void FossilLocalWrite(std::uint8_t b)
{
    Screen& s = D.LocalScreen;
    if (s.Enabled)
        s.Buffer[s.Length++] = b;
    if (++s.Counted == D.LookEvery || s.Length == ScreenBlock) [[unlikely]]
        ScreenBlockDone();
}

void FossilLocalWriteBlock(const std::uint8_t* data, std::size_t size)
{
    Screen& s = D.LocalScreen;
    while (size > 0) {
        std::size_t n = D.LookEvery - s.Counted;
        if (s.Enabled && ScreenBlock - s.Length < n)
            n = ScreenBlock - s.Length;
        if (n > size)
            n = size;
        if (s.Enabled) {
            std::memcpy(s.Buffer + s.Length, data, n);
            s.Length += n;
        }
        s.Counted += n;
        data += n;
        size -= n;
        if (s.Length == ScreenBlock || s.Counted == D.LookEvery)
            ScreenBlockDone();
    }
}

void FossilFlushScreen()
{
    WriteScreen(D);
}

std::uint16_t FossilKeyPeek()
{
    D.InputLooked = true;
    if (!D.LocalKeyboard.Waiting && D.LocalKeyboard.Fd >= 0 && LookIsDue(D))
        LookAtKeyboard(D.LocalKeyboard);
    return D.LocalKeyboard.Waiting ? 0 : FossilNothing;
}

void FossilKeyboardFlush()
{
    KeyboardFlush(D.LocalKeyboard);
}

bool FossilScreenIsRaw()
{
    return D.LocalScreen.Raw;
}

int FossilConsoleWrite(int fd, const std::uint8_t* data, std::size_t size)
{
    return WriteLocal(D, fd, data, size);
}
