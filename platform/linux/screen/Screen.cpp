// The local screen is standard output. It is written through a descriptor
// that does not block, so that the caller's line and the screen are kept
// busy at once: what the screen cannot take yet waits in the queue and goes
// out whenever the driver looks at the line or waits for it. Every byte for
// the screen passes through ScreenGather, which is where the screen's form
// of the code page is chosen. Nothing here waits: the waiting loop does.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/screen/Screen.h"
#include "platform/linux/Internal.h"
#include "platform/linux/screen/ScreenCharset.h"
#include "platform/linux/files/Terminals.h"

bool IsUtf8Terminal(int fd)
{
    return ScreenShowsUtf8(fd);
}

void SetUpScreen(Screen& s)
{
    if (s.Ready)
        return;
    s.Ready = true;
    s.Filter.Record = !ScreenIsConsole(1);
    s.Filter.Utf8 = IsUtf8Terminal(1);
    s.Filter.DrawsC1 = ScreenDrawsC1();
    // Nobody sees what goes to /dev/null: it is not gathered at all.
    struct stat out, null;
    if (fstat(1, &out) == 0 && S_ISCHR(out.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
        out.st_rdev == null.st_rdev)
        s.Enabled = false;
}

// Once the line is known: a terminal that is the operator's screen gets its
// descriptor of our own, and its output processing is turned off while we
// run, as the caller's line has it. The display files carry their own CR LF,
// and the kernel's processing would split every write at each line end,
// which costs more than all the rest of showing a display.
void TakeScreenTerminal(Screen& s)
{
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

void ScreenGiveUp(Screen& s)
{
    s.Enabled = false;
    s.Length = 0;
    s.QueuePos = s.QueueLength = 0;
}

bool ScreenGather(Screen& s)
{
    if (s.Length == 0)
        return true;
    if (s.QueuePos == s.QueueLength)
        s.QueuePos = s.QueueLength = 0;
    const std::size_t need = ScreenFilterRoom(s.Length, s.Filter.Utf8);
    if (ScreenQueue - s.QueueLength < need && s.QueuePos > 0) {
        std::memmove(s.Queue, s.Queue + s.QueuePos, s.QueueLength - s.QueuePos);
        s.QueueLength -= s.QueuePos;
        s.QueuePos = 0;
    }
    if (ScreenQueue - s.QueueLength < need)
        return false;
    s.QueueLength += ScreenFilterRun(s.Filter, s.Buffer, s.Length, s.Queue + s.QueueLength);
    s.Length = 0;
    return true;
}

// Writes what waits for the screen, as far as its terminal takes it now.
void PushScreen(Screen& s)
{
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
