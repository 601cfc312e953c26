#pragma once
// The host that runs the program, as the environment names it, and what the
// run tells that host's user base. A host that rereads the caller's record
// while the door runs (WWIV) is given the decided level there as soon as the
// decision is made and the display file is open, before the caller sees the
// display: the host ends a door at once when the caller hangs up, so nothing
// may wait for the end. Nothing here ever ends the run: what cannot be
// written is logged, and the run goes on as it would without the host.
//
// The environment: each host's root variable (KELBRANT_WWIV=ROOT names a
// WWIV board's root, and so WWIV), or KELBRANT_HOST=NAME for a host whose
// user base the program does not write (synchronet), or both when they agree.

#include <cstdint>
#include <string>

#include "hosts/Hosts.h"
#include "records/DoorSys.h"
#include "records/ExitInfo.h"

struct RunHost {
    bool Known = false;
    HostKind Host = HostKind::Wwiv;
    std::string Root;     // the board's root, from the host's root variable; empty when none names it
    std::string Problem;  // why the environment's word was not taken, for the log; empty when it was
};
RunHost HostOfRun();

// The caller as the host's DOOR.SYS names them; the views point into record.
HostCaller HostCallerOf(const DoorSysRecord& record);

// Why a run writes nothing into the host's user base before it looks at it:
// the record it read is not the host's DOOR.SYS, or the action is a flag
// action. Empty when the run may go on to the base.
std::string HostRunRefusal(HostKind host, bool doorSys, bool actionIsLevel);

// After the record is read and before the decision: a host whose DOOR.SYS
// carries no real counts has them replaced by those of its user base.
void TakeCountsFromHost();
// The same for any record and user: true when the base gave the counts and
// the level; line is what the log says of it (empty when the host keeps
// real counts in DOOR.SYS or none is named).
bool CountsFromHostBase(const RunHost& host, const DoorSysRecord& record, UserRecord& user, std::string& line);

// The write of the decided level, for the run: logs what it did, or why it
// did nothing. Does nothing when no host that rereads the record is named.
void TellHostOfDecision();
// The warning, to the log or the dry run, that the named host does not keep
// the level decided (after) and the caller keeps before; false when it does.
bool TellHostLimits(const RunHost& host, std::uint16_t before, std::uint16_t after);

// What the write would do, for a dry run: read only, no lock taken, in the
// words of the log.
std::string HostDryRun(const RunHost& host, bool doorSys, bool actionIsLevel, const DoorSysRecord& record,
                       std::uint16_t level);
