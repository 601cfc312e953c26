// The line is opened by the driver's own code, so that the answer is the one
// a run would get. Nothing is sent; a terminal gets its settings back at once,
// and a connection that the check made is closed cleanly.

#include "tools/check/Line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/Driver.h"
#include "platform/linux/LineSetting.h"
#include "platform/linux/Terminals.h"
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
    Line& line = Lines[0];
    line.Setting = ParseLineSetting(value, 0);
    errno = 0;
    bool opened = LineOpen(line, 0);
    int error = errno;
    TerminalsRestore();
    std::printf("line: %s\n", value);
    if (!opened) {
        std::printf("opens: no: %s\n", error != 0 ? std::strerror(error) : Refusal(line.Setting));
        for (const std::string& advice : LineAdvice(value))
            std::printf("%s\n", advice.c_str());
        return 1;
    }
    const bool socket = line.Setting.Kind == LineSettingKind::Socket || line.Setting.Kind == LineSettingKind::Telnet ||
                        line.Setting.Kind == LineSettingKind::Tcp || line.Setting.Kind == LineSettingKind::Unix;
    const bool none = line.Setting.Kind == LineSettingKind::None;
    const bool carrier = !none && line.Ops->CarrierHolds(line);
    std::printf("opens: yes\n");
    std::printf("kind: %s%s\n", line.Ops->Name,
                line.Telnet  ? " (telnet)"
                : line.Owned ? " (connected by kelbrant)"
                             : "");
    std::printf("terminal: %s\n", YesNo(line.Terminal));
    std::printf("socket: %s\n", YesNo(socket));
    std::printf("carrier: %s%s\n", carrier ? "present" : "absent", line.ModemLines ? " (DCD)" : "");
    std::printf("standard input: %s\n", YesNo(LineUsesDescriptor(line.Setting, 0)));
    std::printf("standard output: %s\n", YesNo(LineUsesDescriptor(line.Setting, 1)));
    line.Carrier = false;  // nothing is read off or drained
    LineClose(line);
    return 0;
}
