#include "tools/check/Record.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
#include "run/Record.h"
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
    // The columns carry no terminator, so they are walked by their size; blanks are dropped and
    // the letters keep their column order.
    char columns[DoorSysFlagColumns];
    EncodeDoorSysFlags(flags, columns);
    std::string text;
    for (char c : columns)
        if (c != ' ')
            text += c;
    return text.empty() ? "none" : text;
}

// Shows the four sets bit by bit and then as letters, because a bit that has no letter would go
// unseen in the letters alone.
void PrintFlags(const char* label, const std::uint8_t flags[4])
{
    std::printf("%-16s", label);
    for (unsigned set = 0; set < 4; ++set)
        std::printf("%s%c %s", set == 0 ? "" : "  ", 'A' + set, FlagSetText(flags[set]).c_str());
    std::printf("  (letters %s)\n", Letters(flags).c_str());
}

// What the run would tell its log, as it tells it, and the cause held for
// the console line that ends it.
std::vector<std::string> Told;
std::string ToldReason;

void KeepTold(std::string_view line, bool reason)
{
    if (reason)
        ToldReason = line;
    else
        Told.emplace_back(line);
}

// The log's lines so far: its warnings as the log has them, the rest marked.
void PrintTold()
{
    for (const std::string& line : Told)
        std::printf("%s%s\n", line.rfind("warning: ", 0) == 0 ? "" : "log: ", Printable(line).c_str());
    Told.clear();
}

int WouldStop(const std::vector<std::string>& lines, int code)
{
    PrintTold();
    std::printf("\nThe run would stop early, with:\n");
    for (const std::string& line : lines)
        std::printf("  %s\n", Printable(line).c_str());
    if (!ToldReason.empty())
        std::printf("(why: %s)\n", Printable(ToldReason).c_str());
    return code;
}

// The end that a step of the run calls for, as the console would show it,
// and the run's exit code.
int WouldStop(const StepOutcome& outcome, std::string_view after = {})
{
    if (outcome.Kind == OutcomeKind::RuntimeError)
        return WouldStop(std::vector<std::string>{RuntimeErrorLine(outcome.Code, outcome.Where) + std::string(after)},
                         outcome.Code);
    return WouldStop(outcome.Lines, outcome.Code);
}

// The record's own name, when it is one of the two that the run looks for:
// then the run's choice in its folder is shown too.
bool RecordName(std::string_view file, RecordChoice& choice, std::string& folder)
{
    std::size_t slash = file.rfind('/');
    folder = slash == std::string_view::npos ? std::string() : std::string(file.substr(0, slash + 1));
    return RecordNamed(file.substr(slash == std::string_view::npos ? 0 : slash + 1), choice);
}

const char* ReplaceWayText(ReplaceWay way)
{
    switch (way) {
    case ReplaceWay::Rename:
        return "a new file beside it, flushed and renamed over it";
    case ReplaceWay::InPlaceFolder:
        return "the file rewritten in place: the folder takes no new file from this user";
    case ReplaceWay::InPlaceOwner:
        break;
    }
    return "the file rewritten in place: a new file could not have its owner and group";
}

}  // namespace

