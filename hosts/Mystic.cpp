/*
 * Walks Mystic's users.dat record by record, and finds, proves and rewrites the Security of the
 * one caller a door is running for. The walk keeps its position in a heap-allocated board that
 * passes from open through repeated reads to close. The lookup, the write and its dry run share
 * one examination, which goes from DOOR.SYS's record number to the record's place and stops at the
 * first check that fails, so the three agree on whose record it is. A write also needs
 * security.dat to give the new level minutes a day. Failures come back as an outcome or a reason
 * in words, and apart from the walk's board no state outlasts a call.
 */
#include "hosts/Mystic.h"

#include "hosts/EachHost.h"

#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/Log.h"
#include "text/TextUtil.h"

namespace {

// The copy is made while the object that LogErrorText returned still exists, so the result can be
// kept and joined to other text.
std::string ErrorText(int code)
{
    return std::string(LogErrorText(code).View());
}

// A signed count or level in decimal digits.
std::string Number(std::int64_t value)
{
    return std::to_string(value);
}

// Joins the bytes lowest first, whatever the machine's own order, and works at odd offsets such as
// 109 + 1 or 1243. Each byte is widened before its shift, so a high bit in the last one does not
// land in a signed sign bit. Bytes 2c 01 00 00 give 300.
std::uint32_t Le32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint16_t Le16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// A String[30] at at: its text, or false with what is wrong with it.
bool ReadName(const std::uint8_t* at, std::string_view what, std::string& text, std::string& reason)
{
    // The length byte can say up to 255, but the field has room for 30 characters: it is checked
    // before any text is taken, or the copy would run into the fields that follow.
    std::size_t length = at[0];
    if (length > MysticNameSize) {
        reason = std::string(what) + " of " + Number(static_cast<std::int64_t>(length)) + " characters, over 30";
        return false;
    }
    // The length alone ends the text. What stands in the field after it is left over and is not
    // looked at.
    text.assign(reinterpret_cast<const char*>(at + 1), length);
    for (char c : text) {
        // Where char is signed, a byte of 0x80 or more would compare as negative and pass for a
        // control byte. With the cast such letters are accepted.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            reason = std::string(what) + " holds control bytes";
            return false;
        }
    }
    return true;
}

// Names a record by number and handle for the log, so it is of use only once the record has been
// decoded.
std::string Which(std::uint32_t number, const MysticRecord& fields)
{
    return "record " + Number(number) + " " + QuotedText(fields.Handle);
}

// The caller's record found and proved: its place and fields, or what stops
// the write (Stop not empty, Outcome saying whether that is a refusal or a
// failure of the file).
struct Examined {
    // Empty is the one sign that every check passed: callers test this and not Outcome, which
    // still says Refused after a success.
    std::string Stop;
    HostWriteOutcome Outcome = HostWriteOutcome::Refused;
    std::uint32_t Number = 0;
    // Where the record starts in the file, in bytes. The writer adds the Security's offset to it,
    // so it must have passed the range check first.
    std::uint64_t Offset = 0;
    MysticRecord Fields;
};

// Takes the examination as far as it got and hands it back stopped. The default outcome suits a
// mismatch; failures of the file and a level already held pass their own.
Examined Refuse(Examined e, std::string why, HostWriteOutcome outcome = HostWriteOutcome::Refused)
{
    e.Stop = std::move(why);
    e.Outcome = outcome;
    return e;
}

