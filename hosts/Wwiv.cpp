// WWIV's user file on disk: found through the board's config.json, walked
// record by record, and the caller's level byte written under the host's
// lock. WWIV reads no drop file back: it writes the caller's record just
// before it runs a door, rereads it just after and writes that copy back at
// logoff, so a level written into the record while the door runs is the
// level the caller keeps.

#include <cstring>
#include <vector>

#include "hosts/EachHost.h"
#include "hosts/WwivUser.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "text/TextUtil.h"

namespace {

// A config.json is a few kilobytes; a larger file is not the board's.
constexpr std::size_t LargestConfig = std::size_t{1024} * 1024;
// The walk reads this many records at a time.
constexpr std::size_t RecordsPerBlock = 32;

std::string ErrorText(int code)
{
    return std::string(LogErrorText(code).View());
}

std::uint16_t Word(const std::uint8_t* record, std::size_t offset)
{
    return static_cast<std::uint16_t>(record[offset] | record[offset + 1] << 8);
}

std::string Field(const std::uint8_t* record, std::size_t offset, std::size_t size)
{
    std::size_t length = 0;
    while (length < size && record[offset + length] != 0)
        ++length;
    return {reinterpret_cast<const char*>(record + offset), length};
}

// The bytes of config.json in the root: tooLarge, with nothing more read,
// past LargestConfig.
int ReadConfig(FileFolder root, std::string& text, bool& tooLarge)
{
    tooLarge = false;
    FileHandle file;
    if (int code = FileOpenReadIn(root, "config.json", file))
        return code;
    char block[4096];
    for (;;) {
        std::size_t got = 0;
        if (int code = FileRead(file, block, sizeof block, got)) {
            (void)FileClose(file);
            return code;
        }
        if (got == 0)
            break;
        text.append(block, got);
        if (text.size() > LargestConfig) {
            tooLarge = true;
            break;
        }
    }
    return FileClose(file);
}

// The lexical form of an absolute path: no empty or "." parts, ending in "/".
std::string Plain(std::string_view path)
{
    std::string out = "/";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (!part.empty() && part != ".")
            out.append(part).append("/");
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return out;
}

// The data folder that the host takes from data (relative to the root at
// base, which ends in "/", and is open as root), opened folder by folder from
// the root's descriptor: its name in folder, ending in "/", and its
// descriptor in data. False, with the reason, when it leaves the board, or it
// or a folder on the way to it under the root is a symbolic link, so that
// the user file written is the board's own.
bool OpenDataFolder(const std::string& base, FileFolder root, const std::string& data, std::string& folder,
                    FileFolder& dataFolder, std::string& reason)
{
    std::string rest = data;
    if (data.front() == '/') {
        if (base.front() != '/') {
            reason = "an absolute data folder, and the board's root is not given as one";
            return false;
        }
        std::string top = Plain(base);
        std::string plain = Plain(data);
        if (plain.compare(0, top.size(), top) != 0 && plain != top) {
            reason =
                "it lies outside the board's root " + EscapeControls(std::string_view(base).substr(0, base.size() - 1));
            return false;
        }
        rest = plain.size() > top.size() ? plain.substr(top.size()) : std::string();
    }
    // Every part is checked before any is opened.
    for (std::size_t start = 0; start < rest.size();) {
        std::size_t slash = rest.find('/', start);
        std::string_view part =
            std::string_view(rest).substr(start, slash == std::string::npos ? rest.npos : slash - start);
        start = slash == std::string::npos ? rest.size() : slash + 1;
        if (part == "..") {
            reason = "it climbs out of its folder (\"..\"), and may leave the board";
            return false;
        }
    }
    folder = base;
    FileFolder at = root;  // ours to close once it is not the root
    for (std::size_t start = 0; start < rest.size();) {
        std::size_t slash = rest.find('/', start);
        std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? rest.size() : slash + 1;
        if (part.empty() || part == ".")
            continue;
        folder += part;
        FileFolder next;
        FileKind kind = FileKind::None;
        int code = FileOpenSubfolder(at, part, next, kind);
        if (at.Fd != root.Fd)
            (void)FileCloseFolder(at);
        if (code != 0) {
            if (kind == FileKind::Link)
                reason = EscapeControls(folder) + " is a symbolic link, which may lead out of the board";
            else if (kind == FileKind::None)
                reason = EscapeControls(folder) + " does not exist";
            else if (kind != FileKind::Other)
                reason = EscapeControls(folder) + " is no folder";
            else
                reason = EscapeControls(folder) + ": " + ErrorText(code);
            return false;
        }
        at = next;
        folder += '/';
    }
    // The root itself, when the data folder is the board's root: a
    // descriptor of its own, so that the caller closes it as any other.
    if (at.Fd == root.Fd) {
        FileKind kind = FileKind::None;
        if (int code = FileOpenSubfolder(root, ".", at, kind)) {
            reason = EscapeControls(folder) + ": " + ErrorText(code);
            return false;
        }
    }
    dataFolder = at;
    return true;
}

// The caller's record found and checked: the place and the plan, or the
// words for why nothing is written (empty when the write may go ahead).
struct Examined {
    HostWriteOutcome Outcome = HostWriteOutcome::Written;
    std::string Stop;
    std::string Which;  // record 2 "ALICE CALLER"
    WwivPlace Place;
    WwivPlan Plan;
};

Examined Examine(FileHandle file, const WwivCaller& caller, std::uint16_t level)
{
    Examined e;
    std::uint64_t size = 0;
    if (int code = FileSize(file, size)) {
        e.Outcome = HostWriteOutcome::Failed;
        e.Stop = "cannot read its size: " + ErrorText(code);
        return e;
    }
    e.Place = PlaceWwivRecord(caller, size);
    if (e.Place.Refusal != WwivRefusal::None) {
        e.Outcome = HostWriteOutcome::Refused;
        e.Stop = WwivRefusalText(e.Place.Refusal, caller, e.Place, e.Plan, size, level);
        return e;
    }
    std::vector<std::uint8_t> record(WwivRecordSize);
    if (int code = FileReadAt(file, e.Place.Offset, record.data(), record.size())) {
        e.Outcome = HostWriteOutcome::Failed;
        e.Stop = "cannot read record " + DecimalText(e.Place.Number) + ": " + ErrorText(code);
        return e;
    }
    e.Plan = PlanWwivWrite(caller, record.data(), level);
    e.Which = "record " + DecimalText(e.Place.Number) + " \"" + EscapeControls(e.Plan.Handle) + "\"";
    if (e.Plan.Refusal != WwivRefusal::None) {
        e.Outcome = HostWriteOutcome::Refused;
        e.Stop = WwivRefusalText(e.Plan.Refusal, caller, e.Place, e.Plan, size, level);
    } else if (!e.Plan.Change) {
        e.Outcome = HostWriteOutcome::Unchanged;
        e.Stop = e.Which + " holds level " + DecimalText(e.Plan.From) + " already";
    }
    return e;
}

// The record's change, made under the host's lock.
HostWrite ChangeRecord(FileHandle file, const std::string& path, const WwivCaller& caller, std::uint16_t level)
{
    std::string head = "user file: " + path + ": ";
    bool busy = true;
    for (std::uint32_t waited = 0;; waited += WwivLockStepMs) {
        if (int code = FileTryLock(file, busy))
            return {HostWriteOutcome::Failed, head + "cannot lock it: " + ErrorText(code) + "; nothing written"};
        if (!busy)
            break;
        if (waited >= WwivLockWaitMs)
            return {HostWriteOutcome::Failed,
                    head + "the lock stayed taken for " + DecimalText(WwivLockWaitMs / 1000) + " s; nothing written"};
        ClockPause(WwivLockStepMs);
    }
    // Size, check and write all happen under the lock, so that the host
    // neither moves nor rewrites the record between them.
    Examined e = Examine(file, caller, level);
    if (!e.Stop.empty())
        return {e.Outcome, head + "nothing written: " + e.Stop};
    const WwivPlan& plan = e.Plan;
    if (int code = FileWriteAt(file, e.Place.Offset + WwivLevelOffset, &plan.To, 1))
        return {HostWriteOutcome::Failed, head + e.Which + ": cannot write the level: " + ErrorText(code)};
    if (int code = FileFlush(file))
        return {HostWriteOutcome::Written, head + e.Which + ": level " + DecimalText(plan.From) + " -> " +
                                               DecimalText(plan.To) +
                                               " written, but not flushed to disk: " + ErrorText(code)};
    // The host waits on this lock for its own reads: let go before the log
    // line is written.
    (void)FileUnlock(file);
    return {HostWriteOutcome::Written,
            head + e.Which + ": level " + DecimalText(plan.From) + " -> " + DecimalText(plan.To) + ", written"};
}

// One record as a board user: false, with the reason, when it is not one.
bool UserOfRecord(const std::uint8_t* record, std::uint32_t number, BoardUser& user, std::string& reason)
{
    user.Number = number;
    user.Handle = Field(record, WwivHandleOffset, WwivHandleSize);
    user.RealName = Field(record, WwivRealNameOffset, WwivRealNameSize);
    user.Level = record[WwivLevelOffset];
    user.Calls = Word(record, WwivLogonsOffset);
    user.MsgsPosted = Word(record, WwivPostsOffset);
    user.Deleted = (record[WwivInactOffset] & WwivDeletedBit) != 0;
    user.Inactive = (record[WwivInactOffset] & WwivInactiveBit) != 0;
    for (const std::string* name : {&user.Handle, &user.RealName})
        for (char c : *name)
            if (static_cast<unsigned char>(c) < 32 || c == 127) {
                reason = "record " + DecimalText(number) + ": the " + (name == &user.Handle ? "handle" : "real name") +
                         " \"" + EscapeControls(*name) + "\" holds a control byte";
                return false;
            }
    return true;
}

}  // namespace

