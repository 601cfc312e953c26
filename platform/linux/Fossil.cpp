// The serial driver's stand-in on Linux. FOSSIL_COM1 ... FOSSIL_COM4 name the
// line of each port: a device path (a serial tty or a pseudo-terminal's
// slave), "stdio", "socket:N" or "none"; unset means /dev/ttyS0 ... /dev/ttyS3.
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

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/linux/Connect.h"
#include "platform/linux/Internal.h"
#include "platform/linux/LineCharset.h"
#include "platform/linux/LogLine.h"
#include "platform/linux/ScreenCharset.h"
#include "platform/linux/ScreenFilter.h"
#include "platform/linux/Telnet.h"

namespace {

// A terminal line is looked at once per 4 KiB shown and written in blocks of
// 16 KiB: a stop key then stops the output within a few kilobytes, and most
// of what is pending can still be purged. A socket cannot purge what the
// kernel holds anyway, so it goes in larger blocks, which costs the kernel
// far less per byte.
constexpr std::size_t TerminalLook = 4096;
constexpr std::size_t TerminalBlock = 16384;
constexpr std::size_t SocketLook = 8192;
constexpr std::size_t SocketBlock = 32768;
constexpr std::size_t ScreenBlock = 16384;     // the local screen is written once this much is gathered
constexpr std::size_t ScreenQueue = 2 * 3 * ScreenBlock;  // two blocks, as UTF-8
constexpr std::size_t OutCapacity = 2 * SocketBlock;
constexpr std::size_t InCapacity = 4096;

enum class LineKind : std::uint8_t { Device, Stdio, Socket, None };

struct Line {
    bool Taken = false;
    LineKind Kind = LineKind::None;
    int InFd = -1;
    int OutFd = -1;
    bool Carrier = false;
    bool ModemLines = false;  // a serial tty whose DCD tells the carrier
    bool Terminal = false;    // a tty that we put in raw mode
    int TerminalFd = -1;      // which descriptor it is
    bool Telnet = false;      // the caller's own telnet connection: commands are not keys
    bool Utf8 = false;        // the code page goes out as UTF-8
    TelnetDecoder Decoder;
    bool WasConnected = false; // the line had a carrier when it was opened
    termios Saved{};
    std::uint8_t Out[OutCapacity];
    std::size_t OutLength = 0;
    // How much output may wait in the driver. A serial line is paced: what
    // waits here and in the kernel stays within a quarter second of line
    // time, so that the output goes on while the caller can still stop it.
    std::size_t Limit = 2 * TerminalBlock;
    std::size_t WriteAt = TerminalBlock;  // the block in which output is written
    std::size_t LookEvery = TerminalLook;
    std::size_t PaceBytes = 0;  // 0: not paced
    std::uint8_t In[InCapacity];
    std::size_t InPos = 0;
    std::size_t InLength = 0;
};

// The local screen is standard output. When that is a terminal, it is
// written through a descriptor of its own that does not block, so that the
// caller's line and the screen are kept busy at once: what the terminal
// cannot take yet waits in the queue and goes out whenever the driver looks
// at the line or waits for it.
struct Screen {
    bool Ready = false;
    bool Enabled = true;  // off when standard output is the caller's line
    ScreenFilter Filter;  // what of the display the screen shows, and whether as UTF-8
    int Fd = 1;
    bool Raw = false;  // a terminal whose output processing we turned off
    termios Saved{};
    std::uint8_t Buffer[ScreenBlock];
    std::size_t Length = 0;
    std::size_t Counted = 0;  // bytes shown since the line was last serviced
    std::uint8_t Queue[ScreenQueue];
    std::size_t QueuePos = 0;
    std::size_t QueueLength = 0;
};

struct Keyboard {
    bool Ready = false;
    int Fd = -1;  // standard input, when it is a terminal of our own
    bool Waiting = false;
    bool Saved = false;
    termios Settings{};
};

Line Lines[4];
Screen LocalScreen;
Keyboard LocalKeyboard;
int ActivePort = -1;  // the port that the screen's blocks service
std::size_t LookEvery = TerminalLook;  // bytes shown between two looks at the active line

const char* Setting(std::uint8_t port)
{
    static const char* const Names[4] = {"FOSSIL_COM1", "FOSSIL_COM2", "FOSSIL_COM3", "FOSSIL_COM4"};
    return port < 4 ? std::getenv(Names[port]) : nullptr;
}

void MakeRaw(int fd, termios& saved, bool& terminal)
{
    terminal = false;
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0)
        return;
    termios raw = saved;
    // 8-bit clean, no echo, no line editing, no translation; the line speed
    // stays as the host set it.
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8 | CREAD;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Marked first, so that a SIGTERM between the two still restores it.
    terminal = true;
    if (tcsetattr(fd, TCSANOW, &raw) != 0)
        terminal = false;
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
    if (!s.Enabled || s.Fd != 1 || !isatty(1))
        return;
    // Opened anew, so that not blocking stays ours and does not reach the
    // host's descriptor.
    const char* path = ttyname(1);
    int fd = path != nullptr ? open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd >= 0 && SameFile(fd, 1))
        s.Fd = fd;
    else if (fd >= 0)
        close(fd);
    // Only a terminal that is ours to set: our controlling terminal with us
    // in the foreground, or a terminal that no job control stands for.
    pid_t foreground = tcgetpgrp(1);
    if (foreground < 0 ? errno != ENOTTY : foreground != getpgrp())
        return;
    if (tcgetattr(1, &s.Saved) != 0 || (s.Saved.c_oflag & OPOST) == 0)
        return;
    termios raw = s.Saved;
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    s.Raw = true;  // marked first, so that a SIGTERM between the two still restores it
    if (tcsetattr(1, TCSANOW, &raw) != 0)
        s.Raw = false;
}