// newLevel is checked too unless it is 0.
Examined Examine(FileHandle file, std::string_view dataDir, const HostCaller& caller, std::uint16_t newLevel)
{
    // The checks run from the file to the record to the caller to the new level, and each relies
    // on those before it: the number must be in range before the read, and the record must decode
    // before its names are compared.
    Examined e;
    std::uint64_t size = 0;
    if (int code = FileSize(file, size))
        return Refuse(e, "cannot read its size: " + ErrorText(code), HostWriteOutcome::Failed);
    // A size of 3072 is two records; 3100 is refused. An empty file passes here and is stopped
    // below, since any number from 1 up is past its end.
    if (size % MysticRecordSize != 0)
        return Refuse(e, "it holds " + Number(static_cast<std::int64_t>(size)) +
                             " bytes: no whole number of records of 1536 bytes");
    if (!ParseDigits(caller.Number, e.Number))
        return Refuse(e, "DOOR.SYS line 26 " + QuotedText(caller.Number) + " is no record number");
    std::uint64_t records = size / MysticRecordSize;
    // Must come before the offset is worked out: 0 - 1 would wrap to 4294967295.
    if (e.Number == 0)
        return Refuse(e, "DOOR.SYS line 26 is 0: the host counts records from 1");
    if (e.Number > records)
        return Refuse(e, "record " + Number(e.Number) + " is past the end: the file holds " +
                             Number(static_cast<std::int64_t>(records)) + " records");
    // The product is taken in 64 bits, so a large record number cannot wrap round to another
    // caller's record. Record 3 starts at 2 x 1536 = 3072.
    e.Offset = std::uint64_t{e.Number - 1} * MysticRecordSize;
    std::uint8_t record[MysticRecordSize];
    if (int code = FileReadAt(file, e.Offset, record, sizeof record))
        return Refuse(e, "cannot read record " + Number(e.Number) + ": " + ErrorText(code), HostWriteOutcome::Failed);
    std::string reason;
    if (!DecodeMysticRecord(record, e.Fields, reason))
        return Refuse(e, "record " + Number(e.Number) + " is not in 1.12's layout: " + reason);
    const MysticRecord& f = e.Fields;
    if ((f.Flags & MysticDeleted) != 0)
        return Refuse(e, Which(e.Number, f) + " is marked deleted");
    if ((f.Flags & MysticLockedOut) != 0)
        return Refuse(e, Which(e.Number, f) + " is locked out");
    // Blanks and tabs around either name do not count, but the rest must match exactly, letter
    // case included.
    std::string_view handle = TrimBlanksAndTabs(caller.Handle);
    if (TrimBlanksAndTabs(f.Handle) != handle)
        return Refuse(
            e, Which(e.Number, f) + " is not the caller: DOOR.SYS line 36 gives the handle " + QuotedText(handle));
    std::string_view realName = TrimBlanksAndTabs(caller.RealName);
    if (TrimBlanksAndTabs(f.RealName) != realName)
        return Refuse(e, Which(e.Number, f) + " holds the real name " + QuotedText(f.RealName) +
                             ", DOOR.SYS line 10 gives " + QuotedText(realName));
    // Both sides are compared as 32-bit signed numbers, so a Security of -1 never equals a level
    // of 65535. A match also means that the Security is not negative, which lets FindMysticCaller
    // turn it into an unsigned level without loss.
    if (f.Security != static_cast<std::int32_t>(caller.Level))
        return Refuse(e, Which(e.Number, f) + " holds Security " + Number(f.Security) + ", DOOR.SYS line 15 gives " +
                             Number(caller.Level));
    // A lookup ends here, with the caller proved and security.dat left unopened.
    if (newLevel == 0)
        return e;
    if (newLevel < MysticLowestLevel || newLevel > MysticHighestLevel)
        return Refuse(e, Which(e.Number, f) + ": Security " + Number(newLevel) + " is outside the host's levels 1-255");
    // A level the caller holds needs no write, defined or not.
    if (f.Security == static_cast<std::int32_t>(newLevel))
        return Refuse(e, Which(e.Number, f) + " holds Security " + Number(f.Security) + " already",
                      HostWriteOutcome::Unchanged);
    // Left until last, so that security.dat is read only when the level would really change.
    MysticLevelSet levels;
    if (!ReadMysticLevels(dataDir, levels, reason))
        return Refuse(e, Which(e.Number, f) + ": the levels cannot be checked: " + reason);
    if (!levels.Has(newLevel))
        return Refuse(e, Which(e.Number, f) + ": security.dat gives level " + Number(newLevel) +
                             " no minutes a day: the caller would have no time left at the next logon");
    return e;
}

