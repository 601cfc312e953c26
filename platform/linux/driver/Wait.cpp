// The one place where the driver waits: every poll of the line, the
// keyboard and the screen is made here.

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <cstddef>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/linux/driver/Driver.h"
#include "platform/linux/Internal.h"
#include "platform/linux/files/Terminals.h"
#include "platform/linux/files/Time.h"

long ElapsedMs(long startUs)
{
    return (TimeNowUs() - startUs) / 1000;
}

bool LookIsDue(const Driver& d)
{
    return ElapsedMs(d.LastLookUs) >= LookMs;
}

void LookAtKeyboard(Keyboard& keyboard)
{
    pollfd fd = {keyboard.Fd, POLLIN, 0};
    if (TimePoll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0)
        keyboard.Waiting = true;
}

// The caller is gone: the line's carrier, which it had, is lost, or the
// host has hung up.
bool CallerGone(const Driver& d)
{
    if (HangupPending)
        return true;
    const Line* line = d.ActivePort >= 0 ? &d.Lines[d.ActivePort] : nullptr;
    return line != nullptr && line->WasConnected && !line->Carrier;
}

LocalWait WaitForLocal(Driver& d, int fd)
{
    Screen& s = d.LocalScreen;
    long limitMs = OutputPollMs;
    if (CallerGone(d)) {
        long now = TimeNowUs();
        if (s.GoneAtUs == 0)
            s.GoneAtUs = now;
        long left = (LocalAfterCallerUs - (now - s.GoneAtUs)) / 1000;
        if (left <= 0)
            return LocalWait::GivenUp;
        if (left < limitMs)
            limitMs = left;
    }
    // The line is watched meanwhile: its output goes on, and what the caller
    // types is read into the driver's buffer, which is where a hang-up shows.
    pollfd fds[3] = {{fd, POLLOUT, 0}, {-1, POLLOUT, 0}, {-1, POLLIN | POLLRDHUP, 0}};
    Line* line = d.ActivePort >= 0 ? &d.Lines[d.ActivePort] : nullptr;
    if (line != nullptr && line->Carrier && line->OutFd >= 0 && line->OutLength > 0)
        fds[1].fd = line->OutFd;
    if (line != nullptr && line->Carrier && line->InFd >= 0 && (line->InPos > 0 || line->InLength < InCapacity))
        fds[2].fd = line->InFd;
    if (TimePoll(fds, 3, limitMs * 1000) <= 0)
        return LocalWait::NotYet;
    if (fds[2].fd >= 0 && fds[2].revents != 0)
        ReadInput(*line);
    if (fds[1].fd >= 0 && line->Carrier) {
        if ((fds[1].revents & POLLOUT) != 0)
            WriteOutput(*line);
        else if ((fds[1].revents & (POLLHUP | POLLERR)) != 0)
            LoseCarrier(*line);
    }
    return fds[0].revents != 0 ? LocalWait::Ready : LocalWait::NotYet;
}

