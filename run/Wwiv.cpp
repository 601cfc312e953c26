/*
 * Carries the decided level into the caller's record in the board's user file, or words the reason
 * why not. WriteWwivLevel and WwivDryRun share one path: WwivRunRefusal, FindWwivUserFile, then
 * Examine, which places the record, reads it and plans the change. The real run goes through
 * ChangeRecord, which takes the lock before Examine and then writes one byte; the dry run stops at
 * the plan. Failures travel as text in reason or Stop, so a caller has only to log or return them.
 */
#include "run/Wwiv.h"

#include <vector>

#include "run/RunLog.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Host.h"
#include "platform/Log.h"
#include "text/TextUtil.h"

namespace {

// A config.json is a few kilobytes; a larger file is not the board's.
constexpr std::size_t LargestConfig = std::size_t{1024} * 1024;

// A line the record did not keep gives an empty view; any other view points into record, which
// must outlive it.
std::string_view Line(const DoorSysRecord& record, std::size_t number)
{
    const DoorSysText* text = DoorSysKeptLine(record, number);
    return text == nullptr ? std::string_view() : DoorSysValue(*text);
}

std::string Number(std::int32_t value)
{
    return std::string(IntToText(value).View());
}

std::string ErrorText(int code)
{
    return std::string(LogErrorText(code).View());
}

// The file's bytes; tooLarge, with nothing more read, past LargestConfig.
int ReadAll(std::string_view path, std::string& text, bool& tooLarge)
{
    tooLarge = false;
    FileHandle file;
    if (int code = FileOpenRead(path, file))
        return code;
    char block[4096];
    for (;;) {
        std::size_t got = 0;
        // The read error is the one to report, so the result of this close is dropped.
        if (int code = FileRead(file, block, sizeof block, got)) {
            (void)FileClose(file);
            return code;
        }
        if (got == 0)
            break;
        text.append(block, got);
        // Checked after each block, so text passes the limit by at most 4096 bytes. A file of
        // exactly 1048576 bytes is still accepted.
        if (text.size() > LargestConfig) {
            tooLarge = true;
            break;
        }
    }
    return FileClose(file);
}

// The caller's record found and checked: the place and the plan, or the
// words for why nothing is written (empty when the write may go ahead).
struct Examined {
    std::string Stop;
    std::string Which;  // record 2 "ALICE CALLER"
    WwivPlace Place;
    WwivPlan Plan;
};

// Only reads, and takes no lock itself: a caller that means to write must hold the lock around the
// call. Which stays empty when the stop comes before the record has been read.
Examined Examine(FileHandle file, const WwivCaller& caller, std::uint16_t level)
{
    Examined e;
    std::uint64_t size = 0;
    if (int code = FileSize(file, size)) {
        e.Stop = "cannot read its size: " + ErrorText(code);
        return e;
    }
    // The place follows from the caller and the file size alone; Offset is used only once this
    // refusal is ruled out.
    e.Place = PlaceWwivRecord(caller, size);
    if (e.Place.Refusal != WwivRefusal::None) {
        e.Stop = WwivRefusalText(e.Place.Refusal, caller, e.Place, e.Plan, size, level);
        return e;
    }
    std::vector<std::uint8_t> record(WwivRecordSize);
    if (int code = FileReadAt(file, e.Place.Offset, record.data(), record.size())) {
        e.Stop = "cannot read record " + Number(static_cast<std::int32_t>(e.Place.Number)) + ": " + ErrorText(code);
        return e;
    }
    e.Plan = PlanWwivWrite(caller, record.data(), level);
    // The handle may hold control characters, so it is escaped before it enters a log line.
    e.Which =
        "record " + Number(static_cast<std::int32_t>(e.Place.Number)) + " \"" + EscapeControls(e.Plan.Handle) + "\"";
    // A level that needs no change is a Stop too, so ChangeRecord leaves the file untouched.
    if (e.Plan.Refusal != WwivRefusal::None)
        e.Stop = WwivRefusalText(e.Plan.Refusal, caller, e.Place, e.Plan, size, level);
    else if (!e.Plan.Change)
        e.Stop = e.Which + " holds level " + Number(e.Plan.From) + " already";
    return e;
}

// The record's change, made under the host's lock: what the log says of it.
std::string ChangeRecord(FileHandle file, const std::string& path, const WwivCaller& caller, std::uint16_t level)
{
    std::string head = "user file: " + path + ": ";
    bool busy = true;
    // The first try comes at once, the next after each 50 ms pause. With a limit of 5000 ms that
    // makes at most 101 tries and 100 pauses; time spent inside FileTryLock is not counted.
    for (std::uint32_t waited = 0;; waited += WwivLockStepMs) {
        if (int code = FileTryLock(file, busy))
            return head + "cannot lock it: " + ErrorText(code) + "; nothing written";
        if (!busy)
            break;
        if (waited >= WwivLockWaitMs)
            return head + "the lock stayed taken for " + Number(static_cast<std::int32_t>(WwivLockWaitMs / 1000)) +
                   " s; nothing written";
        ClockPause(WwivLockStepMs);
    }
    // Size, check and write all happen under the lock, so that the host
    // neither moves nor rewrites the record between them.
    Examined e = Examine(file, caller, level);
    // This return and the error returns below skip FileUnlock; WriteWwivLevel closes the handle
    // right after.
    if (!e.Stop.empty())
        return head + "nothing written: " + e.Stop;
    const WwivPlan& plan = e.Plan;
    // One byte goes out, not the whole record, so the host's other fields stay as they are.
    if (int code = FileWriteAt(file, e.Place.Offset + WwivLevelOffset, &plan.To, 1))
        return head + e.Which + ": cannot write the level: " + ErrorText(code);
    if (int code = FileFlush(file))
        return head + e.Which + ": level " + Number(plan.From) + " -> " + Number(plan.To) +
               " written, but not flushed to disk: " + ErrorText(code);
    // The host waits on this lock for its own reads: let go before the log
    // line is written.
    (void)FileUnlock(file);
    return head + e.Which + ": level " + Number(plan.From) + " -> " + Number(plan.To) + ", written";
}

}  // namespace