void SetUpKeyboard(const Line& line)
{
    Keyboard& k = LocalKeyboard;
    if (k.Ready)
        return;
    k.Ready = true;
    // Only a terminal that we have in the foreground is a keyboard: /dev/null,
    // a pipe or a file must never look like a waiting key. Nor is the
    // caller's line, also when a host hands it over as a path and as
    // standard input both: its settings are the line's to restore.
    if (line.InFd == 0 || !isatty(0) || tcgetpgrp(0) != getpgrp() || (line.InFd >= 0 && SameFile(0, line.InFd)))
        return;
    if (tcgetattr(0, &k.Settings) != 0)
        return;
    termios keys = k.Settings;
    // Keys without Enter and without echo; Ctrl-C stays the break key.
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &keys) != 0)
        return;
    k.Saved = true;
    k.Fd = 0;
}

void LoseCarrier(Line& line)
{
    line.Carrier = false;
    line.OutLength = 0;
}

// Reads what the line has for us into the driver's buffer.
void ReadInput(Line& line)
{
    if (line.InPos == line.InLength) {
        line.InPos = line.InLength = 0;
    } else if (line.InPos > 0 && line.InLength == InCapacity) {
        std::memmove(line.In, line.In + line.InPos, line.InLength - line.InPos);
        line.InLength -= line.InPos;
        line.InPos = 0;
    }
    if (line.InLength == InCapacity)
        return;
    ssize_t n;
    if (line.Kind == LineKind::Socket)
        n = recv(line.InFd, line.In + line.InLength, InCapacity - line.InLength, MSG_DONTWAIT);
    else
        n = read(line.InFd, line.In + line.InLength, InCapacity - line.InLength);
    if (n > 0 && line.Telnet)
        line.InLength += TelnetDecode(line.Decoder, line.In + line.InLength, static_cast<std::size_t>(n),
                                      line.In + line.InLength);
    else if (n > 0)
        line.InLength += static_cast<std::size_t>(n);
    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        LoseCarrier(line);  // end of file, a hung-up terminal, a reset connection
}