namespace {

// After a look at a paced line: how much may wait in the driver, from what
// the kernel holds for the caller; and for a measured pace, the pace itself.
//
// The door's queue is what the driver holds and what waits in the socket's
// send queue. It is kept within half a second of the rate at which bytes
// leave that queue for the caller, and never below a few kilobytes.
void UpdatePace(Line& line)
{
    Pacing& p = line.Pace;
    long now = line.Measured ? TimeNowUs() : 0;
    long window = now - p.WindowStartUs;
    // A pace at its top binds nothing: the kernel is asked only once a
    // window, to tell whether the caller has slowed down. On TCP the client's
    // window binds whatever the pace, and a fast reader may stop at any look.
    if (line.Measured && line.PaceBytes >= PaceMax && window < PaceWindowUs && !line.Tcp) {
        line.Limit = line.Ops->Limit;
        return;
    }
    int queued = 0;
    if (ioctl(line.OutFd, TIOCOUTQ, &queued) != 0 || queued < 0)
        queued = 0;
    auto kernel = static_cast<std::size_t>(queued);
    // A Unix socket counts the memory that its buffers take, several
    // hundred bytes a write more than the bytes in them: a few short texts
    // would look like kilobytes. What waits can be no more than what the line
    // took since the kernel last held nothing.
    if (kernel == 0)
        p.DeliveredAtEmpty = line.Delivered;
    else if (line.Delivered - p.DeliveredAtEmpty < kernel)
        kernel = static_cast<std::size_t>(line.Delivered - p.DeliveredAtEmpty);
    if (line.Measured) {
        // What has left the door's queue for the caller.
        const std::uint64_t left = line.Delivered - kernel;
        if (window >= PaceWindowUs) {
            p.PreviousLeft = p.WindowLeft;
            p.WindowLeft = left;
            p.WindowStartUs = now;
        }
        // Over the last two windows: between a quarter and half a second.
        const std::uint64_t recent = left - p.PreviousLeft;
        line.PaceBytes = recent < PaceMin ? PaceMin : recent >= PaceFree ? PaceMax : static_cast<std::size_t>(recent);
    }
    std::size_t pace = line.PaceBytes;
    // A client's kernel takes what fits in its receive buffer at once,
    // whether or not the caller reads it, and looks like a fast caller while
    // it does. On TCP the client tells how much more its buffer takes (its
    // window): the queue is kept within that, so that once the buffer is
    // full what the door has queued is small and goes at the caller's pace.
    if (line.Tcp) {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (getsockopt(line.OutFd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
            size >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) {
            const std::size_t open = info.tcpi_snd_wnd;
            if (open < pace)
                pace = open < PaceMin ? PaceMin : open;
        }
    }
    std::size_t room = kernel >= pace ? 0 : pace - kernel;
    line.Limit = room < line.Ops->Limit ? room : line.Ops->Limit;
}

}  // namespace

void PaceWait(Driver& d, Line& line, long limitUs)
{
    Pacing& p = line.Pace;
    // Short steps at first, so that a fast line is hardly held up (a fast
    // caller takes 4 KiB within a few microseconds, and the pace grows only
    // by what it took); then longer ones, at most ten milliseconds, reading
    // what the caller types.
    p.StepUs = p.StepUs == 0 ? 10 : p.StepUs * 2 > 10000 ? 10000 : p.StepUs * 2;
    ServiceUs(d, line, p.StepUs < limitUs ? p.StepUs : limitUs);
}

bool Service(Driver& d, Line& line, int timeoutMs, std::size_t minOut)
{
    return ServiceUs(d, line, timeoutMs < 0 ? -1 : timeoutMs * 1000L, minOut);
}

bool ServiceUs(Driver& d, Line& line, long timeoutUs, std::size_t minOut)
{
    Screen& screen = d.LocalScreen;
    Keyboard& keyboard = d.LocalKeyboard;
    if (HangupPending)
        LoseCarrier(line);
    d.LastLookUs = TimeNowUs();
    if (timeoutUs == 0 && line.Ops->QuickLook && keyboard.Fd < 0 && screen.QueuePos == screen.QueueLength) {
        if (line.Carrier && (line.InPos > 0 || line.InLength < InCapacity))
            ReadInput(line);
        if (line.Carrier && line.OutLength >= minOut)
            WriteOutput(line);
        if (line.Carrier && line.PaceBytes != 0)
            UpdatePace(line);
        return true;
    }
    pollfd fds[4];
    nfds_t count = 0;
    int inSlot = -1, outSlot = -1, keySlot = -1, screenSlot = -1;
    if (line.Carrier && line.InFd >= 0) {
        // With the buffer full, input is left in the kernel: asking for it
        // would make every poll return at once and the waits spin. A
        // hang-up is still reported.
        bool room = line.InPos > 0 || line.InLength < InCapacity;
        inSlot = static_cast<int>(count);
        fds[count++] = {line.InFd, static_cast<short>(room ? POLLIN | POLLRDHUP : 0), 0};
    }
    if (line.Carrier && line.OutFd >= 0 && line.OutLength >= minOut) {
        if (line.OutFd == line.InFd && inSlot >= 0) {
            outSlot = inSlot;
            fds[inSlot].events = static_cast<short>(fds[inSlot].events | POLLOUT);
        } else {
            outSlot = static_cast<int>(count);
            fds[count++] = {line.OutFd, POLLOUT, 0};
        }
    }
    if (keyboard.Fd >= 0 && !keyboard.Waiting) {
        keySlot = static_cast<int>(count);
        fds[count++] = {keyboard.Fd, POLLIN, 0};
    }
    if (screen.QueuePos < screen.QueueLength) {
        screenSlot = static_cast<int>(count);
        fds[count++] = {screen.Fd, POLLOUT, 0};
    }
    if (count == 0)
        return false;
    if ((outSlot >= 0 || screenSlot >= 0) && (timeoutUs < 0 || timeoutUs > OutputPollMs * 1000L))
        timeoutUs = OutputPollMs * 1000L;
    int ready = TimePoll(fds, count, timeoutUs);
    if (ready <= 0) {
        if (line.Carrier && line.PaceBytes != 0)
            UpdatePace(line);
        return true;
    }
    if (screenSlot >= 0 && fds[screenSlot].revents != 0)
        PushScreen(screen);
    if (keySlot >= 0 && (fds[keySlot].revents & POLLIN) != 0)
        keyboard.Waiting = true;
    if (inSlot >= 0) {
        short ev = fds[inSlot].revents;
        if ((ev & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0)
            ReadInput(line);
        // A hang-up still delivers what was typed before it; once that is
        // read, the carrier is gone.
        if (line.Carrier && (ev & (POLLHUP | POLLERR)) != 0 && (ev & POLLIN) == 0)
            LoseCarrier(line);
    }
    if (outSlot >= 0 && line.Carrier) {
        short ev = fds[outSlot].revents;
        if ((ev & POLLOUT) != 0)
            WriteOutput(line);
        else if ((ev & (POLLHUP | POLLERR)) != 0 && outSlot != inSlot)
            LoseCarrier(line);
    }
    if (line.Carrier && !line.Ops->CarrierHolds(line))
        LoseCarrier(line);
    if (line.Carrier && line.PaceBytes != 0)
        UpdatePace(line);
    return true;
}

void FlushLine(Driver& d, Line& line, int timeoutMs)
{
    RunTime spent = RunTimeStart();
    while (line.Carrier && line.OutLength > 0) {
        long askUs = OutputPollMs * 1000L;
        if (timeoutMs >= 0) {
            const long leftUs = timeoutMs * 1000L - spent.SpentUs;
            if (leftUs <= 0)
                return;
            if (leftUs < askUs)
                askUs = leftUs;
        }
        ServiceUs(d, line, askUs);
        RunTimeStep(spent, askUs);
    }
}

RunTime RunTimeStart()
{
    return {TimeNowUs(), 0, Continues};
}

void RunTimeStep(RunTime& time, long askedUs)
{
    const long now = TimeNowUs();
    const long step = now - time.LastUs;
    time.LastUs = now;
    const long continues = Continues;
    const long most = continues != time.Continues ? askedUs : askedUs + RunSlackUs;
    time.Continues = continues;
    time.SpentUs += step < most ? step : most;
}

void ReadUntilEnd(Line& line, int timeoutMs, int quietMs)
{
    const long start = TimeNowUs();
    for (;;) {
        long left = timeoutMs - ElapsedMs(start);
        if (left <= 0)
            return;
        pollfd fd = {line.InFd, POLLIN, 0};
        const int ready = TimePoll(&fd, 1, (left < quietMs ? left : quietMs) * 1000);
        // A caught signal (a SIGCONT after a stop) is no quiet line.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        std::uint8_t scrap[4096];
        ssize_t n = line.Ops->Receive(line, scrap, sizeof scrap);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return;
    }
}

void WaitForScreen(Driver& d)
{
    Screen& s = d.LocalScreen;
    switch (WaitForLocal(d, s.Fd)) {
    case LocalWait::Ready:
        PushScreen(s);
        break;
    case LocalWait::NotYet:
        break;
    case LocalWait::GivenUp:
        ScreenGiveUp(s);
        break;
    }
}

int WriteLocal(Driver& d, int fd, const std::uint8_t* data, std::size_t size)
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
        if (WaitForLocal(d, w.Fd) == LocalWait::GivenUp)
            return ScreenGiveUp(d.LocalScreen), 0;
    }
    return 0;
}

// Hands the gathered block to the screen's terminal. Unless `all` is false,
// also waits until the terminal has taken everything: before a pause, a
// wait, a console line and the exit, the operator sees what the caller saw.
[[gnu::noinline]] void WriteScreen(Driver& d, bool all)
{
    Screen& s = d.LocalScreen;
    while (!ScreenGather(s))
        WaitForScreen(d);
    PushScreen(s);
    while (all && s.QueuePos < s.QueueLength)
        WaitForScreen(d);
}
