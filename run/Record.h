#pragma once
// The host's record: EXITINFO.BBS or DOOR.SYS, whichever the host meant for
// this run, read at the start and written back at the normal end. Every step
// here answers how it came out; the run makes the end.

#include "base/Ending.h"

// EXITINFO.BBS in the current directory, into ExitInfo and User.
StepOutcome ReadExitInfo();
StepOutcome WriteExitInfo();
// DOOR.SYS under State.DoorSysName: fills ExitInfo.Baud and User.
StepOutcome ReadDoorSys();
StepOutcome WriteDoorSys();

// Finds the record, reads it, and tells the log which one and why.
StepOutcome ReadRecord();
// The one write-back of the run, of whichever record was read.
StepOutcome WriteRecord();
