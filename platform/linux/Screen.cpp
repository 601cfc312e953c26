// The local screen is standard output. When that is a terminal, it is
// written through a descriptor of its own that does not block, so that the
// caller's line and the screen are kept busy at once: what the terminal
// cannot take yet waits in the queue and goes out whenever the driver looks
// at the line or waits for it. Every byte for the screen passes through
// WriteScreen, which is where the screen's form of the code page is chosen.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Fossil.h"
#include "platform/linux/Driver.h"
#include "platform/linux/Internal.h"
#include "platform/linux/ScreenCharset.h"
#include "platform/linux/Terminals.h"

Screen LocalScreen;

bool IsUtf8Terminal(int fd)
{
    return ScreenShowsUtf8(fd);
}

void SetUpScreen()
{
    if (LocalScreen.Ready)
        return;
    LocalScreen.Ready = true;
    LocalScreen.Filter.Record = !ScreenIsConsole(1);
    LocalScreen.Filter.Utf8 = IsUtf8Terminal(1);
    // Nobody sees what goes to /dev/null: it is not gathered at all.
    struct stat out, null;
    if (fstat(1, &out) == 0 && S_ISCHR(out.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
        out.st_rdev == null.st_rdev)
        LocalScreen.Enabled = false;
}

// Once the line is known: a terminal that is the operator's screen gets its
// descriptor of our own, and its output processing is turned off while we
// run, as the caller's line has it. The display files carry their own CR LF,
// and the kernel's processing would split every write at each line end,
// which costs more than all the rest of showing a display.
void TakeScreenTerminal()
{
    Screen& s = LocalScreen;
    if (!s.Enabled || s.Fd != 1)
        return;
    // Standard output as the host gave it would wait in the kernel for as
    // long as the screen does not read: the screen is written through a
    // descriptor that never waits, so that the caller's line and the screen
    // are kept busy at once, and a hang-up is seen while the screen waits.
    const Writer out = WriterFor(1);
    s.Fd = out.Fd;
    s.Socket = out.Socket;
    if (!isatty(1))
        return;
    // Only a terminal that is ours to set: our controlling terminal with us
    // in the foreground, or a terminal that no job control stands for.
    pid_t foreground = tcgetpgrp(1);
    if (foreground < 0 ? errno != ENOTTY : foreground != getpgrp())
        return;
    termios saved{};
    if (tcgetattr(1, &saved) != 0 || (saved.c_oflag & OPOST) == 0)
        return;
    termios raw = saved;
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    s.Raw = TerminalChange(TerminalScreen, 1, saved, raw);
}

namespace {

void GiveUpScreen()
{
    Screen& s = LocalScreen;
    s.Enabled = false;
    s.Length = 0;
    s.QueuePos = s.QueueLength = 0;
}

}  // namespace

void WaitForScreen()
{
    Screen& s = LocalScreen;
    switch (WaitForLocal(s.Fd)) {
    case LocalWait::Ready:
        PushScreen();
        break;
    case LocalWait::NotYet:
        break;
    case LocalWait::GivenUp:
        GiveUpScreen();
        break;
    }
}

int FossilConsoleWrite(int fd, const std::uint8_t* data, std::size_t size)
{
    const Writer w = WriterFor(fd);
    while (size > 0) {
        long n = WriterWrite(w, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return errno;
        // The operator's console waits as the screen does, and is given up
        // with it: what it cannot take then is dropped.
        if (WaitForLocal(w.Fd) == LocalWait::GivenUp)
            return GiveUpScreen(), 0;
    }
    return 0;
}

// Writes what waits for the screen, as far as its terminal takes it now.
void PushScreen()
{
    Screen& s = LocalScreen;
    while (s.QueuePos < s.QueueLength) {
        long n = WriterWrite({s.Fd, s.Socket}, s.Queue + s.QueuePos, s.QueueLength - s.QueuePos);
        if (n > 0) {
            s.QueuePos += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        break;  // the operator's screen is best effort: a failed echo never ends a run
    }
    s.QueuePos = s.QueueLength = 0;
}

// Hands the gathered block to the screen's terminal. Unless `all` is false,
// also waits until the terminal has taken everything: before a pause, a
// wait, a console line and the exit, the operator sees what the caller saw.
[[gnu::noinline]] void WriteScreen(bool all)
{
    Screen& s = LocalScreen;
    if (s.Length > 0) {
        std::size_t need = ScreenFilterRoom(s.Length, s.Filter.Utf8);
        for (;;) {
            if (s.QueuePos == s.QueueLength)
                s.QueuePos = s.QueueLength = 0;
            if (ScreenQueue - s.QueueLength >= need)
                break;
            if (s.QueuePos > 0) {
                std::memmove(s.Queue, s.Queue + s.QueuePos, s.QueueLength - s.QueuePos);
                s.QueueLength -= s.QueuePos;
                s.QueuePos = 0;
            } else {
                WaitForScreen();
            }
        }
        std::uint8_t* out = s.Queue + s.QueueLength;
        s.QueueLength += ScreenFilterRun(s.Filter, s.Buffer, s.Length, out);
        s.Length = 0;
    }
    PushScreen();
    while (all && s.QueuePos < s.QueueLength)
        WaitForScreen();
}

// Kept out of line, so that the per-byte calls stay small leaf functions.
[[gnu::noinline]] void ScreenBlockDone()
{
    Screen& s = LocalScreen;
    if (s.Length == ScreenBlock)
        WriteScreen(false);
    // The line is looked at once per block of output, whether or not the
    // bytes reach it, so that stop keys and hang-ups are seen in time.
    if (s.Counted >= LookEvery) {
        s.Counted = 0;
        if (ActivePort >= 0)
            Service(Lines[ActivePort], 0, Lines[ActivePort].WriteAt);
    }
}

void FossilLocalWrite(std::uint8_t b)
{
    Screen& s = LocalScreen;
    if (s.Enabled)
        s.Buffer[s.Length++] = b;
    if (++s.Counted == LookEvery || s.Length == ScreenBlock) [[unlikely]]
        ScreenBlockDone();
}

void FossilLocalWriteBlock(const std::uint8_t* data, std::size_t size)
{
    Screen& s = LocalScreen;
    while (size > 0) {
        std::size_t n = LookEvery - s.Counted;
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
        if (s.Length == ScreenBlock || s.Counted == LookEvery)
            ScreenBlockDone();
    }
}

void FossilFlushScreen()
{
    WriteScreen();
}

bool FossilScreenIsRaw()
{
    return LocalScreen.Raw;
}