// Shows a Security as its two bytes stand in the file, low byte first: 100 gives "64 00" and 300
// would give "2c 01".
std::string Hex16(std::int32_t value)
{
    static const char Hex[] = "0123456789abcdef";
    auto v = static_cast<std::uint16_t>(value);
    std::string out;
    for (unsigned byte : {static_cast<unsigned>(v & 0xffU), static_cast<unsigned>(v >> 8U)}) {
        if (!out.empty())
            out += ' ';
        out += Hex[byte >> 4];
        out += Hex[byte & 15];
    }
    return out;
}

// The system's code for a file that may not be opened so (EACCES), as the
// file layer passes it on: a regular file without write permission.
constexpr int AccessDenied = 13;

// A file of the data folder, opened once through the folder's descriptor
// (for reading and writing when forWriting): no link under its name is
// followed, and kind tells what stood there.
int OpenInData(std::string_view dataDir, std::string_view name, bool forWriting, FileHandle& file, FileKind& kind)
{
    // Set before the folder is opened, so that a failure there leaves None and not what an earlier
    // call found.
    kind = FileKind::None;
    FileFolder folder;
    if (int code = FileOpenFolder(dataDir, folder))
        return code;
    // The folder is needed only for the open by name and is closed whether or not that worked. The
    // open's own code is what the caller gets.
    int code = forWriting ? FileOpenSharedIn(folder, name, file, kind) : FileOpenReadIn(folder, name, file, kind);
    (void)FileCloseFolder(folder);
    return code;
}

// What the open of users.dat for the write could not do, in words: a link
// or a read-only file is named as such.
std::string OpenFailure(FileKind kind, int code)
{
    // Other: the open itself failed, so what stands there is not known; a
    // refused access is then the system's refusal to let it be written.
    std::string what;
    // A link is named first, whatever the code. A regular file counts as read-only only with the
    // access code, and None adds nothing, because the system's error text already tells enough.
    if (kind == FileKind::Link)
        what = " (it is a symbolic link)";
    else if ((kind == FileKind::Regular || kind == FileKind::Other) && code == AccessDenied)
        what = " (it is read-only)";
    else if (kind != FileKind::Regular && kind != FileKind::None && kind != FileKind::Other)
        what = " (it is no regular file)";
    return "cannot open it for reading and writing: " + ErrorText(code) + what;
}

}  // namespace

bool DecodeMysticRecord(const std::uint8_t record[MysticRecordSize], MysticRecord& fields, std::string& reason)
{
    // Clears what the last record left, so that a record refused halfway does not show another
    // user's values.
    fields = MysticRecord();
    fields.PermIdx = Le32(record + MysticPermIdxOffset);
    fields.Flags = Le32(record + MysticFlagsOffset);
    // The second name is read only if the first was good, so reason speaks of the first one that
    // failed.
    bool read = ReadName(record + MysticHandleOffset, "a handle", fields.Handle, reason) &&
                ReadName(record + MysticRealNameOffset, "a real name", fields.RealName, reason);
    // A length of 0 passes ReadName, so the handle needs its own check: a record of zeros is
    // refused here. An empty real name is accepted.
    if (read && fields.Handle.empty()) {
        reason = "a handle of 0 characters";
        read = false;
    }
    if (!read) {
        // A record that reads well with its handle right after the flags is
        // 1.10's, which kept the Security and the counts elsewhere.
        std::string old;
        // Takes the complaint of the trial read, so that the reason already found is not
        // overwritten.
        std::string ignored;
        if (record[MysticOldHandleOffset] != 0 && ReadName(record + MysticOldHandleOffset, "", old, ignored))
            reason += " (the handle " + QuotedText(old) + " stands where 1.10 kept it)";
        return false;
    }
    fields.Af1 = Le32(record + MysticAf1Offset);
    fields.Af2 = Le32(record + MysticAf2Offset);
    // Read as unsigned and then taken as signed: bytes ff ff give -1. A negative value is not
    // refused here but left to the callers, as are the calls and posts.
    fields.Security = static_cast<std::int16_t>(Le16(record + MysticSecurityOffset));
    fields.Calls = static_cast<std::int32_t>(Le32(record + MysticCallsOffset));
    fields.Posts = static_cast<std::int32_t>(Le32(record + MysticPostsOffset));
    return true;
}

