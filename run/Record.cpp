/*
 * Finds, chooses and reads the caller's record, EXITINFO.BBS or DOOR.SYS, and writes it back after
 * the run. ReadRecordIn opens both candidates, lets ChooseRecord pick and sets State.UseDoorSys,
 * which WriteRecord later follows. Either reader fills State.User and the connect rate in
 * State.ExitInfo, so what comes after need not know which file they came from. The name and
 * identity of the file, stored in State at reading, are handed to the write-back, so a write needs
 * a read before it. Failures come back as a StepOutcome that the caller must act on.
 */
#include "run/Record.h"

#include <string>

#include "base/Messages.h"
#include "base/RunState.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "records/Choice.h"
#include "records/DoorSys.h"
#include "records/DropFile.h"
#include "records/ExitInfo.h"
#include "run/RunLog.h"

namespace {

std::string ErrorText(int code)
{
    return std::string(LogErrorText(code).View());
}

// A file of the host's in blocks, fed to DOOR.SYS's reader.
int FeedDoorSys(FileHandle file, DoorSysRecord& record, Location& where)
{
    // Static, to keep 16 KB off the stack; two reads must therefore not overlap.
    static std::uint8_t block[16 * 1024];
    DoorSysBegin(record);
    for (;;) {
        std::size_t got = 0;
        if (int error = FileRead(file, block, sizeof block, got)) {
            where = Location::DoorSysRead;
            return error;
        }
        if (got == 0)
            break;
        DoorSysFeed(record, block, got);
    }
    // A last line without a line end is completed only here. The 0 returned says that the bytes
    // were read, not that the record is usable: that is what Fault tells.
    DoorSysFinish(record);
    return 0;
}

Candidate CandidateOf(FileKind kind)
{
    return kind == FileKind::None      ? Candidate::Missing
           : kind == FileKind::Regular ? Candidate::File
                                       : Candidate::NotAFile;
}

// The caller's name in the record that was not taken, when it can be read.
bool OtherName(bool doorSys, FileHandle file, ShortText& name)
{
    bool read = false;
    if (doorSys) {
        static DoorSysRecord other;
        Location where{};
        // Only the name is wanted, so ten lines are enough and Fault is not asked: a record with a
        // bad level can still show whose it is.
        read = FeedDoorSys(file, other, where) == 0 && other.LineCount >= DoorSysNameLine;
        name = other.Fields.Name;
    } else {
        std::uint8_t bytes[ExitInfoSize];
        std::size_t have = 0;
        // Starts at 1 so that the loop is entered. A read error is turned into 0, the same as the
        // end of the file, and a record with fewer than ExitInfoSize bytes then gives no name.
        std::size_t got = 1;
        while (have < ExitInfoSize && got != 0)
            if (FileRead(file, bytes + have, ExitInfoSize - have, got) != 0)
                got = 0;
            else
                have += got;
        if (have == ExitInfoSize) {
            ExitInfoRecord info;
            UserRecord user;
            DecodeExitInfo(bytes, info, user);
            name = user.Name;
            read = true;
        }
    }
    return read;
}

// Names compared as a host writes them: without regard to case or to the
// blanks after them.
bool SameCaller(std::string_view a, std::string_view b)
{
    while (!a.empty() && a.back() == ' ')
        a.remove_suffix(1);
    while (!b.empty() && b.back() == ' ')
        b.remove_suffix(1);
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only a to z are folded, 32 below being the capital: 'a' is 97, 'A' 65. Other bytes,
        // accented letters among them, must match exactly. So "Ann Lee  " equals "ANN LEE", but a
        // blank in front makes a difference.
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// The drop files that carry no counts, named when neither record is here.
void LogOtherDropFiles()
{
    std::string found;
    for (DropFile kind : CountlessDropFiles) {
        std::int64_t ignored = 0;
        std::string path = FileResolvePath("", DropFileName(kind));
        // A folder or a device under one of these names is no drop file, so it is not listed.
        if (FileLook(path, ignored) != FileKind::Regular)
            continue;
        found += found.empty() ? "" : ", ";
        found += path;
    }
    if (!found.empty())
        Tell("found " + found +
             ": the host's other drop files carry no counts of calls and messages, so the "
             "program cannot decide from them; it needs EXITINFO.BBS or the 52-line DOOR.SYS");
}

// Why a record could not be opened for reading and writing, or 0 when it
// can: what stands under the name counts, not its name.
int OpenError(const FileFound& found)
{
    // A file that opens for reading but not for writing counts as not opened. The run then stops
    // here, before the caller has played, and not at the write-back.
    return found.Error != 0 ? found.Error : found.WriteError;
}

// Why a record could not be opened: a name that is no regular file (which
// only a record named by KELBRANT_RECORD reaches) is named for what it is,
// not by the error the refusal gave.
std::string OpenFailure(const FileFound& found)
{
    if (found.Kind != FileKind::None && found.Kind != FileKind::Regular)
        return found.Path + ": " + std::string(FileKindName(found.Kind)) + ", not a file";
    return found.Path + ": " + ErrorText(OpenError(found));
}

// The records found in the node folder, each opened once: the one taken is
// read through its descriptor, and so is the other, for its caller's name.
FileFound ExitInfoFound;
// Both stay filled after the choice: ReadRecordIn hands one to its reader and uses the other for
// the comparison of names.
FileFound DoorSysFound;

// Fills State.ExitInfo and State.User from a file already opened. Name and identity are stored
// first, before the open error is looked at, and State.User is decoded only when the whole record
// has arrived and the file is closed.
StepOutcome ReadExitInfoFound(FileFound& found)
{
    State.ExitInfoName = MakeText(found.Path);
    State.ExitInfoFile = found.Identity;
    FileHandle file = found.File;
    if (OpenError(found) != 0) {
        FileClose(found.File);
        TellReason(OpenFailure(found));
        return StopWithMessage(1, {MessageNoExitInfo});
    }

    // What a newer host wrote after the record stays in the file: the
    // write-back copies it from there.
    ExitInfoRecord& info = State.ExitInfo;
    std::size_t have = 0;
    // One read may bring less than was asked for, so the loop goes on until all 476 bytes are in.
    // A file of 300 bytes gives 300, then 0, and ends as a short read.
    while (have < ExitInfoSize) {
        std::size_t got = 0;
        if (int error = FileRead(file, info.Bytes + have, ExitInfoSize - have, got))
            return StopWithRuntimeError(error, Location::ExitInfoRead);
        if (got == 0)
            return StopWithRuntimeError(FileErrorShortRead, Location::ExitInfoRead);
        have += got;
    }
    if (int error = FileClose(file))
        return StopWithRuntimeError(error, Location::ExitInfoClose);

    // The descriptor was closed through the copy. Marking it here keeps a later close from hitting
    // another file that was given the same number.
    found.File.Fd = -1;
    DecodeExitInfo(info.Bytes, info, State.User);
    return {};
}

StepOutcome ReadDoorSysFound(FileFound& found)
{
    State.DoorSysName = MakeText(found.Path);
    State.DoorSysFile = found.Identity;
    // A view into State.DoorSysName, so it is taken after the assignment above; the messages below
    // use it.
    std::string_view name = State.DoorSysName.View();
    FileHandle file = found.File;
    if (OpenError(found) != 0) {
        FileClose(found.File);
        TellReason(OpenFailure(found));
        return StopWithMessage(1, {std::string(name) + std::string(MessageDoorSysNotOpened)});
    }
    DoorSysRecord& record = State.DoorSys;
    Location where{};
    if (int error = FeedDoorSys(file, record, where))
        return StopWithRuntimeError(error, where);
    if (int error = FileClose(file))
        return StopWithRuntimeError(error, Location::DoorSysClose);
    found.File.Fd = -1;
    // Checked before anything reaches State.User: a record with a fault leaves the caller's fields
    // as they were.
    if (record.Fault != DoorSysFault::None)
        return StopWithMessage(1, {DoorSysFaultText(record.Fault, record.FaultLine, name), MessageAbort});
    // The rate goes where EXITINFO.BBS would have put it, so it is found in one place for both
    // records.
    State.ExitInfo.Baud = record.Fields.Baud;
    DoorSysToUser(record.Fields, State.User);
    return {};
}

}  // namespace

StepOutcome ReadExitInfo()
{
    FileFind("", "EXITINFO.BBS", true, ExitInfoFound);
    return ReadExitInfoFound(ExitInfoFound);
}

StepOutcome ReadExitInfoNamed()
{
    // Opens the name already in State.ExitInfoName, where ReadExitInfo looks for the file itself;
    // the name must be set before the call.
    FileOpenFound(State.ExitInfoName.View(), true, ExitInfoFound);
    return ReadExitInfoFound(ExitInfoFound);
}

StepOutcome WriteExitInfo()
{
    ExitInfoRecord& info = State.ExitInfo;
    // Encodes over the bytes as read, so those without a named field go back unchanged. Only the
    // first ExitInfoSize bytes are handed over.
    EncodeExitInfo(info.Baud, State.User, info.Bytes);
    ReplaceStep step = ReplaceStep::Create;
    // On an error, step tells how far the replacement had come, and the location reported is
    // derived from it.
    if (int error = FileReplaceHead(State.ExitInfoName, State.ExitInfoFile, info.Bytes, ExitInfoSize, step))
        return StopWithRuntimeError(error, WriteBackLocation(step));
    return {};
}

StepOutcome ReadDoorSys()
{
    FileOpenFound(State.DoorSysName.View(), true, DoorSysFound);
    return ReadDoorSysFound(DoorSysFound);
}

StepOutcome WriteDoorSys()
{
    // The pieces point into this object's own Level and Flags buffers, so it must stay in place
    // until FileReplacePieces is done.
    static DoorSysWrite write;
    const DoorSysRecord& record = State.DoorSys;
    EncodeDoorSys(record, State.User.SecLevel, State.User.Flags, write);
    TellDoorSysWrite(write.FlagsKept);
    FilePiece pieces[sizeof write.Pieces / sizeof write.Pieces[0]];
    for (std::size_t i = 0; i < write.Count; ++i) {
        const DoorSysPiece& piece = write.Pieces[i];
        // A null Data stays null and marks a copy from the file, for which From and Length count;
        // with new text, Data and Size do.
        pieces[i].Data = reinterpret_cast<const std::uint8_t*>(piece.Data);
        pieces[i].Size = piece.Size;
        pieces[i].From = piece.From;
        pieces[i].Length = piece.Length;
    }
    ReplaceStep step = ReplaceStep::Create;
    if (int error = FileReplacePieces(State.DoorSysName, State.DoorSysFile, pieces, write.Count, step))
        return StopWithRuntimeError(error, DoorSysWriteBackLocation(step));
    return {};
}

StepOutcome ReadRecord()
{
    RecordChoice chosen = RecordChoice::ExitInfo;
    // With no take given the pick is followed, and chosen is dropped because State.UseDoorSys
    // already holds it.
    return ReadRecordIn("", nullptr, chosen);
}

// Reads the record from folder. A non-null take overrides which record is read, while chosen still
// reports what the rules would pick, so a caller can look at one record and be told about the
// other. The line logged below names the pick, not the override.
StepOutcome ReadRecordIn(std::string_view folder, const RecordChoice* take, RecordChoice& chosen)
{
    // Both are looked up before the choice, which weighs their kinds and their times of change.
    FileFind(folder, "EXITINFO.BBS", true, ExitInfoFound);
    FileFind(folder, "DOOR.SYS", true, DoorSysFound);
    ShortText exitInfo = MakeText(ExitInfoFound.Path);
    State.DoorSysName = MakeText(DoorSysFound.Path);
    RecordLookup lookup;
    FileKind exitKind = ExitInfoFound.Kind;
    FileKind doorKind = DoorSysFound.Kind;
    lookup.ExitInfoNs = ExitInfoFound.ModifiedNs;
    lookup.DoorSysNs = DoorSysFound.ModifiedNs;
    lookup.ExitInfo = CandidateOf(exitKind);
    lookup.DoorSys = CandidateOf(doorKind);
    std::string_view setting = FileRecordSetting();
    // A setting that names neither record leaves Named false, and the choice falls back to the
    // files found.
    lookup.Named = !setting.empty() && RecordNamed(setting, lookup.NamedChoice);
    RecordPick pick = ChooseRecord(lookup);
    chosen = pick.Choice;
    State.UseDoorSys = (take != nullptr ? *take : pick.Choice) == RecordChoice::DoorSys;
    State.ExitInfoName = exitInfo;
    // Neither record here and none named: nothing was chosen.
    bool picked = lookup.Named || lookup.ExitInfo == Candidate::File || lookup.DoorSys == Candidate::File;
    if (picked)
        NoteRecordChosen();
    if (Telling()) {
        if (!setting.empty() && !lookup.Named)
            Tell("KELBRANT_RECORD=" + EscapeControls(setting) +
                 " names neither DOOR.SYS nor EXITINFO.BBS: the record is chosen as without it");
        if (!lookup.Named) {
            if (lookup.ExitInfo == Candidate::NotAFile)
                Tell(std::string(exitInfo.View()) + " is " + std::string(FileKindName(exitKind)) +
                     ", not a file: passed over");
            if (lookup.DoorSys == Candidate::NotAFile)
                Tell(std::string(State.DoorSysName.View()) + " is " + std::string(FileKindName(doorKind)) +
                     ", not a file: passed over");
        }
        if (picked)
            Tell(
                "record: " + std::string(chosen == RecordChoice::DoorSys ? State.DoorSysName.View() : exitInfo.View()) +
                ", since " + ChoiceReasonText(lookup, pick));
        else
            LogOtherDropFiles();
    }
    FileFound& taken = State.UseDoorSys ? DoorSysFound : ExitInfoFound;
    FileFound& other = State.UseDoorSys ? ExitInfoFound : DoorSysFound;
    // Also runs when neither file was found: the reader then reports the open error and makes the
    // stop.
    StepOutcome read = State.UseDoorSys ? ReadDoorSysFound(taken) : ReadExitInfoFound(taken);
    if (Stops(read))
        return read;
    // A check for the log only: a second record with another caller's name is reported but changes
    // nothing in what was read. It is skipped when nothing is being told or the other file is not
    // open.
    if (Telling() && other.File.Fd >= 0) {
        ShortText name;
        if (OtherName(!State.UseDoorSys, other.File, name) && !SameCaller(name.View(), State.User.Name.View()))
            Tell("warning: " + other.Path + " names another caller, \"" + EscapeControls(name.View()) +
                 "\", than the record taken: one of them is not this call's");
    }
    FileClose(other.File);
    // Reached only when the record was read without a stop.
    NoteRecordRead();
    return {};
}

StepOutcome WriteRecord()
{
    // Follows the choice made at reading; UseDoorSys must not change in between, or the wrong file
    // would be written.
    return State.UseDoorSys ? WriteDoorSys() : WriteExitInfo();
}