struct WwivBoard {
    FileHandle File;
    std::string Path;
    std::uint64_t Size = 0;
    std::uint32_t Next = 1;  // the record to read next
    std::vector<std::uint8_t> Block;
    std::size_t BlockRecords = 0;  // whole records in Block
    std::size_t BlockAt = 0;       // the next of them
    bool Ended = false;
};

bool OpenWwivUserFile(std::string_view root, bool forWriting, FileHandle& file, std::string& path, std::string& reason,
                      int& openError)
{
    openError = 0;
    std::string base(root);
    if (base.empty() || base.back() != '/')
        base += '/';
    std::string configPath = base + "config.json";
    // The root is the sysop's way to the board; everything under it is
    // opened from its descriptor, each name once.
    FileFolder top;
    if (int code = FileOpenFolder(root, top)) {
        reason = configPath + ": " + ErrorText(code);
        return false;
    }
    std::string json;
    bool tooLarge = false;
    std::string data;
    FileFolder dataFolder;
    bool found = false;
    if (int code = ReadConfig(top, json, tooLarge))
        reason = configPath + ": " + ErrorText(code);
    else if (tooLarge)
        reason = configPath + " is larger than 1 MiB: not a board's configuration";
    else if (!ReadWwivConfig(json, data, reason))
        reason = configPath + " " + reason;
    else if (!OpenDataFolder(base, top, data, path, dataFolder, reason))
        reason = configPath + " gives config.datadir \"" + EscapeControls(data) + "\": " + reason;
    else
        found = true;
    (void)FileCloseFolder(top);
    if (!found)
        return false;
    path += "user.lst";
    openError =
        forWriting ? FileOpenSharedIn(dataFolder, "user.lst", file) : FileOpenReadIn(dataFolder, "user.lst", file);
    (void)FileCloseFolder(dataFolder);
    return openError == 0;
}