// Adds a slash only where the folder lacks one: "data" and "data/" both give "data/users.dat". The
// path is for messages and reports; the open itself goes by folder and name in OpenInData.
std::string MysticUsersPath(std::string_view dataDir)
{
    std::string path(dataDir);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + "users.dat";
}

std::string MysticSecurityPath(std::string_view dataDir)
{
    std::string path(dataDir);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + "security.dat";
}

bool ReadMysticLevels(std::string_view dataDir, MysticLevelSet& levels, std::string& reason)
{
    // On failure the set stays empty, so no level counts as defined.
    levels = MysticLevelSet();
    std::string path = MysticSecurityPath(dataDir);
    FileHandle file;
    FileKind kind = FileKind::None;
    if (int code = OpenInData(dataDir, "security.dat", false, file, kind)) {
        reason = path + ": " + ErrorText(code);
        return false;
    }
    // 255 x 160 = 40800 bytes. The size must be exactly this, which is also what keeps every
    // definition in the loop below inside the data.
    constexpr std::uint64_t Whole = std::uint64_t{MysticHighestLevel} * MysticSecurityRecordSize;
    std::uint64_t size = 0;
    int code = FileSize(file, size);
    if (code == 0 && size != Whole) {
        (void)FileClose(file);
        reason = path + " holds " + Number(static_cast<std::int64_t>(size)) +
                 " bytes, not the 255 definitions of 160 bytes of 1.12";
        return false;
    }
    std::vector<std::uint8_t> data(Whole);
    // From here code carries the first error: after a failed size nothing is read, but the file is
    // still closed.
    if (code == 0)
        code = FileReadAt(file, 0, data.data(), data.size());
    // The close always runs, but its error counts only when nothing failed before it.
    if (int closed = FileClose(file); code == 0)
        code = closed;
    if (code != 0) {
        reason = path + ": " + ErrorText(code);
        return false;
    }
    for (std::uint16_t level = MysticLowestLevel; level <= MysticHighestLevel; ++level) {
        // Definitions start at level 1, so level 10 is at 9 x 160 = 1440 and its minutes at 1471
        // and 1472.
        const std::uint8_t* at = data.data() + std::size_t{level - 1U} * MysticSecurityRecordSize;
        // Any minutes other than 0 make the level defined. Level 100 sets bit 36 of word 1 (100 =
        // 64 + 36), the place where Has looks for it.
        if (Le16(at + MysticSecurityMinutesOffset) != 0)
            levels.Bits[level / 64] |= std::uint64_t{1} << (level % 64);
    }
    return true;
}

HostFacts MysticFacts()
{
    HostFacts facts;
    facts.Name = "mystic";
    facts.Title = "Mystic";
    facts.RootVariable = "KELBRANT_MYSTIC";
    facts.Levels = {MysticLowestLevel, MysticHighestLevel};
    // Goes with WriteMysticLevel: the level reaches the caller through the record, which the host
    // reads again after the door.
    facts.RereadsUser = true;
    facts.PostsInDoorSys = true;
    // DOOR.SYS carries real counts for this host, so the run need not take them from users.dat.
    facts.CountsFromBase = false;
    facts.WithoutFlags =
        "the program's 32 flags have no one-for-one place in Mystic's record (its flag sets AF1 and AF2 hold the "
        "letters A to Z each, and its DOOR.SYS line 23 carries none of them)";
    return facts;
}