// Sets path only on success, reason only on failure. Root "/bbs" with datadir "data" gives
// "/bbs/data/user.lst"; datadir "/srv/data/" gives "/srv/data/user.lst".
bool FindWwivUserFile(std::string_view root, std::string& path, std::string& reason)
{
    std::string base(root);
    if (base.empty() || base.back() != '/')
        base += '/';
    std::string configPath = base + "config.json";
    std::string json;
    bool tooLarge = false;
    if (int code = ReadAll(configPath, json, tooLarge)) {
        reason = configPath + ": " + ErrorText(code);
        return false;
    }
    if (tooLarge) {
        reason = configPath + " is larger than 1 MiB: not a board's configuration";
        return false;
    }
    std::string data;
    if (!FindJsonString(json, "datadir", data) || data.empty()) {
        reason = configPath + " names no data folder (\"datadir\")";
        return false;
    }
    std::uint32_t length = 0;
    // The length is optional: when none is found, the search goes on. A different one ends it,
    // because offsets for 1024-byte records would hit the wrong bytes.
    if (FindJsonNumber(json, "userreclen", length) && length != WwivRecordSize) {
        reason = configPath + " gives user records of " + Number(static_cast<std::int32_t>(length)) +
                 " bytes, not 1024: another layout";
        return false;
    }
    // The host takes a relative data folder from its root.
    path = data.front() == '/' ? data : base + data;
    if (path.back() != '/')
        path += '/';
    path += "user.lst";
    return true;
}

// Level is the one DOOR.SYS carried when it was read; the decided level travels beside it as a
// separate argument.
WwivCaller WwivCallerOf(const DoorSysRecord& record)
{
    WwivCaller caller;
    caller.Number = Line(record, DoorSysUserNumberLine);
    caller.Handle = Line(record, DoorSysHandleLine);
    caller.RealName = Line(record, DoorSysNameLine);
    caller.Level = record.Fields.SecLevel;
    return caller;
}

std::string WwivRunRefusal(bool doorSys, bool actionIsLevel)
{
    if (!doorSys)
        return "the record is EXITINFO.BBS, not the DOOR.SYS that WWIV writes";
    if (!actionIsLevel)
        return "a flag action: the four flag sets have no place in WWIV's record (its access words open boards "
               "and directories, which the sysop sets for each of them)";
    return {};
}

void WriteWwivLevel()
{
    std::string root = HostWwivRoot();
    if (root.empty())
        return;
    std::string refusal = WwivRunRefusal(State.UseDoorSys, State.Entry.ActionIsLevel);
    if (!refusal.empty()) {
        LogWrite("user file: nothing written: " + refusal);
        return;
    }
    std::string path;
    std::string reason;
    if (!FindWwivUserFile(root, path, reason)) {
        LogWrite("user file: not found: " + reason);
        return;
    }
    FileHandle file;
    if (int code = FileOpenShared(path, file)) {
        LogWrite("user file: " + path + ": cannot open it for reading and writing: " + ErrorText(code) +
                 "; nothing written");
        return;
    }
    std::string line = ChangeRecord(file, path, WwivCallerOf(State.DoorSys), State.User.SecLevel);
    // Added to the line instead of replacing it, since the level may already be written.
    if (int code = FileClose(file))
        line += "; closing it failed: " + ErrorText(code);
    LogWrite(line);
}

// With no lock held, the host may change the record during or after the read, so the answer holds
// for that moment only.
std::string WwivDryRun(const std::string& root, bool doorSys, bool actionIsLevel, const DoorSysRecord& record,
                       std::uint16_t level)
{
    std::string refusal = WwivRunRefusal(doorSys, actionIsLevel);
    if (!refusal.empty())
        return "nothing would be written: " + refusal;
    std::string path;
    std::string reason;
    if (!FindWwivUserFile(root, path, reason))
        return "not found: " + reason;
    FileHandle file;
    if (int code = FileOpenRead(path, file))
        return path + ": cannot open it: " + ErrorText(code);
    Examined e = Examine(file, WwivCallerOf(record), level);
    (void)FileClose(file);
    if (!e.Stop.empty())
        return path + ": nothing would be written: " + e.Stop;
    return path + ": " + e.Which + ", level " + Number(e.Plan.From) + " -> " + Number(e.Plan.To) + " (byte " +
           Number(static_cast<std::int32_t>(e.Place.Offset + WwivLevelOffset)) +
           "), written once the display file is open";
}
