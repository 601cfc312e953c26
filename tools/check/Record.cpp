#include "tools/check/Record.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/Configuration.h"
#include "run/DoorSys.h"
#include "run/ExitInfo.h"
#include "run/Record.h"
#include "run/RunLog.h"
#include "base/RunState.h"
#include "platform/Files.h"
#include "ratio/Decision.h"
#include "ratio/DisplayPlayer.h"
#include "ratio/FlagMask.h"
#include "text/TextUtil.h"
#include "tools/ToolText.h"

namespace {

// A record is DOOR.SYS when its name says so or it begins as one does.
bool LooksLikeDoorSys(std::string_view path, const std::vector<std::uint8_t>& data)
{
    std::size_t slash = path.rfind('/');
    std::string base(path.substr(slash == std::string_view::npos ? 0 : slash + 1));
    for (char& c : base)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    if (base.rfind("DOOR.SYS", 0) == 0)
        return true;
    if (base.rfind("EXITINFO", 0) == 0)
        return false;
    return data.size() >= 5 && std::memcmp(data.data(), "COM", 3) == 0 && data[3] >= '0' && data[3] <= '9';
}

// The flags as the letters of DOOR.SYS's flag line.
std::string Letters(const std::uint8_t flags[4])
{
    char columns[DoorSysFlagColumns];
    EncodeDoorSysFlags(flags, columns);
    std::string text;
    for (char c : columns)
        if (c != ' ')
            text += c;
    return text.empty() ? "none" : text;
}

void PrintFlags(const char* label, const std::uint8_t flags[4])
{
    std::printf("%-16s", label);
    for (unsigned set = 0; set < 4; ++set)
        std::printf("%s%c %s", set == 0 ? "" : "  ", 'A' + set, FlagSetText(flags[set]).c_str());
    std::printf("  (letters %s)\n", Letters(flags).c_str());
}

int WouldStop(const std::vector<std::string>& lines)
{
    std::printf("\nThe run would stop early, with:\n");
    for (const std::string& line : lines)
        std::printf("  %s\n", Printable(line).c_str());
    return 1;
}

// The end that a step of the run calls for, as the console would show it.
int WouldStop(const StepOutcome& outcome)
{
    if (outcome.Kind == OutcomeKind::RuntimeError)
        return WouldStop(std::vector<std::string>{RuntimeErrorLine(outcome.Code, outcome.Where)});
    return WouldStop(outcome.Lines);
}

}  // namespace