// With 41 calls kept, the next DOOR.SYS gives 42. The walk passes on no count above 2147483647, so
// adding 1 to one of its users cannot wrap.
std::uint32_t MysticCallsOfNextCall(const BoardUser& user)
{
    // The host counts the call at logon, before any door.
    return user.Calls + 1;
}

std::string_view MysticCallCountRule()
{
    return "Mystic counts the call at logon: DOOR.SYS line 16 gives the calls kept in users.dat plus this one";
}

// The state of one walk. OpenMysticBoard creates it and CloseMysticBoard frees it along with its
// file.
struct MysticBoard {
    FileHandle File;
    // Taken once at the open: records added to the file later are not part of this walk.
    std::uint64_t Size = 0;
    std::uint32_t Next = 1;  // the record number read next
    // Set at the end, at a cut-off last record and after a failed read. From then on each call
    // answers End.
    bool Done = false;
};

MysticBoard* OpenMysticBoard(std::string_view dataDir, std::string& file, std::string& reason)
{
    file = MysticUsersPath(dataDir);
    auto* board = new MysticBoard;
    FileKind kind = FileKind::None;
    // No file is open yet, so the board is simply deleted. The later failures go through
    // CloseMysticBoard, which closes the file too.
    if (int code = OpenInData(dataDir, "users.dat", false, board->File, kind)) {
        reason = file + ": " + ErrorText(code);
        delete board;
        return nullptr;
    }
    if (int code = FileSize(board->File, board->Size)) {
        reason = file + ": cannot read its size: " + ErrorText(code);
        CloseMysticBoard(board);
        return nullptr;
    }
    // The first record tells whose layout the file is in.
    if (board->Size >= MysticRecordSize) {
        // A file shorter than one record has nothing to judge and still opens: the walk then
        // reports the cut-off record, or End when the file is empty.
        std::uint8_t record[MysticRecordSize];
        MysticRecord fields;
        if (int code = FileReadAt(board->File, 0, record, sizeof record)) {
            reason = file + ": cannot read record 1: " + ErrorText(code);
            CloseMysticBoard(board);
            return nullptr;
        }
        if (!DecodeMysticRecord(record, fields, reason)) {
            reason = file + ": record 1 is not in 1.12's layout: " + reason;
            CloseMysticBoard(board);
            return nullptr;
        }
    }
    // Next is still 1: the check above does not use up the first record, and the walk reads it
    // again.
    return board;
}

BoardStep NextMysticUser(MysticBoard& board, BoardUser& user, std::string& reason)
{
    if (board.Done)
        return BoardStep::End;
    std::uint64_t offset = std::uint64_t{board.Next - 1} * MysticRecordSize;
    std::uint32_t number = board.Next;
    if (offset >= board.Size) {
        board.Done = true;
        return BoardStep::End;
    }
    // Bytes left over after the last whole record are reported once as Skipped, and the next call
    // answers End. In a file of 3172 bytes, record 3 starts at 3072 and has only 100 of its bytes.
    if (board.Size - offset < MysticRecordSize) {
        board.Done = true;
        reason = "record " + Number(number) + " ends after " + Number(static_cast<std::int64_t>(board.Size - offset)) +
                 " of its 1536 bytes";
        return BoardStep::Skipped;
    }
    // Moves on before the record is read or judged, so that a skipped one is not met again on the
    // next call.
    ++board.Next;
    std::uint8_t record[MysticRecordSize];
    if (int code = FileReadAt(board.File, offset, record, sizeof record)) {
        board.Done = true;
        reason = "cannot read record " + Number(number) + ": " + ErrorText(code);
        return BoardStep::Failed;
    }
    MysticRecord fields;
    if (!DecodeMysticRecord(record, fields, reason)) {
        reason = "record " + Number(number) + ": " + reason;
        return BoardStep::Skipped;
    }
    // Must come before the casts below, where -1 calls would turn into 4294967295.
    if (fields.Security < 0 || fields.Calls < 0 || fields.Posts < 0) {
        reason = "record " + Number(number) + " " + QuotedText(fields.Handle) + ": a negative Security, calls or posts";
        return BoardStep::Skipped;
    }
    // Starts from the defaults, so nothing of the previous user stays. The flag sets are left
    // empty and HasFlags false, as Mystic's sets do not match the program's.
    user = BoardUser();
    user.Number = number;
    user.Handle = fields.Handle;
    user.RealName = fields.RealName;
    user.Level = static_cast<std::uint16_t>(fields.Security);
    user.Calls = static_cast<std::uint32_t>(fields.Calls);
    user.MsgsPosted = static_cast<std::uint32_t>(fields.Posts);
    // Deleted and locked-out users are handed on with their marks, not skipped: the choice is the
    // caller's. Examine, in contrast, refuses both.
    user.Deleted = (fields.Flags & MysticDeleted) != 0;
    user.Inactive = (fields.Flags & MysticLockedOut) != 0;
    return BoardStep::User;
}