int CheckRecord(std::string_view file, std::string_view dirArgument)
{
    // A dry run writes nothing, to the log neither: what the run would log
    // is printed instead.
    unsetenv("KELBRANT_LOG");
    std::string dir(dirArgument);
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    std::string named = Printable(file);
    // Opened once, as the program opens the host's record, and looked at
    // through that descriptor alone.
    FileFound found;
    FileOpenFound(file, false, found);
    FileKind kind = found.Kind;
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
    if (kind == FileKind::None) {
        std::fprintf(stderr, "kelbrant-check: cannot open %s: %s\n", named.c_str(), ErrorText(ENOENT).c_str());
        return 2;
    }
    // What the file is, by its name and its first bytes. A file that this
    // user cannot read is taken by its name: the run's step then stops on it
    // as the run would.
    static std::uint8_t block[16 * 1024];
    std::size_t size = 0;
    std::size_t first = 0;
    FileHandle handle = found.File;
    if (found.Error == 0) {
        int code = FileRead(handle, block, sizeof block, first);
        size = first;
        static std::uint8_t rest[16 * 1024];
        for (std::size_t more = first; code == 0 && more != 0; size += more)
            code = FileRead(handle, rest, sizeof rest, more);
        FileClose(handle);
        if (code != 0) {
            std::fprintf(stderr, "kelbrant-check: cannot read %s: %s\n", named.c_str(), ErrorText(code).c_str());
            return 2;
        }
    }
    DropFile dropFile = DropFileKind(file, block, first);
    DoorSysRecord& record = State.DoorSys;

    bool doorSys = dropFile == DropFile::DoorSys;
    bool countless = !doorSys && dropFile != DropFile::ExitInfo;
    std::string kindName(DropFileName(dropFile));
    UserRecord& user = State.User;
    std::printf("record:         %s (%s, %zu bytes)\n", named.c_str(), kindName.c_str(), size);
    if (countless) {
        std::printf(
            "A %s carries no counts of calls and messages: kelbrant cannot decide from it. It needs the "
            "host to write EXITINFO.BBS or the 52-line DOOR.SYS.\n",
            kindName.c_str());
        return WouldStop(std::vector<std::string>{std::string(MessageNoExitInfo)}, 1);
    }

    // The record is read by the run's own step, which opens it as the run
    // does: for reading and writing, so that a read-only record, or one that
    // this user may not write, stops here as it stops the run. Nothing is
    // written, and nothing goes to the log: every line meant for it is shown.
    SetTellSink(KeepTold);
    RecordChoice take = doorSys ? RecordChoice::DoorSys : RecordChoice::ExitInfo;
    RecordChoice chosen = take;
    std::string folder;
    StepOutcome read;
    if (RecordName(file, chosen, folder) && chosen == take) {
        read = ReadRecordIn(folder, &take, chosen);
    } else {
        State.UseDoorSys = doorSys;
        (doorSys ? State.DoorSysName : State.ExitInfoName) = MakeText(file);
        read = doorSys ? ReadDoorSys() : ReadExitInfoNamed();
        if (!Stops(read))
            NoteRecordRead();
    }
    if (Stops(read))
        return WouldStop(read,
                         !doorSys && read.Code == FileErrorShortRead ? " (the record is shorter than 476 bytes)" : "");
    if (chosen != take)
        std::printf("note: kelbrant started in %s would take %s, not this record; what follows is for this one\n",
                    folder.empty() ? "this folder" : Printable(folder).c_str(),
                    chosen == RecordChoice::DoorSys ? "DOOR.SYS" : "EXITINFO.BBS");
    if (doorSys) {
        // A host whose DOOR.SYS carries no real counts gives them from its
        // user base, as the run takes them.
        std::string fromBase;
        (void)CountsFromHostBase(HostOfRun(), record, user, fromBase);
        if (!fromBase.empty())
            std::printf("%s\n", Printable(fromBase).c_str());
    }
    if (doorSys && record.Fields.FlagLine == DoorSysFlagLine::ConferenceList)
        std::printf(
            "note: line 23 is a conference list, not flag letters: kelbrant reads no flags from it and "
            "never rewrites it\n");
    bool ansi = (user.Attribute & 8) != 0;
    std::printf("name:           \"%s\"\n", Printable(user.Name.View()).c_str());
    std::printf("connect rate:   %u%s\n", static_cast<unsigned>(State.ExitInfo.Baud),
                State.ExitInfo.Baud == 0 ? " (a local logon: nothing goes to the line)" : "");
    std::printf("ANSI:           %s\n", ansi ? "yes" : "no");
    std::printf("security level: %u\n", static_cast<unsigned>(user.SecLevel));
    std::printf("calls:          %u\n", static_cast<unsigned>(user.Calls));
    std::printf("messages:       %u\n", static_cast<unsigned>(user.MsgsPosted));
    PrintFlags("flags:", user.Flags);
    const ShortText& recordName = doorSys ? State.DoorSysName : State.ExitInfoName;
    const FileIdentity& identity = doorSys ? State.DoorSysFile : State.ExitInfoFile;
    const passwd* who = getpwuid(geteuid());
    std::printf("access:         read and write, as the run opens it, for user %s (uid %u)\n",
                who != nullptr ? Printable(who->pw_name).c_str() : "-", static_cast<unsigned>(geteuid()));
    std::printf("write-back:     %s\n", ReplaceWayText(FileReplaceWay(recordName, identity)));
    PrintTold();

    // The configuration line, found by the run's own reader.
    std::string config = FileResolvePath(dir, "KELBRANT.CFG");
    ConfigurationLine line;
    if (StepOutcome configRead = ReadConfiguration(dir, user.SecLevel, State.Entry, &line); Stops(configRead)) {
        int code = WouldStop(configRead);
        // The console does not say which level it looked for.
        if (configRead.Kind == OutcomeKind::Message && configRead.Lines.size() == 2 &&
            configRead.Lines[0] == MessageNoLevel)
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
        // The run's own warning of a level that the named host does not keep.
        (void)TellHostLimits(HostOfRun(), user.SecLevel, level);
        SetSecLevel(level);
    } else {
        std::uint8_t before[4];
        std::memcpy(before, user.Flags, 4);
        // The run's own step: a mask that is none ends the run as it would.
        if (StepOutcome applied = ApplyFlagMask(action); Stops(applied))
            return WouldStop(applied);
        PrintFlags("new flags:", user.Flags);
        std::uint8_t set = SetOfLetter(action.Chars[0]);
        if (doorSys && record.Fields.FlagLine == DoorSysFlagLine::ConferenceList && before[set] != user.Flags[set])
            std::printf("note: line 23 is a conference list: DOOR.SYS keeps no flags, and the file stays as it is\n");
        else if (doorSys && set == 3 && (user.Flags[3] & 0xFCu) != (before[3] & 0xFCu))
            std::printf("note: bits 2 to 7 of set D have no letter: DOOR.SYS does not keep them\n");
    }
    TellDecisionWarnings();
    if (doorSys) {
        static DoorSysWrite write;
        EncodeDoorSys(record, user.SecLevel, user.Flags, write);
        TellDoorSysWrite(write.FlagsKept);
    }
    PrintTold();

    std::string display = FileResolvePath(dir, DisplayFileName(ratioClass, ansi));
    std::vector<std::uint8_t> shown;
    std::size_t total = 0;
    bool opened = false;
    if (ReadWholeFile(display, shown, SIZE_MAX, total, opened) != 0)
        return WouldStop(
            std::vector<std::string>{std::string(MessageNoDisplay) + display, std::string(MessageDisplayAbort)}, 1);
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
    // Under WWIV and ENiGMA the run writes the level into the host's user
    // base once the display file is open.
    if (RunHost host = HostOfRun(); host.Known && !host.Root.empty() && FactsOfHost(host.Host).RereadsUser)
        std::printf("user file:      %s\n",
                    Printable(HostDryRun(host, doorSys, entry.ActionIsLevel, record, user.SecLevel)).c_str());
    std::printf("\nThe run would end normally (exit 0) and write the record back.\n");
    return 0;
}
