#include "run/Record.h"

#include <string>

#include "base/Ending.h"
#include "run/DoorSys.h"
#include "run/ExitInfo.h"
#include "run/RunLog.h"
#include "base/RunState.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "text/TextUtil.h"

RecordPick ChooseRecord(bool haveExitInfo, std::int64_t exitInfoTime, bool haveDoorSys, std::int64_t doorSysTime)
{
    if (!haveDoorSys)
        return {RecordChoice::ExitInfo, ChoiceReason::OnlyExitInfo};
    if (!haveExitInfo)
        return {RecordChoice::DoorSys, ChoiceReason::OnlyDoorSys};
    // A host may write both and read back only EXITINFO.BBS; one that it
    // wrote well before DOOR.SYS was left behind by another program.
    if (doorSysTime - exitInfoTime > StaleRecordSeconds)
        return {RecordChoice::DoorSys, ChoiceReason::DoorSysNewer};
    return {RecordChoice::ExitInfo, ChoiceReason::BothWrittenTogether};
}

std::string_view ChoiceReasonText(ChoiceReason reason)
{
    switch (reason) {
    case ChoiceReason::OnlyExitInfo:
        return "there is no DOOR.SYS";
    case ChoiceReason::OnlyDoorSys:
        return "there is no EXITINFO.BBS";
    case ChoiceReason::BothWrittenTogether:
        return "both are here, written within a minute of each other: the host reads EXITINFO.BBS back";
    case ChoiceReason::DoorSysNewer:
        break;
    }
    return "both are here, but EXITINFO.BBS is more than a minute older than DOOR.SYS: it is another "
           "program's stale record";
}

std::string DoorSysFaultText(const DoorSysRecord& record, std::string_view name)
{
    std::string text(name);
    std::string line(IntToText(static_cast<std::int32_t>(record.FaultLine)).View());
    switch (record.Fault) {
    case DoorSysFault::TooFewLines:
        return text + " ends before line " + line + ": all 52 lines are needed.";
    case DoorSysFault::LevelNotNumber:
        return text + " line " + line + " (security level) is not a number.";
    case DoorSysFault::CallsNotNumber:
        return text + " line " + line + " (number of calls) is not a number.";
    case DoorSysFault::PostsNotNumber:
        return text + " line " + line + " (messages posted) is not a number.";
    case DoorSysFault::None:
        break;
    }
    return text;
}

void ReadDoorSys()
{
    std::string_view name = State.DoorSysName.View();
    FileHandle file;
    if (int code = FileOpenRecord(State.DoorSysName, file, State.DoorSysFile)) {
        std::string reason(name);
        reason.append(": ").append(LogErrorText(code).View());
        LogReason(reason);
        std::string line(name);
        line.append(" cannot be opened for reading and writing.");
        EndWithMessage(1, {line});
    }
    DoorSysRecord& record = State.DoorSys;
    record.Bytes.clear();
    std::uint8_t block[4096];
    for (;;) {
        std::size_t got = 0;
        if (int error = FileRead(file, block, sizeof block, got))
            RuntimeError(error, Location::DoorSysRead);
        if (got == 0)
            break;
        record.Bytes.insert(record.Bytes.end(), block, block + got);
    }
    if (int error = FileClose(file))
        RuntimeError(error, Location::DoorSysClose);

    ParseDoorSys(record);
    if (record.Fault != DoorSysFault::None)
        EndWithMessage(1, {DoorSysFaultText(record, name), "Program ABORT!"});
    State.ExitInfo.Baud = record.Fields.Baud;
    DoorSysToUser(record, State.User);
}

void DoorSysToUser(const DoorSysRecord& record, UserRecord& user)
{
    const DoorSysFields& f = record.Fields;
    user = UserRecord();
    user.Name = f.Name;
    user.Attribute = f.Ansi ? 8 : 0;
    for (unsigned set = 0; set < 4; ++set)
        user.Flags[set] = f.Flags[set];
    user.MsgsPosted = f.MsgsPosted;
    user.SecLevel = f.SecLevel;
    user.Calls = f.Calls;
}

void WriteDoorSys()
{
    std::vector<std::uint8_t> content = EncodeDoorSys(State.DoorSys, State.User.SecLevel, State.User.Flags);
    ReplaceStep step = ReplaceStep::Create;
    if (int error = FileReplaceWhole(State.DoorSysName, State.DoorSysFile, content.data(), content.size(), step))
        RuntimeError(error, static_cast<Location>(static_cast<std::uint32_t>(Location::DoorSysWriteBack) +
                                                  static_cast<std::uint32_t>(step) - 1u));
}

void ReadRecord()
{
    ShortText exitInfo = FileResolve("", "EXITINFO.BBS");
    State.DoorSysName = FileResolve("", "DOOR.SYS");
    std::int64_t exitInfoTime = 0;
    std::int64_t doorSysTime = 0;
    bool haveExitInfo = FileModifiedTime(exitInfo, exitInfoTime);
    bool haveDoorSys = FileModifiedTime(State.DoorSysName, doorSysTime);
    RecordPick pick = ChooseRecord(haveExitInfo, exitInfoTime, haveDoorSys, doorSysTime);
    State.UseDoorSys = pick.Choice == RecordChoice::DoorSys;
    if (LogActive() && (haveExitInfo || haveDoorSys)) {
        std::string line = "record: ";
        line.append(State.UseDoorSys ? State.DoorSysName.View() : exitInfo.View());
        line.append(", since ").append(ChoiceReasonText(pick.Reason));
        LogWrite(line);
    }
    if (State.UseDoorSys)
        ReadDoorSys();
    else
        ReadExitInfo();
    NoteRecordRead();
}

void WriteRecord()
{
    if (State.UseDoorSys)
        WriteDoorSys();
    else
        WriteExitInfo();
}