HostFacts WwivFacts()
{
    HostFacts facts;
    facts.Name = "wwiv";
    facts.Title = "WWIV";
    facts.RootVariable = "KELBRANT_WWIV";
    facts.Levels = {0, WwivHighestLevel};
    facts.RereadsUser = true;
    facts.PostsInDoorSys = true;
    facts.WithoutFlags =
        "the four flag sets have no place in WWIV's record (its access words open boards and directories, which "
        "the sysop sets for each of them)";
    return facts;
}

std::uint32_t WwivCallsOfNextCall(const BoardUser& user)
{
    // The host counts the call at logon in its 16-bit count, before any door.
    return (user.Calls + 1) & 0xFFFFu;
}

std::string_view WwivCallCountRule()
{
    return "WWIV counts the call at logon: DOOR.SYS line 16 gives the logons kept plus this one";
}

WwivBoard* OpenWwivBoard(std::string_view root, std::string& file, std::string& reason)
{
    std::string path;
    FileHandle handle;
    int code = 0;
    if (!OpenWwivUserFile(root, false, handle, path, reason, code)) {
        if (code != 0)
            reason = path + ": " + ErrorText(code);
        return nullptr;
    }
    file = path;
    std::uint64_t size = 0;
    if ((code = FileSize(handle, size)) != 0) {
        (void)FileClose(handle);
        reason = path + ": cannot read its size: " + ErrorText(code);
        return nullptr;
    }
    auto* board = new WwivBoard;
    board->File = handle;
    board->Path = path;
    board->Size = size;
    board->Block.resize(RecordsPerBlock * WwivRecordSize);
    return board;
}

