/*
 * Turns a setting that did not open into lines of help for the person who typed it. LineAdvice
 * parses the value again, has ReadAs say what it was taken for, and asks NearestSetting for a
 * correction only when the value was read as a device path, which is where an unknown word lands.
 * NearestSetting tries an absolute path, the plain words, the kinds with a colon, the DOS port
 * names and a bare device name, in that order, and the first match wins.
 */
#include "tools/check/LineAdvice.h"

#include <algorithm>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>

#include "platform/linux/files/LineSetting.h"
#include "text/TextUtil.h"
#include "tools/ToolText.h"

namespace {

constexpr const char* Forms =
    "settings: a device path (/dev/ttyS0, /dev/ttyUSB0, /dev/pts/7), stdio, socket:N, telnet:N, tcp:HOST:PORT,"
    " unix:PATH or none";

std::string Lower(std::string_view text)
{
    // Only A to Z change, whatever the locale, and the length stays the same, so a position found
    // in the lower-case copy also fits the original text.
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool Near(std::string_view typed, std::string_view word)
{
    return NearWord(typed, word);
}

bool IsCharacterDevice(const std::string& path)
{
    // stat follows links, so a link that leads to a character device counts too.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::size_t SharedStart(std::string_view a, std::string_view b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return n;
}

// A device path under /dev that names nothing: the character device in the
// same folder whose name is nearest, at most two slips away; of equally near
// ones the one that shares the longest start with it ("ttyS9": "ttyS0", not
// "tty19").
std::string NearestDevice(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    std::string folder = path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    // The slash in "/dev/" keeps out folders such as /devices. A path that ends in a slash leaves
    // no name to compare.
    if ((folder != "/dev" && folder.rfind("/dev/", 0) != 0) || name.empty())
        return "";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return "";
    std::string best;
    std::size_t bestDistance = 3;
    std::size_t bestShared = 0;
    while (const dirent* entry = readdir(dir)) {
        std::string candidate = entry->d_name;
        std::size_t d = EditDistance(name, candidate);
        std::size_t shared = SharedStart(name, candidate);
        std::string full = folder + "/" + candidate;
        // The last tie goes to the path that sorts first, so the answer does not depend on the
        // order of readdir: for ttyS9, ttyS0 and ttyS1 are equally near and share four letters,
        // and ttyS0 wins.
        bool better =
            d < bestDistance || (d == bestDistance && (shared > bestShared || (shared == bestShared && full < best)));
        // A distance as long as the name would replace all of it: for /dev/pts/7 the entry 3 is
        // one slip away, but the name has one character, so it is not offered. The stat comes last
        // and runs only for a candidate that would win.
        if (better && d < name.size() && IsCharacterDevice(full)) {
            best = full;
            bestDistance = d;
            bestShared = shared;
        }
    }
    closedir(dir);
    return best;
}

// The valid setting that a value read as a device path was probably meant
// to be, or "".
std::string NearestSetting(std::string_view value, const LineSetting& setting)
{
    std::string_view trimmed = TrimBlanksAndTabs(value);
    std::string lower = Lower(trimmed);
    if (!trimmed.empty() && trimmed.front() == '/') {
        struct stat st;
        // A path that exists gets no suggestion, even when it is not a character device.
        return stat(setting.Target.c_str(), &st) == 0 ? "" : NearestDevice(setting.Target);
    }
    for (const char* word : {"stdio", "none"})
        if (Near(lower, word))
            return word;
    // COM2 has no colon and goes on to the port test below, where '2' less one gives /dev/ttyS1,
    // since DOS counts from 1 and ttyS from 0.
    std::size_t colon = lower.find(':');
    if (colon != std::string::npos) {
        // The kind is compared in lower case, but the rest is cut from the typed text, because a
        // Unix path must keep its case: "Sockt: 5" gives "sockt" and "5", and so "socket:5".
        std::string prefix = std::string(TrimBlanksAndTabs(std::string_view(lower).substr(0, colon)));
        std::string rest(TrimBlanksAndTabs(trimmed.substr(colon + 1)));
        for (const char* kind : {"socket", "telnet", "tcp", "unix"})
            if (Near(prefix, kind))
                return std::string(kind) + ":" + rest;
    }
    // A DOS port name: COM1 ... COM4 are the serial devices of ports 1 to 4.
    if ((lower.size() == 4 || (lower.size() == 5 && lower[4] == ':')) && lower.rfind("com", 0) == 0 &&
        lower[3] >= '1' && lower[3] <= '4')
        return "/dev/ttyS" + std::string(1, static_cast<char>(lower[3] - 1));
    // A bare name keeps its typed case, as Linux file names are case-sensitive, and is offered
    // only when the device exists.
    if (!trimmed.empty() && trimmed.find('/') == std::string_view::npos &&
        IsCharacterDevice("/dev/" + std::string(trimmed)))
        return "/dev/" + std::string(trimmed);
    return "";
}

std::string ReadAs(const LineSetting& setting)
{
    switch (setting.Kind) {
    case LineSettingKind::Device:
        // Must come before front(), which may not be called on an empty string.
        if (setting.Target.empty())
            return "nothing: an empty setting names no line";
        if (setting.Target.front() != '/')
            return "the device path " + setting.Target +
                   ", relative to the current folder, since it is none of the other settings";
        return "the device path " + setting.Target;
    case LineSettingKind::Socket:
    case LineSettingKind::Telnet: {
        std::string what =
            setting.Kind == LineSettingKind::Socket ? "the connected socket" : "the caller's raw telnet connection";
        if (setting.Fd < 0)
            return what + " inherited as descriptor N, but N must be a descriptor number from 0 to 65535";
        return what + " inherited as descriptor " + std::to_string(setting.Fd) + ", which the host must pass open";
    }
    case LineSettingKind::Tcp:
        return "a host that listens for the door at " + setting.Target +
               " (HOST:PORT, such as 127.0.0.1:7001 or [::1]:7001)";
    case LineSettingKind::Unix:
        return "a host that listens for the door at the Unix socket " + setting.Target;
    case LineSettingKind::Stdio:
        return "standard input and output";
    case LineSettingKind::None:
        break;
    }
    return "no line";
}

}  // namespace

std::vector<std::string> LineAdvice(const char* value)
{
    LineSetting setting = ParseLineSetting(value, 0);
    std::vector<std::string> lines{"read as: " + ReadAs(setting)};
    if (setting.Kind == LineSettingKind::Device) {
        std::string nearest = NearestSetting(value, setting);
        if (!nearest.empty() && nearest != value)
            lines.push_back("nearest setting: " + nearest);
    }
    // Added whatever was found above, so the list holds two or three lines.
    lines.emplace_back(Forms);
    return lines;
}
