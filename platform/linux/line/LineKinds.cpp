// The kinds of caller's line: a device (a serial tty or a pseudo-terminal),
// standard input and output, a socket (handed over, or connected to by us),
// and none. What differs between them is in their tables of operations.

#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/Log.h"
#include "platform/linux/line/Connect.h"
#include "platform/linux/line/Line.h"
#include "platform/linux/line/LineCheck.h"
#include "platform/linux/LogLine.h"
#include "platform/linux/files/Terminals.h"
#include "platform/linux/files/Time.h"

namespace {

ssize_t ReadFd(Line& line, std::uint8_t* into, std::size_t size)
{
    return read(line.InFd, into, size);
}

ssize_t WriteFd(Line& line, const std::uint8_t* data, std::size_t size)
{
    return WriterWrite({line.OutFd, line.OutSocket}, data, size);
}

ssize_t ReceiveSocket(Line& line, std::uint8_t* into, std::size_t size)
{
    return recv(line.InFd, into, size, MSG_DONTWAIT);
}

ssize_t SendSocket(Line& line, const std::uint8_t* data, std::size_t size)
{
    return send(line.OutFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
}

ssize_t NoData(Line&, std::uint8_t*, std::size_t)
{
    return 0;
}

ssize_t NoSend(Line&, const std::uint8_t*, std::size_t)
{
    return 0;
}

// A terminal purges its input itself; sockets and pipes have no purge, so
// what has arrived is read off.
void DropTerminalInput(Line& line)
{
    if (line.Terminal && line.TerminalFd == line.InFd)
        tcflush(line.InFd, TCIFLUSH);
    else
        DrainInput(line);
}

void DropSocketInput(Line& line)
{
    DrainInput(line);
}

// What the kernel still holds for a tty goes too; a socket's cannot.
void DropTerminalOutput(Line& line)
{
    if (isatty(line.OutFd))
        tcflush(line.OutFd, TCOFLUSH);
}

void DropNothing(Line&) {}

// A line whose modem lines could not be asked at open has its carrier known
// from reads and writes alone, as has one whose query fails later.
bool CarrierFromModem(const Line& line)
{
    return !line.ModemLines || ModemCarrier(line.InFd) != CarrierState::Absent;
}

bool CarrierAlways(const Line&)
{
    return true;
}

// A terminal's output is purged in the kernel too, and a pipe tells
// nothing of what it holds: only sockets are paced by what they hold.
const LineOps DeviceOps = {"device", TerminalLook, TerminalBlock,     2 * TerminalBlock,  false,           false,
                           ReadFd,   WriteFd,      DropTerminalInput, DropTerminalOutput, CarrierFromModem};
const LineOps StdioOps = {"stdio", TerminalLook, TerminalBlock,     2 * TerminalBlock,  false,        false,
                          ReadFd,  WriteFd,      DropTerminalInput, DropTerminalOutput, CarrierAlways};
const LineOps SocketOps = {"socket",      SocketLook, SocketBlock,     2 * SocketBlock, true,         true,
                           ReceiveSocket, SendSocket, DropSocketInput, DropNothing,     CarrierAlways};
const LineOps NoneOps = {"none", TerminalLook, TerminalBlock, 2 * TerminalBlock, false,        false,
                         NoData, NoSend,       DropNothing,   DropNothing,       CarrierAlways};

TerminalSlot LineSlot(std::uint8_t port)
{
    return static_cast<TerminalSlot>(TerminalLine0 + (port & 3));
}

void UseOps(Line& line, const LineOps& ops)
{
    line.Ops = &ops;
    line.LookEvery = ops.LookEvery;
    line.WriteAt = ops.WriteAt;
    line.Limit = ops.Limit;
}

bool OpenDevice(Line& line, std::uint8_t port, const char* path)
{
    if (path[0] == '\0')
        return LogLineError("an empty device name", 0), false;
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return LogLineError("cannot open it for reading and writing", errno), false;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        LogLineError("not a character device", 0);
        close(fd);
        return false;
    }
    UseOps(line, DeviceOps);
    line.InFd = line.OutFd = fd;
    line.TerminalFd = fd;
    line.Terminal = TerminalMakeRaw(LineSlot(port), fd);
    // Decided once: a line whose modem lines cannot be asked (a
    // pseudo-terminal, a device without them) has none for the run.
    line.ModemLines = ModemCarrier(fd) != CarrierState::Unavailable;
    if (!line.ModemLines && LogActive())
        LogWrite(std::string(LogLineSetting(port).View()) +
                 ": modem lines unavailable, the carrier is known from reads and writes");
    if (line.ModemLines && line.Terminal) {
        // A quarter second of the line's speed (ten bits a byte), at least 64 bytes.
        static const struct {
            speed_t Code;
            unsigned Rate;
        } Speeds[] = {{B300, 300},       {B1200, 1200},     {B2400, 2400},    {B4800, 4800},
                      {B9600, 9600},     {B19200, 19200},   {B38400, 38400},  {B57600, 57600},
                      {B115200, 115200}, {B230400, 230400}, {B460800, 460800}};
        unsigned rate = 115200;
        for (const auto& speed : Speeds)
            if (cfgetospeed(&TerminalSaved(LineSlot(port))) == speed.Code)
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
    UseOps(line, SocketOps);
    line.InFd = line.OutFd = fd;
    line.Telnet = telnet;
    int protocol = 0;
    socklen_t length = sizeof protocol;
    line.Tcp = getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 && protocol == IPPROTO_TCP;
    return true;
}

bool OpenStdio(Line& line, std::uint8_t port)
{
    UseOps(line, StdioOps);
    line.InFd = 0;
    // Standard output is the host's, and a write to it as the host gave it
    // would wait in the kernel for as long as the caller does not read: the
    // driver writes through a descriptor that never waits, and waits itself,
    // where the hang-up and the minute without progress are seen.
    const Writer out = WriterFor(1);
    line.OutFd = out.Fd;
    line.OutSocket = out.Socket;
    // Input from a pipe and output to a terminal still needs the terminal's
    // output raw, or every line end would reach the caller translated.
    line.TerminalFd = isatty(0) || !isatty(1) ? 0 : 1;
    line.Terminal = TerminalMakeRaw(LineSlot(port), line.TerminalFd);
    return true;
}

}  // namespace

// Every way in which a line fails to open ends here, with false.
bool LineOpen(Line& line, std::uint8_t port)
{
    const LineSetting& setting = line.Setting;
    switch (setting.Kind) {
    case LineSettingKind::None:
        UseOps(line, NoneOps);
        return true;
    case LineSettingKind::Stdio:
        return OpenStdio(line, port);
    case LineSettingKind::Socket:
    case LineSettingKind::Telnet:
        if (setting.Fd < 0)
            return LogLineError("not a descriptor number", 0), false;
        return TakeSocket(line, setting.Fd, setting.Kind == LineSettingKind::Telnet);
    case LineSettingKind::Tcp:
    case LineSettingKind::Unix: {
        int fd = setting.Kind == LineSettingKind::Tcp ? ConnectTcp(setting.Target.c_str())
                                                      : ConnectUnix(setting.Target.c_str());
        if (TakeSocket(line, fd, false))
            return line.Owned = true;
        if (fd >= 0)
            close(fd);
        return false;
    }
    case LineSettingKind::Device:
        break;
    }
    return OpenDevice(line, port, setting.Target.c_str());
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
    ssize_t n = line.Ops->Receive(line, line.In + line.InLength, InCapacity - line.InLength);
    if (n > 0 && line.Telnet)
        line.InLength +=
            TelnetDecode(line.Decoder, line.In + line.InLength, static_cast<std::size_t>(n), line.In + line.InLength);
    else if (n > 0)
        line.InLength += static_cast<std::size_t>(n);
    else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        LoseCarrier(line);  // end of file, a hung-up terminal, a reset connection
}

void WriteOutput(Line& line)
{
    std::size_t done = 0;
    while (done < line.OutLength) {
        ssize_t n = line.Ops->Send(line, line.Out + done, line.OutLength - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            line.Delivered += static_cast<std::uint64_t>(n);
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

CarrierState ModemCarrier(int fd)
{
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0)
        return CarrierState::Unavailable;
    return (bits & TIOCM_CAR) != 0 ? CarrierState::Present : CarrierState::Absent;
}

bool LineShutDown(Line& line)
{
    if (!line.Owned || line.InFd < 0)
        return false;
    // A socket closed with unread input is reset, and the reset drops what
    // the kernel still holds for the caller: our end is shut down first, so
    // that the other end sees the end of the output after its last byte,
    // and what it still sends is read off until it closes too or falls
    // quiet: a host that waits for our exit before it closes must not wait
    // long.
    shutdown(line.OutFd, SHUT_WR);
    return line.Carrier;
}

void LineClose(Line& line)
{
    if (!line.Owned || line.InFd < 0)
        return;
    close(line.InFd);
    line.InFd = line.OutFd = -1;
    line.Carrier = false;
    line.Owned = false;
}

void DrainInput(Line& line)
{
    for (int rounds = 0; rounds < 64 && line.Carrier && line.InFd >= 0; ++rounds) {
        pollfd fd = {line.InFd, POLLIN, 0};
        if (TimePoll(&fd, 1, 0) <= 0 || (fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            break;
        ReadInput(line);
        line.InPos = line.InLength = 0;
    }
}

LineFacts DriverLineFacts(const LineSetting& setting)
{
    LineFacts facts;
    Line line;
    line.Setting = setting;
    errno = 0;
    facts.Opens = LineOpen(line, 0);
    facts.Error = facts.Opens ? 0 : errno;
    TerminalsRestore();
    if (!facts.Opens)
        return facts;
    const LineSettingKind kind = setting.Kind;
    facts.Kind = line.Ops->Name;
    facts.Telnet = line.Telnet;
    facts.Connected = line.Owned;
    facts.Terminal = line.Terminal;
    facts.Socket = kind == LineSettingKind::Socket || kind == LineSettingKind::Telnet || kind == LineSettingKind::Tcp ||
                   kind == LineSettingKind::Unix;
    facts.Carrier = kind != LineSettingKind::None && line.Ops->CarrierHolds(line);
    facts.ModemLines = line.ModemLines;
    line.Carrier = false;  // nothing is read off or drained
    LineShutDown(line);
    LineClose(line);
    return facts;
}