void CloseMysticBoard(MysticBoard* board)
{
    if (board == nullptr)
        return;
    (void)FileClose(board->File);
    delete board;
}

// Opens the file for reading only and passes 0 as the new level, which limits Examine to proving
// the caller. user is left untouched unless that succeeds.
bool FindMysticCaller(std::string_view dataDir, const HostCaller& caller, BoardUser& user, std::string& reason)
{
    std::string path = MysticUsersPath(dataDir);
    FileHandle file;
    FileKind kind = FileKind::None;
    if (int code = OpenInData(dataDir, "users.dat", false, file, kind)) {
        reason = path + ": " + ErrorText(code);
        return false;
    }
    Examined e = Examine(file, dataDir, caller, 0);
    (void)FileClose(file);
    if (!e.Stop.empty()) {
        reason = path + ": " + e.Stop;
        return false;
    }
    user = BoardUser();
    user.Number = e.Number;
    user.Handle = e.Fields.Handle;
    user.RealName = e.Fields.RealName;
    user.Level = static_cast<std::uint16_t>(e.Fields.Security);
    user.Calls = static_cast<std::uint32_t>(e.Fields.Calls);
    user.MsgsPosted = static_cast<std::uint32_t>(e.Fields.Posts);
    return true;
}

HostWrite WriteMysticLevel(std::string_view dataDir, const HostCaller& caller, std::uint16_t newLevel)
{
    std::string path = MysticUsersPath(dataDir);
    HostWrite result;
    // Examine takes 0 to mean that no level is to be checked, so without this stop a 0 would get
    // past the range check and be written.
    if (newLevel == 0) {
        result.Text = "user file: " + path + ": nothing written: Security 0 is outside the host's levels 1-255";
        return result;
    }
    FileHandle file;
    FileKind kind = FileKind::None;
    // Opened for writing from the start, so that the record is proved and changed through one
    // handle, in the same file.
    if (int code = OpenInData(dataDir, "users.dat", true, file, kind)) {
        result.Outcome = HostWriteOutcome::Failed;
        result.Text = "user file: " + path + ": " + OpenFailure(kind, code) + "; nothing written";
        return result;
    }
    // The host takes no lock on users.dat, and while the door runs it leaves
    // the caller's record alone: it wrote it just before and rereads it when
    // the door returns. So the record is read, proved and written at once.
    Examined e = Examine(file, dataDir, caller, newLevel);
    if (!e.Stop.empty()) {
        // Covers Unchanged as well: a level already held comes back through Stop, and the file is
        // not written.
        result.Outcome = e.Outcome;
        result.Text = "user file: " + path + ": nothing written: " + e.Stop;
    } else {
        std::string which = Which(e.Number, e.Fields);
        std::string change = "Security " + Number(e.Fields.Security) + " -> " + Number(newLevel);
        // Low byte first, as Le16 reads it: level 100 is written as 64 00. The high byte is 0 for
        // every level that passed Examine.
        std::uint8_t bytes[2] = {static_cast<std::uint8_t>(newLevel & 0xff), static_cast<std::uint8_t>(newLevel >> 8)};
        // Touches two bytes and leaves the rest of the record alone. For record 3 they are at 3072
        // + 1006 = 4078 and 4079.
        if (int code = FileWriteAt(file, e.Offset + MysticSecurityOffset, bytes, sizeof bytes)) {
            result.Outcome = HostWriteOutcome::Failed;
            result.Text = "user file: " + path + ": " + which + ": cannot write the Security: " + ErrorText(code);
        } else if (int flushed = FileFlush(file)) {
            // The host reads the page the write went to: the caller keeps it.
            result.Outcome = HostWriteOutcome::Written;
            result.Text = "user file: " + path + ": " + which + ": " + change +
                          " written, but not flushed to disk: " + ErrorText(flushed);
        } else {
            result.Outcome = HostWriteOutcome::Written;
            result.Text = "user file: " + path + ": " + which + ": " + change + ", written";
        }
    }
    // A failed close is added to the text but does not change the outcome, which was settled by
    // the write.
    if (int code = FileClose(file))
        result.Text += "; closing it failed: " + ErrorText(code);
    return result;
}

