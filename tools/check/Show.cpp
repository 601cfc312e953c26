// The caller's line is this process's standard input and output ("stdio"),
// so that the display goes through the run's own player, link and driver:
// what the caller would see, key waits that take this terminal's keys, and
// the driver's UTF-8 form where the terminal shows UTF-8.

#include "tools/check/Show.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/RunState.h"
#include "config/Configuration.h"
#include "link/Link.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/linux/screen/ScreenCharset.h"
#include "ratio/Decision.h"
#include "ratio/DisplayPlayer.h"
#include "records/DoorSys.h"
#include "records/DropFile.h"
#include "records/ExitInfo.h"
#include "text/TextUtil.h"
#include "tools/ToolText.h"

namespace {

const char* const Tool = "kelbrant-check";

[[noreturn]] void Refuse(const std::string& message, int code)
{
    std::fprintf(stderr, "%s: %s\n", Tool, message.c_str());
    ProcessExit(code);
}

bool SameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// A class by the words a sysop would use for it, or the name of its display
// file without the extension.
bool ClassNamed(std::string_view name, RatioClass& ratioClass)
{
    const struct {
        const char* Name;
        RatioClass Class;
    } names[] = {{"special", RatioClass::Special},   {"exempt", RatioClass::Exempt},
                 {"ratio-ok", RatioClass::RatioOk},  {"ratiook", RatioClass::RatioOk},
                 {"ok", RatioClass::RatioOk},        {"ratio-bad", RatioClass::RatioBad},
                 {"ratiobad", RatioClass::RatioBad}, {"bad", RatioClass::RatioBad}};
    for (const auto& n : names)
        if (SameLetters(name, n.Name)) {
            ratioClass = n.Class;
            return true;
        }
    return false;
}

// The caller's figures from a record, read as the run reads them but opened
// for reading only: a preview changes nothing and needs no right to write.
void ReadRecordFigures(std::string_view file)
{
    std::vector<std::uint8_t> data;
    std::size_t total = 0;
    bool opened = false;
    if (int code = ReadWholeFile(file, data, 1u << 20, total, opened))
        Refuse(std::string("cannot ") + (opened ? "read " : "open ") + Printable(file) + ": " + ErrorText(code), 2);
    DropFile kind = DropFileKind(file, data.data(), data.size());
    if (kind == DropFile::DoorSys) {
        static DoorSysRecord record;
        ParseDoorSys(record, data.data(), data.size());
        if (record.Fault != DoorSysFault::None)
            Refuse(Printable(file) + " is no DOOR.SYS that kelbrant can use: line " + std::to_string(record.FaultLine),
                   2);
        DoorSysToUser(record.Fields, State.User);
        return;
    }
    if (kind != DropFile::ExitInfo || data.size() < ExitInfoSize)
        Refuse(Printable(file) + " is neither a 476-byte EXITINFO.BBS nor a 52-line DOOR.SYS", 2);
    DecodeExitInfo(data.data(), State.ExitInfo, State.User);
}

}  // namespace

void ShowDisplay(std::string_view what, std::string_view dirArgument, std::string_view record)
{
    // Nothing goes to a log, whatever this shell has set.
    unsetenv("KELBRANT_LOG");
    std::string dir(dirArgument);
    if (dir.back() != '/')
        dir += '/';
    State.FilesPath = dir;

    // Sample figures, those of the program's own example: a caller of level
    // 20 with 25 calls and 2 messages, who has ANSI.
    UserRecord& user = State.User;
    bool sample = record.empty();
    if (sample) {
        user = UserRecord();
        SetUserName(user, "SAM CALLER");
        user.Attribute = 8;
        user.SecLevel = 20;
        user.Calls = 25;
        user.MsgsPosted = 2;
    } else {
        ReadRecordFigures(record);
    }
    bool ansi = (user.Attribute & 8) != 0;
    RatioClass ratioClass = RatioClass::RatioOk;
    std::string path;
    if (ClassNamed(what, ratioClass)) {
        path = FileResolvePath(dir, DisplayFileName(ratioClass, ansi));
    } else {
        std::string name(what);
        path = name.find('/') != std::string::npos ? name : FileResolvePath(dir, name);
        std::int64_t ignored = 0;
        if (FileLook(path, ignored) == FileKind::None)
            Refuse("--show takes a display file in " + Printable(dir) +
                       " or a class (special, exempt, ratio-ok, ratio-bad), not " + Printable(what),
                   2);
    }

    if (StepOutcome found = ReadConfiguration(dir, user.SecLevel, State.Entry); Stops(found)) {
        State.Entry = LevelEntry();
        State.Entry.Level = user.SecLevel;
        State.Entry.Ratio = 10;
        std::fprintf(stderr,
                     "%s: note: %sKELBRANT.CFG gives no line for level %u: the ratio's figures are for a ratio of "
                     "10\n",
                     Tool, Printable(dir).c_str(), static_cast<unsigned>(user.SecLevel));
    }

    // This terminal is the caller's line, in the form it shows.
    setenv("FOSSIL_COM1", "stdio", 1);
    setenv("FOSSIL_COM1_CHARSET", ScreenShowsUtf8(1) ? "utf8" : "cp437", 1);
    constexpr std::uint16_t Baud = 38400;
    if (!OpenPort(0, Baud, user.Attribute))
        Refuse("cannot use this terminal as the caller's line", 1);
    StepOutcome played = PlayDisplayFile(path);
    if (played.Kind == OutcomeKind::Message) {
        for (const std::string& line : played.Lines)
            std::fprintf(stderr, "%s\n", Printable(line).c_str());
    } else if (played.Kind == OutcomeKind::RuntimeError) {
        std::fprintf(stderr, "%s\n", RuntimeErrorLine(played.Code, played.Where).c_str());
    }
    ProcessExit(played.Kind == OutcomeKind::Go || played.Kind == OutcomeKind::Break ? 0 : 1);
}