int CheckRecord(std::string_view file, std::string_view dirArgument)
{
    std::string dir(dirArgument);
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    std::vector<std::uint8_t> data;
    std::size_t total = 0;
    bool opened = false;
    if (int code = ReadWholeFile(file, data, SIZE_MAX, total, opened)) {
        std::fprintf(stderr, "kelbrant-check: cannot %s %s: %s\n", opened ? "read" : "open", Printable(file).c_str(),
                     ErrorText(code).c_str());
        return 2;
    }

    bool doorSys = LooksLikeDoorSys(file, data);
    UserRecord& user = State.User;
    RecordLook look;
    look.DoorSys = doorSys;
    look.Size = data.size();
    std::printf("record:         %s (%s, %zu bytes)\n", Printable(file).c_str(), doorSys ? "DOOR.SYS" : "EXITINFO.BBS",
                data.size());
    if (doorSys) {
        DoorSysRecord& record = State.DoorSys;
        record.Bytes = data;
        ParseDoorSys(record);
        if (record.Fault != DoorSysFault::None)
            return WouldStop({DoorSysFaultText(record, "DOOR.SYS"), "Program ABORT!"});
        DoorSysToUser(record, user);
        State.ExitInfo.Baud = record.Fields.Baud;
    } else {
        if (data.size() < ExitInfoSize)
            return WouldStop({"Runtime error 100 at 0001:0001. (the record is shorter than 476 bytes)"});
        DecodeExitInfo(data.data(), State.ExitInfo, user);
        look.NameLength = data[UserRecordOffset + UserNameOffset];
    }
    look.Baud = State.ExitInfo.Baud;
    look.Calls = user.Calls;
    look.MsgsPosted = user.MsgsPosted;
    look.LineAttached = true;
    bool ansi = (user.Attribute & 8) != 0;
    std::printf("name:           \"%s\"\n", Printable(user.Name.View()).c_str());
    std::printf("connect rate:   %u%s\n", static_cast<unsigned>(State.ExitInfo.Baud),
                State.ExitInfo.Baud == 0 ? " (a local logon: nothing goes to the line)" : "");
    std::printf("ANSI:           %s\n", ansi ? "yes" : "no");
    std::printf("security level: %u\n", static_cast<unsigned>(user.SecLevel));
    std::printf("calls:          %u\n", static_cast<unsigned>(user.Calls));
    std::printf("messages:       %u\n", static_cast<unsigned>(user.MsgsPosted));
    PrintFlags("flags:", user.Flags);
    for (const std::string& warning : RecordWarnings(look))
        std::printf("warning: %s\n", warning.c_str());

    // The configuration line, found by the run's own reader.
    std::string config = FileResolvePath(dir, "KELBRANT.CFG");
    ConfigurationLine line;
    if (StepOutcome read = ReadConfiguration(dir, user.SecLevel, State.Entry, &line); Stops(read)) {
        int code = WouldStop(read);
        // The console does not say which level it looked for.
        if (read.Kind == OutcomeKind::Message && read.Lines.size() == 2 &&
            read.Lines[0].rfind("Unable to find this users security level", 0) == 0)
            std::printf("(%s has no line for level %u)\n", Printable(config).c_str(),
                        static_cast<unsigned>(user.SecLevel));
        return code;
    }
    const LevelEntry& entry = State.Entry;
    std::printf("\nconfiguration:  %s line %u: %s\n", Printable(config).c_str(), static_cast<unsigned>(line.Number),
                Printable(line.Text.View()).c_str());

    RatioClass ratioClass = ClassifyRatio(entry.Ratio, user.Calls, user.MsgsPosted);
    std::printf("class:          %s (ratio %d)\n", std::string(RatioClassName(ratioClass)).c_str(), entry.Ratio);
    bool bad = ratioClass == RatioClass::RatioBad;
    const ShortText& action = bad ? entry.BadAction : entry.OkAction;
    std::printf("action:         the %s action, %s\n", bad ? "bad" : "ok", Printable(action.View()).c_str());
    if (entry.ActionIsLevel) {
        std::uint16_t level = bad ? entry.BadLevel : entry.OkLevel;
        std::printf("new level:      %u%s\n", static_cast<unsigned>(level),
                    doorSys && level >= 90 ? " (a host that reads back only levels below 90 keeps the old one)" : "");
        SetSecLevel(level);
    } else {
        std::uint8_t set = 0;
        std::uint8_t value = 0;
        if (!EvaluateFlagMask(action, user.Flags, set, value))
            return WouldStop({" Command Line Error - Program Terminating!"});
        std::uint8_t flags[4];
        std::memcpy(flags, user.Flags, 4);
        flags[set] = value;
        PrintFlags("new flags:", flags);
        if (doorSys && set == 3 && (value & 0xFCu) != (user.Flags[3] & 0xFCu))
            std::printf("note: bits 2 to 7 of set D have no letter: DOOR.SYS does not keep them\n");
        user.Flags[set] = value;
    }

    std::string display = FileResolvePath(dir, DisplayFileName(ratioClass, ansi));
    std::vector<std::uint8_t> shown;
    if (ReadWholeFile(display, shown, SIZE_MAX, total, opened) != 0)
        return WouldStop({"Unable to locate " + display, "Program abort!"});
    std::printf("display file:   %s\n", Printable(display).c_str());
    // The macros, found by the player's own scanner.
    std::vector<std::string> seen;
    DisplayScanner scan;
    DisplayItem item;
    std::size_t pos = 0;
    while ((NextDisplayItem(scan, shown.data(), shown.size(), pos, item) || FinishDisplayItems(scan, item)) &&
           item.Kind != DisplayItemKind::End) {
        if (item.Kind != DisplayItemKind::Macro)
            continue;
        std::string name = std::string(item.Code == UserMacro ? "^F" : "^K") +
                           Printable(std::string(1, static_cast<char>(item.Selector)));
        bool again = false;
        for (const std::string& s : seen)
            again = again || s == name;
        if (again)
            continue;
        seen.push_back(name);
        ShortText value = item.Code == UserMacro ? UserMacroText(item.Selector) : RatioMacroText(item.Selector);
        std::printf("macro %-9s\"%s\"\n", (name + ":").c_str(), Printable(value.View()).c_str());
    }
    if (seen.empty())
        std::printf("macros:         none\n");
    std::printf("\nThe run would end normally (exit 0) and write the record back.\n");
    return 0;
}