HostWrite PlanMysticLevel(std::string_view dataDir, const HostCaller& caller, std::uint16_t newLevel)
{
    std::string path = MysticUsersPath(dataDir);
    HostWrite result;
    // The same stop as in the write, and for the same reason: Examine would let a 0 through.
    if (newLevel == 0) {
        result.Text = path + ": nothing would be written: Security 0 is outside the host's levels 1-255";
        return result;
    }
    FileHandle file;
    FileKind kind = FileKind::None;
    // Opened for reading only, so a users.dat that may be read but not written is not noticed
    // here; the write itself would report it.
    if (int code = OpenInData(dataDir, "users.dat", false, file, kind)) {
        result.Outcome = HostWriteOutcome::Failed;
        result.Text = path + ": cannot open it: " + ErrorText(code);
        return result;
    }
    // The same checks as the write makes, so for the same file and caller the plan stops for the
    // same reason.
    Examined e = Examine(file, dataDir, caller, newLevel);
    (void)FileClose(file);
    if (!e.Stop.empty()) {
        result.Outcome = e.Outcome;
        result.Text = path + ": nothing would be written: " + e.Stop;
        return result;
    }
    std::uint64_t at = e.Offset + MysticSecurityOffset;
    // Here Written means that the write would go ahead; no byte has changed.
    result.Outcome = HostWriteOutcome::Written;
    // Gives the bytes as well as the levels. For record 3 going from 50 to 100 it names bytes
    // 4078-4079 and 32 00 -> 64 00.
    result.Text = path + ": " + Which(e.Number, e.Fields) + ", Security " + Number(e.Fields.Security) + " -> " +
                  Number(newLevel) + " (bytes " + Number(static_cast<std::int64_t>(at)) + "-" +
                  Number(static_cast<std::int64_t>(at + 1)) + ": " + Hex16(e.Fields.Security) + " -> " +
                  Hex16(newLevel) + "), written once the display file is open";
    return result;
}

HostLevelDefinitions MysticDefinedLevels(std::string_view dataDir)
{
    HostLevelDefinitions definitions;
    definitions.Needed = true;
    definitions.File = MysticSecurityPath(dataDir);
    MysticLevelSet levels;
    // A failure leaves Read false, the reason filled in and Levels empty, since the loop tests
    // Read before its first step.
    definitions.Read = ReadMysticLevels(dataDir, levels, definitions.Reason);
    // Counting upwards gives the list in rising order, with each level in it once.
    for (std::uint16_t level = MysticLowestLevel; definitions.Read && level <= MysticHighestLevel; ++level)
        if (levels.Has(level))
            definitions.Levels.push_back(level);
    return definitions;
}
