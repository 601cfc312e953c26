// The operator log on Linux. KELBRANT_LOG names a file (appended to, one
// write a line, created with mode 0640, never through a symbolic link),
// "stderr" or "syslog". Whatever goes wrong here is dropped: the log never
// ends, slows or changes the run. No destination is waited for: a line that
// cannot go at once is dropped and counted, and the run's last line gives
// the count.

#include "platform/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/Files.h"
#include "platform/linux/Internal.h"
#include "platform/linux/files/LineSetting.h"
#include "platform/linux/files/Terminals.h"
#include "platform/linux/LogLine.h"
#include "text/Cp437.h"

namespace {

enum class Sink : std::uint8_t { Unknown, Off, File, Stderr, Syslog };

// How bytes are handed to a destination without waiting.
enum class Way : std::uint8_t {
    Write,   // a descriptor of our own with O_NONBLOCK, or a file, which never makes a writer wait
    Send,    // a socket, with MSG_DONTWAIT on each call: the host's flags stay as they are
    Polled,  // the host's descriptor, shared: written only as far as it takes without waiting
};

// A destination. The rest of a line that went only in part goes first, so
// that lines never run into each other.
struct Outlet {
    int Fd = -1;
    Way How = Way::Write;
    bool Stream = true;  // false: one datagram a line, which goes whole or not at all
    bool Ready = false;  // looked at and opened
    std::string Pending;
    std::uint32_t Dropped = 0;
};

Sink Where = Sink::Unknown;
Outlet Out;
bool PortKnown = false;
std::uint8_t Port = 0;
int StderrIsLine = -1;  // -1: not yet looked at
std::string Reason;
std::string LineDetail;
std::string LoggerPath = LogSystemLoggerPath;

Sink Chosen()
{
    if (Where != Sink::Unknown)
        return Where;
    const char* value = std::getenv("KELBRANT_LOG");
    if (value == nullptr || value[0] == '\0')
        Where = Sink::Off;
    else if (std::strcmp(value, "stderr") == 0)
        Where = Sink::Stderr;
    else if (std::strcmp(value, "syslog") == 0)
        Where = Sink::Syslog;
    else
        Where = Sink::File;
    return Where;
}

// Whether standard error is the line that a port's setting names.
bool StderrIsLineOf(std::uint8_t port)
{
    return LineUsesDescriptor(LineSettingOf(port), 2);
}

// Before the port is known, any port's line counts as the caller's.
bool StderrIsCallerLine()
{
    if (StderrIsLine < 0) {
        bool any = false;
        for (std::uint8_t port = 0; port < 4; ++port)
            if ((!PortKnown || port == Port) && StderrIsLineOf(port))
                any = true;
        StderrIsLine = any;
    }
    return StderrIsLine == 1;
}

// Standard error is shared with the host, who may have handed over a pipe
// that nobody reads or a terminal that is paused. O_NONBLOCK on descriptor 2
// would change the host's own open file: a pipe, FIFO or terminal is opened
// again instead, as a file of our own; a socket takes MSG_DONTWAIT on each
// send; a file or a block device is written as it is, since it never makes a
// writer wait. Where no file of our own can be had (no /proc, a pseudo-
// terminal's master), each write takes only what goes without waiting.
void OpenStderr(Outlet& out)
{
    struct stat info {};
    if (fstat(2, &info) != 0)
        return;
    out.Fd = 2;
    if (S_ISSOCK(info.st_mode)) {
        out.How = Way::Send;
        int type = 0;
        socklen_t size = sizeof type;
        out.Stream = getsockopt(2, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type == SOCK_STREAM;
        return;
    }
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))
        return;
    out.How = Way::Polled;
    int own = OpenOwnDescription(2);
    if (own >= 0) {
        out.Fd = own;
        out.How = Way::Write;
    }
}

// The system logger's socket, as syslog(3) reaches it: a datagram socket,
// or a stream where the logger listens on one.
void OpenLogger(Outlet& out)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (LoggerPath.size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, LoggerPath.c_str(), LoggerPath.size() + 1);
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            out.Fd = fd;
            out.How = Way::Send;
            out.Stream = type == SOCK_STREAM;
            return;
        }
        int error = errno;
        close(fd);
        if (error != EPROTOTYPE)
            return;
    }
}

void OpenFile(Outlet& out)
{
    // A FIFO without a reader must not hold the run up, and a link is never
    // followed: whoever may write the log's folder must not choose what the
    // door's user appends to.
    out.Fd = open(std::getenv("KELBRANT_LOG"), LogFileOpenFlags, 0640);
}

