#include "tools/check/Record.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/Messages.h"
#include "base/RunState.h"
#include "config/Configuration.h"
#include "records/DoorSys.h"
#include "records/DropFile.h"
#include "records/ExitInfo.h"
#include "run/RunLog.h"
#include "run/Host.h"
#include "platform/Files.h"
#include "ratio/Decision.h"
#include "ratio/DisplayPlayer.h"
#include "ratio/FlagMask.h"
#include "text/TextUtil.h"
#include "tools/ToolText.h"

namespace {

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
    std::string named = Printable(file);
    std::int64_t modified = 0;
    FileKind kind = FileLook(file, modified);
    if (kind == FileKind::Link) {
        std::fprintf(stderr,
                     "kelbrant-check: %s is a symbolic link: kelbrant never follows one to the host's record; "
                     "name the file itself\n",
                     named.c_str());
        return 2;
    }
    if (kind != FileKind::Regular && kind != FileKind::None) {
        std::fprintf(stderr, "kelbrant-check: %s is %s, not a record: kelbrant passes it over\n", named.c_str(),
                     std::string(FileKindName(kind)).c_str());
        return 2;
    }
    FileHandle handle;
    if (int code = FileOpenRead(file, handle)) {
        std::fprintf(stderr, "kelbrant-check: cannot open %s: %s\n", named.c_str(), ErrorText(code).c_str());
        return 2;
    }
    // The file in blocks: only what the program keeps of it stays.
    static std::uint8_t block[16 * 1024];
    std::uint8_t head[ExitInfoSize];
    std::size_t headSize = 0;
    std::size_t size = 0;
    DropFile dropFile = DropFile::ExitInfo;
    DoorSysRecord& record = State.DoorSys;
    DoorSysBegin(record);
    for (bool first = true;; first = false) {
        std::size_t got = 0;
        if (int code = FileRead(handle, block, sizeof block, got)) {
            FileClose(handle);
            std::fprintf(stderr, "kelbrant-check: cannot read %s: %s\n", named.c_str(), ErrorText(code).c_str());
            return 2;
        }
        if (first)
            dropFile = DropFileKind(file, block, got);
        bool doorSys = dropFile == DropFile::DoorSys;
        if (got == 0)
            break;
        size += got;
        if (doorSys)
            DoorSysFeed(record, block, got);
        std::size_t take = got < ExitInfoSize - headSize ? got : ExitInfoSize - headSize;
        std::memcpy(head + headSize, block, take);
        headSize += take;
    }
    FileClose(handle);

    bool doorSys = dropFile == DropFile::DoorSys;
    bool countless = !doorSys && dropFile != DropFile::ExitInfo;
    std::string kindName(DropFileName(dropFile));
    UserRecord& user = State.User;
    RecordLook look;
    look.DoorSys = doorSys;
    look.Size = size;
    std::printf("record:         %s (%s, %zu bytes)\n", named.c_str(), kindName.c_str(), size);
    if (countless) {
        std::printf(
            "A %s carries no counts of calls and messages: kelbrant cannot decide from it. It needs the "
            "host to write EXITINFO.BBS or the 52-line DOOR.SYS.\n",
            kindName.c_str());
        return WouldStop(std::vector<std::string>{std::string(MessageNoExitInfo)});
    }
    if (doorSys) {
        DoorSysFinish(record);
        if (record.Fault != DoorSysFault::None)
            return WouldStop(std::vector<std::string>{DoorSysFaultText(record.Fault, record.FaultLine, "DOOR.SYS"),
                                                      std::string(MessageAbort)});
        DoorSysToUser(record.Fields, user);
        State.ExitInfo.Baud = record.Fields.Baud;
        if (record.Fields.FlagsAreList)
            std::printf(
                "note: line 23 is a conference list, not flag letters: kelbrant reads no flags from it and "
                "never rewrites it\n");
    } else {
        if (headSize < ExitInfoSize)
            return WouldStop(std::vector<std::string>{RuntimeErrorLine(FileErrorShortRead, Location::ExitInfoRead) +
                                                      " (the record is shorter than 476 bytes)"});
        DecodeExitInfo(head, State.ExitInfo, user);
        look.NameLength = head[UserRecordOffset + UserNameOffset];
    }
    look.Baud = State.ExitInfo.Baud;
    look.Calls = user.Calls;
    look.MsgsPosted = user.MsgsPosted;
    // A dry run attaches no line.
    look.LineAttached = false;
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
        if (read.Kind == OutcomeKind::Message && read.Lines.size() == 2 && read.Lines[0] == MessageNoLevel)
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
            return WouldStop(std::vector<std::string>{std::string(MessageBadMask)});
        std::uint8_t flags[4];
        std::memcpy(flags, user.Flags, 4);
        flags[set] = value;
        PrintFlags("new flags:", flags);
        if (doorSys && record.Fields.FlagsAreList && value != user.Flags[set])
            std::printf("note: line 23 is a conference list: DOOR.SYS keeps no flags, and the file stays as it is\n");
        else if (doorSys && set == 3 && (value & 0xFCu) != (user.Flags[3] & 0xFCu))
            std::printf("note: bits 2 to 7 of set D have no letter: DOOR.SYS does not keep them\n");
        user.Flags[set] = value;
    }

    std::string display = FileResolvePath(dir, DisplayFileName(ratioClass, ansi));
    std::vector<std::uint8_t> shown;
    std::size_t total = 0;
    bool opened = false;
    if (ReadWholeFile(display, shown, SIZE_MAX, total, opened) != 0)
        return WouldStop(
            std::vector<std::string>{std::string(MessageNoDisplay) + display, std::string(MessageDisplayAbort)});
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
    // Under WWIV the run writes the level into the host's user file once the
    // display file is open.
    if (RunHost host = HostOfRun(); host.Known && !host.Root.empty() && FactsOfHost(host.Host).RereadsUser)
        std::printf("user file:      %s\n",
                    Printable(HostDryRun(host, doorSys, entry.ActionIsLevel, record, user.SecLevel)).c_str());
    std::printf("\nThe run would end normally (exit 0) and write the record back.\n");
    return 0;
}
