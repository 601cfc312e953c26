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
bool OtherName(bool doorSys, const ShortText& path, ShortText& name)
{
    FileHandle file;
    if (FileOpenRead(path, file) != 0)
        return false;
    bool read = false;
    if (doorSys) {
        static DoorSysRecord other;
        Location where{};
        read = FeedDoorSys(file, other, where) == 0 && other.LineCount >= DoorSysNameLine;
        name = other.Fields.Name;
    } else {
        std::uint8_t bytes[ExitInfoSize];
        std::size_t have = 0;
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
    FileClose(file);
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

// Why a record could not be opened: a name that is no regular file (which
// only a record named by KELBRANT_RECORD reaches) is named for what it is,
// not by the error the refusal gave.
std::string OpenFailure(std::string_view name, int code)
{
    std::int64_t ignored = 0;
    FileKind kind = FileLook(name, ignored);
    if (kind != FileKind::None && kind != FileKind::Regular)
        return std::string(name) + ": " + std::string(FileKindName(kind)) + ", not a file";
    return std::string(name) + ": " + ErrorText(code);
}

}  // namespace

StepOutcome ReadExitInfo()
{
    State.ExitInfoName = FileResolve("", "EXITINFO.BBS");
    return ReadExitInfoNamed();
}

StepOutcome ReadExitInfoNamed()
{
    FileHandle file;
    if (int code = FileOpenRecord(State.ExitInfoName, file, State.ExitInfoFile)) {
        TellReason(OpenFailure(State.ExitInfoName.View(), code));
        return StopWithMessage(1, {MessageNoExitInfo});
    }

    // What a newer host wrote after the record stays in the file: the
    // write-back copies it from there.
    ExitInfoRecord& info = State.ExitInfo;
    std::size_t have = 0;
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

    DecodeExitInfo(info.Bytes, info, State.User);
    return {};
}

StepOutcome WriteExitInfo()
{
    ExitInfoRecord& info = State.ExitInfo;
    EncodeExitInfo(info.Baud, State.User, info.Bytes);
    ReplaceStep step = ReplaceStep::Create;
    if (int error = FileReplaceHead(State.ExitInfoName, State.ExitInfoFile, info.Bytes, ExitInfoSize, step))
        return StopWithRuntimeError(error, WriteBackLocation(step));
    return {};
}

StepOutcome ReadDoorSys()
{
    std::string_view name = State.DoorSysName.View();
    FileHandle file;
    if (int code = FileOpenRecord(State.DoorSysName, file, State.DoorSysFile)) {
        TellReason(OpenFailure(name, code));
        return StopWithMessage(1, {std::string(name) + std::string(MessageDoorSysNotOpened)});
    }
    DoorSysRecord& record = State.DoorSys;
    Location where{};
    if (int error = FeedDoorSys(file, record, where))
        return StopWithRuntimeError(error, where);
    if (int error = FileClose(file))
        return StopWithRuntimeError(error, Location::DoorSysClose);
    if (record.Fault != DoorSysFault::None)
        return StopWithMessage(1, {DoorSysFaultText(record.Fault, record.FaultLine, name), MessageAbort});
    State.ExitInfo.Baud = record.Fields.Baud;
    DoorSysToUser(record.Fields, State.User);
    return {};
}

StepOutcome WriteDoorSys()
{
    static DoorSysWrite write;
    const DoorSysRecord& record = State.DoorSys;
    EncodeDoorSys(record, State.User.SecLevel, State.User.Flags, write);
    TellDoorSysWrite(write.FlagsKept);
    FilePiece pieces[sizeof write.Pieces / sizeof write.Pieces[0]];
    for (std::size_t i = 0; i < write.Count; ++i) {
        const DoorSysPiece& piece = write.Pieces[i];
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
    return ReadRecordIn("", nullptr, chosen);
}

StepOutcome ReadRecordIn(std::string_view folder, const RecordChoice* take, RecordChoice& chosen)
{
    State.ExitInfoName = FileResolve(folder, "EXITINFO.BBS");
    const ShortText& exitInfo = State.ExitInfoName;
    State.DoorSysName = FileResolve(folder, "DOOR.SYS");
    RecordLookup lookup;
    FileKind exitKind = FileLook(exitInfo.View(), lookup.ExitInfoNs);
    FileKind doorKind = FileLook(State.DoorSysName.View(), lookup.DoorSysNs);
    lookup.ExitInfo = CandidateOf(exitKind);
    lookup.DoorSys = CandidateOf(doorKind);
    std::string_view setting = FileRecordSetting();
    lookup.Named = !setting.empty() && RecordNamed(setting, lookup.NamedChoice);
    RecordPick pick = ChooseRecord(lookup);
    chosen = pick.Choice;
    State.UseDoorSys = (take != nullptr ? *take : pick.Choice) == RecordChoice::DoorSys;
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
        if (lookup.Named || lookup.ExitInfo == Candidate::File || lookup.DoorSys == Candidate::File)
            Tell(
                "record: " + std::string(chosen == RecordChoice::DoorSys ? State.DoorSysName.View() : exitInfo.View()) +
                ", since " + ChoiceReasonText(lookup, pick));
        else
            LogOtherDropFiles();
    }
    StepOutcome read = State.UseDoorSys ? ReadDoorSys() : ReadExitInfoNamed();
    if (Stops(read))
        return read;
    if (Telling() && lookup.ExitInfo == Candidate::File && lookup.DoorSys == Candidate::File) {
        ShortText other;
        const ShortText& otherPath = State.UseDoorSys ? exitInfo : State.DoorSysName;
        if (OtherName(!State.UseDoorSys, otherPath, other) && !SameCaller(other.View(), State.User.Name.View()))
            Tell("warning: " + std::string(otherPath.View()) + " names another caller, \"" +
                 EscapeControls(other.View()) + "\", than the record taken: one of them is not this call's");
    }
    NoteRecordRead();
    return {};
}

StepOutcome WriteRecord()
{
    return State.UseDoorSys ? WriteDoorSys() : WriteExitInfo();
}
