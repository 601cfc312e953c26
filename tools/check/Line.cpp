// The line is opened by the driver's own code, so that the answer is the one
// a run would get. Nothing is sent; a terminal gets its settings back at once,
// and a connection that the check made is closed cleanly.

#include "tools/check/Line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>

#include "platform/linux/line/LineCheck.h"
#include "platform/linux/files/LineSetting.h"
#include "tools/check/LineAdvice.h"

namespace {

const char* YesNo(bool yes)
{
    return yes ? "yes" : "no";
}

// Why a line did not open when the system gave no error of its own.
const char* Refusal(const LineSetting& setting)
{
    // Asked only when the driver gave no error number, so the cause is worked out from the parsed
    // setting alone. Stdio and none have no text of their own and end at "refused".
    switch (setting.Kind) {
    case LineSettingKind::Socket:
    case LineSettingKind::Telnet:
        return setting.Fd < 0 ? "the number after the colon is no descriptor" : "not a connected socket";
    case LineSettingKind::Tcp:
    case LineSettingKind::Unix:
        return "no connection could be made";
    case LineSettingKind::Device:
        return setting.Target.empty() ? "the setting is empty" : "not a character device";
    case LineSettingKind::Stdio:
    case LineSettingKind::None:
        break;
    }
    return "refused";
}

}  // namespace

int CheckLine(const char* value)
{
    const LineSetting setting = ParseLineSetting(value, 0);
    // The one attempt to open the line: the report below is made from these facts and the parsed
    // setting.
    const LineFacts line = DriverLineFacts(setting);
    std::printf("line: %s\n", value);
    if (!line.Opens) {
        std::printf("opens: no: %s\n", line.Error != 0 ? std::strerror(line.Error) : Refusal(setting));
        for (const std::string& advice : LineAdvice(value))
            std::printf("%s\n", advice.c_str());
        return 1;
    }
    std::printf("opens: yes\n");
    // Telnet is tested first, so a telnet line that kelbrant also connected is shown only as
    // telnet.
    std::printf("kind: %s%s\n", line.Kind,
                line.Telnet      ? " (telnet)"
                : line.Connected ? " (connected by kelbrant)"
                                 : "");
    std::printf("terminal: %s\n", YesNo(line.Terminal));
    std::printf("socket: %s\n", YesNo(line.Socket));
    std::printf("carrier: %s%s\n", line.Carrier ? "present" : "absent", line.ModemLines ? " (DCD)" : "");
    std::printf("standard input: %s\n", YesNo(LineUsesDescriptor(setting, 0)));
    std::printf("standard output: %s\n", YesNo(LineUsesDescriptor(setting, 1)));
    return 0;
}

namespace {

// What is wrong with the setting as far as can be seen without opening the
// line, or "" when nothing is.
std::string FormFault(const LineSetting& setting)
{
    struct stat info {};
    // Each case returns at its first fault. The order matters: info holds nothing useful until
    // fstat or stat has succeeded, so the kind of file is tested last.
    switch (setting.Kind) {
    case LineSettingKind::Socket:
    case LineSettingKind::Telnet:
        if (setting.Fd < 0)
            return "the number after the colon is no descriptor";
        // fstat sees only this process's own descriptors, so the host must pass the descriptor to
        // the check just as it would to the program. Whether the socket is connected is not tested
        // here.
        if (fstat(setting.Fd, &info) != 0)
            return "descriptor " + std::to_string(setting.Fd) + " is not open: the host must pass it open";
        if (!S_ISSOCK(info.st_mode))
            return "descriptor " + std::to_string(setting.Fd) + " is not a socket";
        return "";
    case LineSettingKind::Tcp: {
        // The last colon splits host from port, so that an IPv6 address keeps its own colons:
        // [::1]:7001 gives port 7001.
        std::size_t colon = setting.Target.rfind(':');
        std::uint32_t port = 0;
        // One to five characters must follow the colon, so a port of digits is at most 99999 and
        // cannot overflow. Without a colon digits is false and the loop does not run, although
        // colon + 1 has wrapped to 0.
        bool digits =
            colon != std::string::npos && colon + 1 < setting.Target.size() && setting.Target.size() - colon - 1 <= 5;
        for (std::size_t i = colon + 1; digits && i < setting.Target.size(); ++i) {
            digits = setting.Target[i] >= '0' && setting.Target[i] <= '9';
            port = port * 10 + static_cast<std::uint32_t>(setting.Target[i] - '0');
        }
        // A colon at 0 means an empty host. For example, localhost:70000 passes the loop with five
        // digits, but 70000 is over 65535 and is refused.
        if (colon == 0 || colon == std::string::npos || !digits || port == 0 || port > 65535)
            return "tcp: takes HOST:PORT, a port from 1 to 65535";
        return "";
    }
    case LineSettingKind::Unix:
        // stat looks at the name without connecting, so a socket file that no host listens on
        // still passes.
        if (stat(setting.Target.c_str(), &info) != 0)
            return setting.Target + ": " + std::strerror(errno);
        return S_ISSOCK(info.st_mode) ? "" : setting.Target + " is not a socket";
    case LineSettingKind::Device:
        if (setting.Target.empty())
            return "the setting is empty";
        // Only the kind of file is tested, not whether this user may open it.
        if (stat(setting.Target.c_str(), &info) != 0)
            return setting.Target + ": " + std::strerror(errno);
        return S_ISCHR(info.st_mode) ? "" : setting.Target + " is not a character device";
    case LineSettingKind::Stdio:
    case LineSettingKind::None:
        break;
    }
    return "";
}

}  // namespace

int CheckLineForm(const char* value)
{
    const LineSetting setting = ParseLineSetting(value, 0);
    std::printf("line: %s\n", value);
    // An empty string is the only sign of success, so a new case in FormFault must return text for
    // a fault.
    std::string fault = FormFault(setting);
    if (!fault.empty()) {
        std::printf("usable: no: %s\n", fault.c_str());
        for (const std::string& advice : LineAdvice(value))
            std::printf("%s\n", advice.c_str());
        return 1;
    }
    std::printf("usable: yes, as far as can be seen without opening it\n");
    return 0;
}
