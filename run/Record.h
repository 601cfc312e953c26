#pragma once
// The host's record: EXITINFO.BBS or DOOR.SYS, whichever the host meant for
// this run, read at the start and written back at the normal end. Every step
// here answers how it came out; the run makes the end.

#include <string_view>

#include "base/Ending.h"
#include "records/Choice.h"

// EXITINFO.BBS in the current directory, into ExitInfo and User.
StepOutcome ReadExitInfo();
// The same under State.ExitInfoName.
StepOutcome ReadExitInfoNamed();
StepOutcome WriteExitInfo();
// DOOR.SYS under State.DoorSysName: fills ExitInfo.Baud and User.
StepOutcome ReadDoorSys();
StepOutcome WriteDoorSys();

// Finds the record, reads it, and tells the log which one and why.
StepOutcome ReadRecord();
// The same in folder ("" for the current one); when take is given, that
// record is read whichever the run would choose, and chosen tells which that
// is.
StepOutcome ReadRecordIn(std::string_view folder, const RecordChoice* take, RecordChoice& chosen);
// The one write-back of the run, of whichever record was read.
StepOutcome WriteRecord();