// One try: the bytes that went, or -1 with errno set.
ssize_t TryOnce(const Outlet& out, const char* data, std::size_t size)
{
    switch (out.How) {
    case Way::Write:
        break;
    case Way::Send:
        return send(out.Fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    case Way::Polled: {
        // A terminal that shows room may have less of it than a line needs:
        // a write that waited for the rest would wait for as long as nobody
        // reads.
        pollfd look = {out.Fd, POLLOUT, 0};
        if (poll(&look, 1, 0) != 1 || (look.revents & POLLOUT) == 0) {
            errno = EAGAIN;
            return -1;
        }
        return WriteSharedNow(out.Fd, data, size);
    }
    }
    return write(out.Fd, data, size);
}

// As much of the bytes as the destination takes now.
std::size_t TakeNow(const Outlet& out, const char* data, std::size_t size)
{
    std::size_t taken = 0;
    while (taken < size) {
        ssize_t n = TryOnce(out, data + taken, size - taken);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        taken += static_cast<std::size_t>(n);
        if (!out.Stream)
            break;
    }
    return taken;
}

void Put(Outlet& out, const std::string& line)
{
    if (!out.Pending.empty()) {
        out.Pending.erase(0, TakeNow(out, out.Pending.data(), out.Pending.size()));
        if (!out.Pending.empty()) {
            ++out.Dropped;
            return;
        }
    }
    std::size_t taken = TakeNow(out, line.data(), line.size());
    if (taken == 0)
        ++out.Dropped;
    else if (taken < line.size() && out.Stream)
        out.Pending.assign(line, taken);
}

// The destination, opened at the first line; Off when it cannot be.
bool OutletReady(Sink sink)
{
    if (!Out.Ready) {
        Out.Ready = true;
        if (sink == Sink::Stderr)
            OpenStderr(Out);
        else if (sink == Sink::Syslog)
            OpenLogger(Out);
        else
            OpenFile(Out);
        if (Out.Fd < 0)
            Where = Sink::Off;
    }
    return Out.Fd >= 0;
}

// The line as the log shows it: control bytes would break the log into
// lines or move a terminal's cursor.
std::string Shown(std::string_view line)
{
    std::string text;
    for (char c : line) {
        auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            text += escaped;
        } else if (b >= 128) {
            // Text of the DOS code page, as the log's reader sees it.
            std::uint8_t utf8[4];
            text.append(reinterpret_cast<const char*>(utf8), Cp437ToUtf8(&b, 1, utf8));
        } else {
            text += c;
        }
    }
    return text;
}

// What syslog(3) sends: "<PRI>Mmm dd hh:mm:ss TAG[PID]: MESSAGE", the time
// local, the month in English, no line end.
std::string LoggerMessage(int priority, std::time_t now, const std::string& message)
{
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    char stamp[32] = "";
    if (localtime_r(&now, &local) != nullptr && local.tm_mon >= 0 && local.tm_mon < 12)
        std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d ", Months[local.tm_mon], local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec);
    return "<" + std::to_string(priority) + ">" + stamp + "kelbrant[" + std::to_string(getpid()) + "]: " + message;
}

void Emit(std::string_view line)
{
    Sink sink = Chosen();
    if (sink == Sink::Off)
        return;
    if (sink == Sink::Stderr && StderrIsCallerLine())
        return;
    if (!OutletReady(sink))
        return;
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string text = Shown(line);
    if (sink == Sink::Syslog) {
        // The user facility (8), notice (5) or warning (4).
        int priority = text.rfind("warning:", 0) == 0 ? 8 + 4 : 8 + 5;
        std::string message = LoggerMessage(priority, now, std::string(stamp) + " " + text);
        // A logger that takes a stream reads each message up to a NUL.
        if (Out.Stream)
            message += '\0';
        Put(Out, message);
        return;
    }
    Put(Out, std::string(stamp) + " kelbrant[" + std::to_string(getpid()) + "]: " + text + "\n");
}

}  // namespace

void LogUseSystemLogger(const char* path)
{
    LoggerPath = path;
}

bool LogActive()
{
    return Chosen() != Sink::Off;
}

void LogSelectPort(std::uint8_t port)
{
    PortKnown = true;
    Port = static_cast<std::uint8_t>(port & 3);
    StderrIsLine = -1;
}

void LogWrite(std::string_view line)
{
    int saved = errno;
    Emit(line);
    errno = saved;
}

void LogLastLine(std::string_view line)
{
    int saved = errno;
    if (Out.Dropped == 0) {
        Emit(line);
    } else {
        std::string counted(line);
        counted += ", lines dropped " + std::to_string(Out.Dropped);
        Emit(counted);
    }
    errno = saved;
}

void LogReason(std::string_view reason)
{
    if (LogActive())
        Reason.assign(reason);
}

void LogConsoleLine(std::string_view line)
{
    if (!LogActive())
        return;
    std::string text = "console: ";
    text.append(line);
    if (!Reason.empty())
        text.append(" (").append(Reason).append(")");
    Reason.clear();
    LogWrite(text);
}

ShortText LogErrorText(int code)
{
    switch (code) {
    case FileErrorShortRead:
        return MakeText("the file ends early");
    case FileErrorShortWrite:
        return MakeText("the disk is full");
    case FileErrorForeignLink:
        return MakeText("a symbolic link that neither root, this user nor the folder's owner made: not followed");
    case FileErrorWriteProtected:
        return MakeText("the file system is read-only");
    case FileErrorDeviceFailure:
        return MakeText("input/output error");
    default:
        break;
    }
    ShortText text = MakeText(std::strerror(code));
    if (text.Length > 0 && text.Chars[0] >= 'A' && text.Chars[0] <= 'Z')
        text.Chars[0] = static_cast<char>(text.Chars[0] - 'A' + 'a');
    return text;
}

ShortText LogLineSetting(std::uint8_t port)
{
    port = static_cast<std::uint8_t>(port & 3);
    std::string text = LineSettingVariable(port);
    const char* value = std::getenv(LineSettingVariable(port));
    if (value == nullptr)
        text += " unset, /dev/ttyS" + std::to_string(port);
    else
        text.append("=").append(value);
    return MakeText(text);
}

void LogLineError(const char* what, int error)
{
    if (!LogActive())
        return;
    LineDetail = what;
    if (error != 0)
        LineDetail.append(": ").append(std::strerror(error));
}

void LogLineFailed(std::uint8_t port)
{
    if (!LogActive())
        return;
    std::string reason(LogLineSetting(port).View());
    if (!LineDetail.empty())
        reason.append(": ").append(LineDetail);
    LineDetail.clear();
    LogReason(reason);
}
