#include "platform/linux/files/LineSetting.h"

#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// "N" of socket:N and telnet:N: a descriptor number, nothing else.
int DescriptorNumber(const char* text)
{
    char* end = nullptr;
    long fd = std::strtol(text, &end, 10);
    // strtol stops at the first character it cannot use: "5x" leaves end on the x and gives -1, as
    // do a text without digits and 65536.
    if (end == text || *end != '\0' || fd < 0 || fd > 65535)
        return -1;
    return static_cast<int>(fd);
}

bool StartsWith(const char* value, const char* prefix)
{
    return std::strncmp(value, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

LineSetting ParseLineSetting(const char* value, std::uint8_t port)
{
    LineSetting setting;
    if (value == nullptr) {
        setting.Target = "/dev/ttyS" + std::to_string(port);
    } else if (std::strcmp(value, "none") == 0) {
        setting.Kind = LineSettingKind::None;
    } else if (std::strcmp(value, "stdio") == 0) {
        setting.Kind = LineSettingKind::Stdio;
    } else if (StartsWith(value, "socket:")) {
        setting.Kind = LineSettingKind::Socket;
        // Seven characters are the prefix, so "socket:5" leaves "5". A bad number keeps the kind
        // and sets Fd to -1, which LineOpen refuses.
        setting.Fd = DescriptorNumber(value + 7);
    } else if (StartsWith(value, "telnet:")) {
        setting.Kind = LineSettingKind::Telnet;
        setting.Fd = DescriptorNumber(value + 7);
    } else if (StartsWith(value, "tcp:")) {
        setting.Kind = LineSettingKind::Tcp;
        setting.Target = value + 4;
    } else if (StartsWith(value, "unix:")) {
        setting.Kind = LineSettingKind::Unix;
        setting.Target = value + 5;
    } else {
        setting.Target = value;
    }
    return setting;
}

const char* LineSettingVariable(std::uint8_t port)
{
    static const char* const Names[4] = {"FOSSIL_COM1", "FOSSIL_COM2", "FOSSIL_COM3", "FOSSIL_COM4"};
    // The mask keeps the index inside the table: port 5 would give FOSSIL_COM2.
    return Names[port & 3];
}

LineSetting LineSettingOf(std::uint8_t port)
{
    // Ports from 4 up never reach the environment; nullptr gives them their /dev/ttyS device.
    return ParseLineSetting(port < 4 ? std::getenv(LineSettingVariable(port)) : nullptr, port);
}

bool PtyMasterNumber(int fd, unsigned& number)
{
    return isatty(fd) && ioctl(fd, TIOCGPTN, &number) == 0;
}

bool SameFile(int a, int b)
{
    struct stat x, y;
    if (fstat(a, &x) != 0 || fstat(b, &y) != 0)
        return false;
    if (!S_ISCHR(x.st_mode) || !S_ISCHR(y.st_mode))
        return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    // A terminal is the one its device number names, wherever it was opened;
    // but every pseudo-terminal's master is the same device, and only the
    // number of its pair tells one master from another.
    if (x.st_rdev != y.st_rdev)
        return false;
    unsigned m = 0, n = 0;
    const bool masterA = PtyMasterNumber(a, m);
    const bool masterB = PtyMasterNumber(b, n);
    if (masterA != masterB)
        return false;
    return !masterA || (m == n && x.st_dev == y.st_dev && x.st_ino == y.st_ino);
}

bool LineUsesDescriptor(const LineSetting& setting, int fd)
{
    switch (setting.Kind) {
    case LineSettingKind::None:
    case LineSettingKind::Tcp:
    case LineSettingKind::Unix:
        return false;  // nobody's standard descriptor: we make these lines ourselves
    case LineSettingKind::Stdio:
        return fd == 0 || fd == 1 || SameFile(fd, 0) || SameFile(fd, 1);
    case LineSettingKind::Socket:
    case LineSettingKind::Telnet:
        // Fd is checked first, so a setting whose number did not parse matches no descriptor.
        return setting.Fd >= 0 && (fd == setting.Fd || SameFile(fd, setting.Fd));
    case LineSettingKind::Device:
        break;
    }
    // /dev/tty is whatever terminal controls us; the file itself is only
    // a name for it.
    if (setting.Target == "/dev/tty")
        return isatty(fd) && tcgetsid(fd) >= 0 && tcgetsid(fd) == getsid(0);
    struct stat named, given;
    return stat(setting.Target.c_str(), &named) == 0 && fstat(fd, &given) == 0 && S_ISCHR(named.st_mode) &&
           S_ISCHR(given.st_mode) && named.st_rdev == given.st_rdev;
}
