// The line is opened by the driver's own code, so that the answer is the one
// a run would get. Nothing is sent; a terminal gets its settings back at once,
// and a connection that the check made is closed cleanly.

#include "tools/check/Line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    const LineFacts line = DriverLineFacts(setting);
    std::printf("line: %s\n", value);
    if (!line.Opens) {
        std::printf("opens: no: %s\n", line.Error != 0 ? std::strerror(line.Error) : Refusal(setting));
        for (const std::string& advice : LineAdvice(value))
            std::printf("%s\n", advice.c_str());
        return 1;
    }
    std::printf("opens: yes\n");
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
