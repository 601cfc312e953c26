#pragma once
// WWIV reads no drop file back. It keeps the caller in its user file: it
// writes the caller's record there just before it runs a door, rereads it
// just after and writes that copy back at logoff, so a level that a door
// writes into the record while it runs is the level the caller keeps.
// KELBRANT_WWIV names the board's root; the program then writes the decided
// level into the caller's record as soon as the decision is made and the
// display file is open, before the caller sees the display: the host ends a
// door at once when the caller hangs up, so nothing may wait for the end.
// Nothing here ever ends the run: what cannot be written is logged, and the
// run goes on as it would without the host's file.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/RunState.h"
#include "records/DoorSys.h"
#include "records/WwivUser.h"

// How long the program waits for the host to let go of the user file's lock.
// The host holds it for one read or write at a time.
constexpr std::uint32_t WwivLockWaitMs = 5000;
constexpr std::uint32_t WwivLockStepMs = 50;

// The user file of the board at root, from root/config.json: its path, or
// false with the reason.
bool FindWwivUserFile(std::string_view root, std::string& path, std::string& reason);

// The caller as the host's DOOR.SYS names them; the views point into record.
WwivCaller WwivCallerOf(const DoorSysRecord& record);

// Why a run writes nothing into the user file before it looks at it: the
// record it read is not WWIV's DOOR.SYS, or the action is a flag action.
// Empty when the run may go on to the file.
std::string WwivRunRefusal(bool doorSys, bool actionIsLevel);

// The write of the decided level, for the run: logs what it did, or why it
// did nothing. Does nothing when KELBRANT_WWIV is not set.
void WriteWwivLevel();

// What the write would do to the user file of the board at root, for a dry
// run: read only, no lock taken, in the words of the log.
std::string WwivDryRun(const std::string& root, bool doorSys, bool actionIsLevel, const DoorSysRecord& record,
                       std::uint16_t level);
