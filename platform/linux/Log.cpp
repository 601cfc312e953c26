// The operator log on Linux. KELBRANT_LOG names a file (appended to, one
// write a line, created with mode 0640), "stderr" or "syslog". Whatever goes
// wrong here is dropped: the log never ends, slows or changes the run.

#include "platform/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/Files.h"
#include "platform/linux/Internal.h"
#include "platform/linux/LineSetting.h"
#include "platform/linux/LogLine.h"
#include "text/Cp437.h"

namespace {

enum class Sink : std::uint8_t { Unknown, Off, File, Stderr, Syslog };

Sink Where = Sink::Unknown;
int FileFd = -1;
bool PortKnown = false;
std::uint8_t Port = 0;
int StderrIsLine = -1;  // -1: not yet looked at
std::string Reason;
std::string LineDetail;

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

void WriteOnce(int fd, const std::string& text)
{
    ssize_t n;
    do
        n = write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
}

}  // namespace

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
    Sink sink = Chosen();
    if (sink == Sink::Off)
        return;
    int saved = errno;
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Control bytes would break the log into lines or move a terminal's cursor.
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
    if (sink == Sink::Syslog) {
        static bool opened = false;
        if (!opened)
            openlog("kelbrant", LOG_PID, LOG_USER);
        opened = true;
        syslog(text.rfind("warning:", 0) == 0 ? LOG_WARNING : LOG_NOTICE, "%s %s", stamp, text.c_str());
        errno = saved;
        return;
    }
    std::string out = std::string(stamp) + " kelbrant[" + std::to_string(getpid()) + "]: " + text + "\n";
    if (sink == Sink::Stderr) {
        if (!StderrIsCallerLine())
            WriteOnce(2, out);
    } else {
        if (FileFd < 0) {
            // Opened as the sysop names it, also through a link; a FIFO
            // without a reader must not hold the run up.
            FileFd = open(std::getenv("KELBRANT_LOG"),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640);
            if (FileFd < 0)
                Where = Sink::Off;
        }
        if (FileFd >= 0)
            WriteOnce(FileFd, out);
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
