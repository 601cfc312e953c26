#pragma once
// The host's record: EXITINFO.BBS or DOOR.SYS, whichever the host left for
// this run, read at the start and written back at the normal end.

#include <cstdint>
#include <string>
#include <string_view>

enum class RecordChoice : std::uint8_t { ExitInfo, DoorSys };
enum class ChoiceReason : std::uint8_t {
    OnlyExitInfo,  // no DOOR.SYS, or neither (EXITINFO.BBS then fails as always)
    OnlyDoorSys,
    BothWrittenTogether,
    DoorSysNewer,  // EXITINFO.BBS is another program's stale record
};

// A DOOR.SYS written this long after EXITINFO.BBS was not written with it.
constexpr std::int64_t StaleRecordSeconds = 60;

struct RecordPick {
    RecordChoice Choice = RecordChoice::ExitInfo;
    ChoiceReason Reason = ChoiceReason::OnlyExitInfo;
};

RecordPick ChooseRecord(bool haveExitInfo, std::int64_t exitInfoTime, bool haveDoorSys, std::int64_t doorSysTime);
std::string_view ChoiceReasonText(ChoiceReason reason);

struct DoorSysRecord;
struct UserRecord;
// The console line for a DOOR.SYS that cannot be used, naming it as found.
std::string DoorSysFaultText(const DoorSysRecord& record, std::string_view name);
// The caller's record as the run sees it, from DOOR.SYS's fields.
void DoorSysToUser(const DoorSysRecord& record, UserRecord& user);

// DOOR.SYS as the record: fills ExitInfo.Baud and User, or ends the run.
void ReadDoorSys();
void WriteDoorSys();

// Finds the record, reads it, and tells the log which one and why.
void ReadRecord();
void WriteRecord();