void WriteOutput(Line& line)
{
    std::size_t done = 0;
    while (done < line.OutLength) {
        ssize_t n;
        if (line.Kind == LineKind::Socket)
            n = send(line.OutFd, line.Out + done, line.OutLength - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        else
            n = write(line.OutFd, line.Out + done, line.OutLength - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        LoseCarrier(line);  // EIO on a hung-up terminal, EPIPE, ECONNRESET
        return;
    }
    std::memmove(line.Out, line.Out + done, line.OutLength - done);
    line.OutLength -= done;
}

long ElapsedMs(const timespec& start)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

bool ModemCarrier(const Line& line)
{
    int bits = 0;
    return ioctl(line.InFd, TIOCMGET, &bits) != 0 || (bits & TIOCM_CAR) != 0;
}

// Writes what waits for the screen, as far as its terminal takes it now.
void PushScreen()
{
    Screen& s = LocalScreen;
    while (s.QueuePos < s.QueueLength) {
        ssize_t n = write(s.Fd, s.Queue + s.QueuePos, s.QueueLength - s.QueuePos);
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

// Waits until the screen's terminal takes more; the line's output goes on
// meanwhile. Input is left for the next look.
void WaitForScreen()
{
    pollfd fds[2] = {{LocalScreen.Fd, POLLOUT, 0}, {-1, POLLOUT, 0}};
    Line* line = ActivePort >= 0 ? &Lines[ActivePort] : nullptr;
    if (line != nullptr && line->Carrier && line->OutFd >= 0 && line->OutLength > 0)
        fds[1].fd = line->OutFd;
    if (poll(fds, 2, -1) <= 0)
        return;
    if (fds[1].fd >= 0) {
        if ((fds[1].revents & POLLOUT) != 0)
            WriteOutput(*line);
        else if ((fds[1].revents & (POLLHUP | POLLERR)) != 0)
            LoseCarrier(*line);
    }
    if (fds[0].revents != 0)
        PushScreen();
}

// One look at the line and the keyboard: input read, output written as far as
// the line takes it, hang-ups noted. Waits up to timeoutMs for something to
// happen (0: not at all, -1: as long as it takes).
void Service(Line& line, int timeoutMs, std::size_t minOut = 1)
{
    if (HangupPending)
        LoseCarrier(line);
    // A look that waits for nothing, at a socket: its calls that do not wait
    // tell as much as a poll would, at a fraction of the cost.
    if (timeoutMs == 0 && line.Kind == LineKind::Socket && LocalKeyboard.Fd < 0 &&
        LocalScreen.QueuePos == LocalScreen.QueueLength) {
        if (line.Carrier && (line.InPos > 0 || line.InLength < InCapacity))
            ReadInput(line);
        if (line.Carrier && line.OutLength >= minOut)
            WriteOutput(line);
        return;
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
    if (LocalKeyboard.Fd >= 0 && !LocalKeyboard.Waiting) {
        keySlot = static_cast<int>(count);
        fds[count++] = {LocalKeyboard.Fd, POLLIN, 0};
    }
    if (LocalScreen.QueuePos < LocalScreen.QueueLength) {
        screenSlot = static_cast<int>(count);
        fds[count++] = {LocalScreen.Fd, POLLOUT, 0};
    }
    if (count == 0)
        return;
    int ready = poll(fds, count, timeoutMs);
    if (ready <= 0)
        return;
    if (screenSlot >= 0 && fds[screenSlot].revents != 0)
        PushScreen();
    if (keySlot >= 0 && (fds[keySlot].revents & POLLIN) != 0)
        LocalKeyboard.Waiting = true;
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
    if (line.Carrier && line.ModemLines && !ModemCarrier(line))
        LoseCarrier(line);
    if (line.Carrier && line.PaceBytes != 0) {
        int queued = 0;
        if (ioctl(line.OutFd, TIOCOUTQ, &queued) != 0 || queued < 0)
            queued = 0;
        auto kernel = static_cast<std::size_t>(queued);
        line.Limit = kernel >= line.PaceBytes ? 0 : line.PaceBytes - kernel;
    }
}

void FlushLine(Line& line, int timeoutMs)
{
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (line.Carrier && line.OutLength > 0) {
        int left = -1;
        if (timeoutMs >= 0) {
            long spent = ElapsedMs(start);
            if (spent >= timeoutMs)
                return;
            left = static_cast<int>(timeoutMs - spent);
        }
        Service(line, left);
    }
}

// Hands the gathered block to the screen's terminal. Unless `all` is false,
// also waits until the terminal has taken everything: before a pause, a
// wait, a console line and the exit, the operator sees what the caller saw.
[[gnu::noinline]] void WriteScreen(bool all = true)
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

bool OpenDevice(Line& line, const char* path)
{
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return LogLineError("cannot open it for reading and writing", errno), false;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        LogLineError("not a character device", 0);
        close(fd);
        return false;
    }
    line.Kind = LineKind::Device;
    line.InFd = line.OutFd = fd;
    line.TerminalFd = fd;
    MakeRaw(fd, line.Saved, line.Terminal);
    int bits = 0;
    line.ModemLines = ioctl(fd, TIOCMGET, &bits) == 0;
    if (line.ModemLines && line.Terminal) {
        // A quarter second of the line's speed (ten bits a byte), at least 64 bytes.
        static const struct { speed_t Code; unsigned Rate; } Speeds[] = {
            {B300, 300}, {B1200, 1200}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600}, {B19200, 19200},
            {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}};
        unsigned rate = 115200;
        for (const auto& speed : Speeds)
            if (cfgetospeed(&line.Saved) == speed.Code)
                rate = speed.Rate;
        line.PaceBytes = rate / 40 < 64 ? 64 : rate / 40;
        line.Limit = line.PaceBytes;
    }
    return true;
}

bool TakeSocket(Line& line, int fd, bool telnet)
{
    struct stat info;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode) ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return LogLineError("no connected socket", errno), false;
    line.Kind = LineKind::Socket;
    line.InFd = line.OutFd = fd;
    line.Telnet = telnet;
    line.WriteAt = SocketBlock;
    line.LookEvery = SocketLook;
    line.Limit = 2 * SocketBlock;
    return true;
}

bool OpenSocket(Line& line, const char* number, bool telnet)
{
    char* end = nullptr;
    long fd = std::strtol(number, &end, 10);
    if (end == number || *end != '\0' || fd < 0 || fd > 65535)
        return LogLineError("not a descriptor number", 0), false;
    return TakeSocket(line, static_cast<int>(fd), telnet);
}

bool OpenStdio(Line& line)
{
    line.Kind = LineKind::Stdio;
    line.InFd = 0;
    line.OutFd = 1;
    // Input from a pipe and output to a terminal still needs the terminal's
    // output raw, or every line end would reach the caller translated.
    line.TerminalFd = isatty(0) || !isatty(1) ? 0 : 1;
    MakeRaw(line.TerminalFd, line.Saved, line.Terminal);
    LocalScreen.Enabled = false;  // standard output is the caller
    return true;
}

}  // namespace

bool FossilLineIsStdio(std::uint8_t port)
{
    const char* value = Setting(port);
    return value != nullptr && std::strcmp(value, "stdio") == 0;
}

std::uint16_t FossilInit(std::uint8_t port)
{
    if (port >= 4)
        return 0;
    Line& line = Lines[port];
    if (!line.Taken) {
        SetUpScreen();
        if (!LineCharsetOf(port, line.Utf8))
            return 0;
        const char* value = Setting(port);
        std::string fallback = "/dev/ttyS" + std::to_string(port);
        bool opened;
        if (value == nullptr)
            opened = OpenDevice(line, fallback.c_str());
        else if (std::strcmp(value, "none") == 0)
            opened = (line.Kind = LineKind::None, true);
        else if (std::strcmp(value, "stdio") == 0)
            opened = OpenStdio(line);
        else if (std::strncmp(value, "socket:", 7) == 0)
            opened = OpenSocket(line, value + 7, false);
        else if (std::strncmp(value, "telnet:", 7) == 0)
            opened = OpenSocket(line, value + 7, true);
        else if (std::strncmp(value, "tcp:", 4) == 0)
            opened = TakeSocket(line, ConnectTcp(value + 4), false);
        else if (std::strncmp(value, "unix:", 5) == 0)
            opened = TakeSocket(line, ConnectUnix(value + 5), false);
        else
            opened = value[0] != '\0' && OpenDevice(line, value);
        if (!opened)
            return LogLineFailed(port), 0;
        line.Taken = true;
        // A line that is standard output as well (a host that names it and
        // hands it over as the standard descriptors) would get every byte
        // twice: standard output is then the caller's, not the operator's.
        if (line.OutFd >= 0 && SameFile(1, line.OutFd))
            LocalScreen.Enabled = false;
        line.Carrier = line.Kind != LineKind::None;
        if (line.ModemLines && !ModemCarrier(line))
            line.Carrier = false;
        line.WasConnected = line.Carrier;
        TakeScreenTerminal();
        SetUpKeyboard(line);
    }
    ActivePort = port;
    LookEvery = line.LookEvery;
    return FossilSignature;
}

void FossilPurgeInput(std::uint8_t port)
{
    Line& line = Lines[port & 3];
    line.InPos = line.InLength = 0;
    if (!line.Carrier || line.InFd < 0)
        return;
    if (line.Terminal && line.TerminalFd == line.InFd) {
        tcflush(line.InFd, TCIFLUSH);
        return;
    }
    // Sockets and pipes have no purge: read off what has arrived.
    for (int rounds = 0; rounds < 64 && line.Carrier; ++rounds) {
        pollfd fd = {line.InFd, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0 || (fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            break;
        ReadInput(line);
        line.InPos = line.InLength = 0;
    }
}

void FossilPurgeOutput(std::uint8_t port)
{
    Line& line = Lines[port & 3];
    line.OutLength = line.Utf8 ? Utf8Rest(line.Out, line.OutLength) : 0;
    // What the kernel still holds for a tty goes too; a socket's cannot.
    if (line.Carrier && line.OutFd >= 0 && line.Kind != LineKind::Socket && isatty(line.OutFd))
        tcflush(line.OutFd, TCOFLUSH);
    WriteScreen();
}

namespace {

// Kept out of line, so that the per-byte calls stay small leaf functions.
[[gnu::noinline]] std::uint8_t TransmitSlow(Line& line, std::uint8_t b)
{
    // On a telnet connection the byte 255 travels doubled; in UTF-8 no byte is 255.
    std::size_t need = line.Utf8 ? Cp437Utf8Length(b) : line.Telnet && b == TelnetIac ? 2 : 1;
    // A full buffer waits for room, as a driver's transmit does; a paced
    // line looks again every few milliseconds, reading what the caller types.
    while (line.Carrier && line.OutLength + need > line.Limit)
        Service(line, line.PaceBytes != 0 ? 10 : -1);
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

}  // namespace

std::uint8_t FossilTransmit(std::uint8_t port, std::uint8_t b)
{
    Line& line = Lines[port & 3];
    if (line.OutLength < line.Limit && line.Carrier && (b != TelnetIac || !line.Telnet) && (b < 0x80 || !line.Utf8))
        [[likely]] {
        line.Out[line.OutLength++] = b;
        return FossilCarrierBit;
    }
    return TransmitSlow(line, b);
}

void FossilLocalWrite(std::uint8_t b)
{
    Screen& s = LocalScreen;
    if (s.Enabled)
        s.Buffer[s.Length++] = b;
    if (++s.Counted == LookEvery || s.Length == ScreenBlock) [[unlikely]]
        ScreenBlockDone();
}

std::size_t FossilQuietRoom(std::uint8_t port)
{
    const Line& line = Lines[port & 3];
    std::size_t room = LookEvery - LocalScreen.Counted;
    std::size_t free = line.Limit > line.OutLength ? line.Limit - line.OutLength : 0;
    if (line.Utf8)
        free /= 3;  // room for the longest characters
    if (line.Carrier && free < room)
        room = free;
    return room == 0 ? 1 : room;
}

std::uint8_t FossilTransmitBlock(std::uint8_t port, const std::uint8_t* data, std::size_t size)
{
    Line& line = Lines[port & 3];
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

std::uint16_t FossilPeek(std::uint8_t port)
{
    Line& line = Lines[port & 3];
    return line.InPos < line.InLength ? line.In[line.InPos] : FossilNothing;
}

std::uint8_t FossilReceive(std::uint8_t port)
{
    Line& line = Lines[port & 3];
    while (line.InPos == line.InLength && line.Carrier)
        Service(line, -1);
    return line.InPos < line.InLength ? line.In[line.InPos++] : 0;
}

std::uint16_t FossilKeyPeek()
{
    return LocalKeyboard.Waiting ? 0 : FossilNothing;
}

std::uint8_t FossilStatus(std::uint8_t port)
{
    Line& line = Lines[port & 3];
    if (line.Carrier)
        Service(line, 0);
    return line.Carrier ? FossilCarrierBit : 0;
}

void FossilIdle(std::uint8_t port, std::uint16_t ms)
{
    Line& line = Lines[port & 3];
    WriteScreen();
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (line.InPos < line.InLength || LocalKeyboard.Waiting || !line.Carrier)
            return;
        long spent = ElapsedMs(start);
        if (spent >= ms)
            return;
        Service(line, static_cast<int>(ms - spent));
    }
}

void FossilPause(std::uint32_t ms)
{
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // The caller sees what came before the pause.
    WriteScreen();
    Line* line = ActivePort >= 0 ? &Lines[ActivePort] : nullptr;
    if (line != nullptr)
        FlushLine(*line, static_cast<int>(ms));
    for (;;) {
        long left = static_cast<long>(ms) - ElapsedMs(start);
        if (left <= 0)
            return;
        // Once the caller has hung up nobody is left to read at that pace,
        // and the host may end us soon after a hang-up.
        if (line != nullptr && line->WasConnected && (!line->Carrier || HangupPending))
            return;
        if (line != nullptr && line->Carrier) {
            Service(*line, static_cast<int>(left));
        } else {
            timespec rest = {static_cast<time_t>(left / 1000), (left % 1000) * 1000000L};
            nanosleep(&rest, nullptr);
        }
    }
}

void FossilFlushScreen()
{
    WriteScreen();
}

void FossilFlushAll(int timeoutMs)
{
    WriteScreen();
    if (ActivePort >= 0)
        FlushLine(Lines[ActivePort], timeoutMs);
}

bool FossilLineIsStandardOutput(std::uint8_t port)
{
    // Asked before the port is opened: what the setting names is compared
    // with what standard output is.
    const char* value = Setting(port);
    if (value == nullptr || std::strcmp(value, "none") == 0)
        return false;  // the serial ports are never anybody's standard output
    if (std::strcmp(value, "stdio") == 0)
        return true;
    struct stat out, line;
    if (fstat(1, &out) != 0)
        return false;
    if (std::strncmp(value, "socket:", 7) == 0) {
        char* end = nullptr;
        long fd = std::strtol(value + 7, &end, 10);
        return end != value + 7 && *end == '\0' && fd >= 0 && fd <= 65535 && SameFile(1, static_cast<int>(fd));
    }
    return stat(value, &line) == 0 && S_ISCHR(line.st_mode) && S_ISCHR(out.st_mode) && line.st_rdev == out.st_rdev;
}

void FossilKeyboardFlush()
{
    if (LocalKeyboard.Fd >= 0)
        tcflush(LocalKeyboard.Fd, TCIFLUSH);
    LocalKeyboard.Waiting = false;
}

void FossilRestoreTerminals()
{
    for (const Line& line : Lines)
        if (line.Terminal)
            tcsetattr(line.TerminalFd, TCSANOW, &line.Saved);
    if (LocalKeyboard.Saved)
        tcsetattr(0, TCSANOW, &LocalKeyboard.Settings);
    // Last: the screen may be the keyboard's terminal, whose settings were
    // saved after the screen's change.
    if (LocalScreen.Raw)
        tcsetattr(1, TCSANOW, &LocalScreen.Saved);
}

bool FossilScreenIsRaw()
{
    return LocalScreen.Raw;
}