BoardStep NextWwivUser(WwivBoard& board, BoardUser& user, std::string& reason)
{
    if (board.Ended)
        return BoardStep::End;
    if (board.BlockAt == board.BlockRecords) {
        // Record 0 holds no caller: the walk starts at record 1.
        std::uint64_t offset = std::uint64_t{board.Next} * WwivRecordSize;
        if (offset >= board.Size) {
            board.Ended = true;
            return BoardStep::End;
        }
        std::uint64_t left = board.Size - offset;
        std::size_t want = left < board.Block.size() ? static_cast<std::size_t>(left) : board.Block.size();
        if (int code = FileReadAt(board.File, offset, board.Block.data(), want)) {
            board.Ended = true;
            reason = board.Path + ": cannot read record " + DecimalText(board.Next) + ": " + ErrorText(code);
            return BoardStep::Failed;
        }
        board.BlockRecords = want / WwivRecordSize;
        board.BlockAt = 0;
        if (board.BlockRecords == 0) {
            board.Ended = true;
            reason = "record " + DecimalText(board.Next) + " ends after " + DecimalText(want) +
                     " of its 1024 bytes: the file's size (" + DecimalText(board.Size) +
                     " bytes) is no whole number of "
                     "records";
            return BoardStep::Skipped;
        }
    }
    const std::uint8_t* record = board.Block.data() + board.BlockAt * WwivRecordSize;
    std::uint32_t number = board.Next;
    ++board.BlockAt;
    ++board.Next;
    return UserOfRecord(record, number, user, reason) ? BoardStep::User : BoardStep::Skipped;
}

void CloseWwivBoard(WwivBoard* board)
{
    if (board == nullptr)
        return;
    (void)FileClose(board->File);
    delete board;
}

bool FindWwivCaller(std::string_view root, const HostCaller& caller, BoardUser& user, std::string& reason)
{
    std::string path;
    FileHandle file;
    int code = 0;
    if (!OpenWwivUserFile(root, false, file, path, reason, code)) {
        if (code != 0)
            reason = path + ": " + ErrorText(code);
        return false;
    }
    std::uint64_t size = 0;
    WwivPlace place;
    std::vector<std::uint8_t> record(WwivRecordSize);
    code = FileSize(file, size);
    if (code == 0) {
        place = PlaceWwivRecord(caller, size);
        if (place.Refusal == WwivRefusal::None)
            code = FileReadAt(file, place.Offset, record.data(), record.size());
    }
    (void)FileClose(file);
    if (code != 0) {
        reason = path + ": " + ErrorText(code);
        return false;
    }
    if (place.Refusal != WwivRefusal::None) {
        reason = path + ": " + WwivRefusalText(place.Refusal, caller, place, WwivPlan(), size, caller.Level);
        return false;
    }
    // The level is the host's to give here: only the names prove the record.
    HostCaller named = caller;
    named.Level = record[WwivLevelOffset];
    WwivPlan plan = PlanWwivWrite(named, record.data(), named.Level);
    if (plan.Refusal != WwivRefusal::None) {
        reason = path + ": " + WwivRefusalText(plan.Refusal, named, place, plan, size, named.Level);
        return false;
    }
    return UserOfRecord(record.data(), place.Number, user, reason);
}

HostWrite WriteWwivLevel(std::string_view root, const HostCaller& caller, std::uint16_t newLevel)
{
    std::string path;
    std::string reason;
    FileHandle file;
    int code = 0;
    if (!OpenWwivUserFile(root, true, file, path, reason, code)) {
        if (code == 0)
            return {HostWriteOutcome::Failed, "user file: not found: " + reason};
        return {HostWriteOutcome::Failed, "user file: " + path + ": cannot open it for reading and writing: " +
                                              ErrorText(code) + "; nothing written"};
    }
    HostWrite write = ChangeRecord(file, path, caller, newLevel);
    if ((code = FileClose(file)) != 0)
        write.Text += "; closing it failed: " + ErrorText(code);
    return write;
}

HostWrite PlanWwivLevel(std::string_view root, const HostCaller& caller, std::uint16_t newLevel)
{
    std::string path;
    std::string reason;
    FileHandle file;
    int code = 0;
    if (!OpenWwivUserFile(root, false, file, path, reason, code)) {
        if (code == 0)
            return {HostWriteOutcome::Failed, "not found: " + reason};
        return {HostWriteOutcome::Failed, path + ": cannot open it: " + ErrorText(code)};
    }
    Examined e = Examine(file, caller, newLevel);
    (void)FileClose(file);
    if (!e.Stop.empty())
        return {e.Outcome, path + ": nothing would be written: " + e.Stop};
    return {HostWriteOutcome::Written,
            path + ": " + e.Which + ", level " + DecimalText(e.Plan.From) + " -> " + DecimalText(e.Plan.To) +
                " (byte " + DecimalText(e.Place.Offset + WwivLevelOffset) + "), written once the display file is open"};
}
