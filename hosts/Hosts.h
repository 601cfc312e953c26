#pragma once
// The hosts' user bases: where each host keeps its callers, what it accepts
// back, and for a host that rereads the caller's record while the door runs,
// the write of that caller's new level. The door and the tools reach every
// host's own files through this face alone; each host's reader and writer
// lives in a file of its own beside it.
//
// Nothing here ends the run or prints: every answer is a value, a refusal or
// a reason in the words of the log.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Host.h"

// The host's name on command lines and in the log: "synchronet", "wwiv",
// "enigma", "mystic"; and back, case-insensitively.
std::string_view HostName(HostKind host);
bool HostFromName(std::string_view name, HostKind& host);

// The levels that a host keeps when a door hands one back, both ends
// included. A new level outside them is not what the caller will have.
struct HostLevelRange {
    std::uint16_t Lowest = 0;
    std::uint16_t Highest = 0;
};
HostLevelRange HostLevels(HostKind host);
bool HostKeepsLevel(HostKind host, std::uint16_t level);

// What the run and the tools need to know of a host besides its files.
struct HostFacts {
    std::string_view Name;          // as on command lines: "wwiv"
    std::string_view Title;         // as the host calls itself: "WWIV"
    std::string_view RootVariable;  // the variable that names the board's root ("KELBRANT_WWIV"), or empty
    HostLevelRange Levels;
    // The most messages posted that the host's DOOR.SYS gives.
    std::uint32_t HighestPosts = 0xFFFF;
    // The host rereads the caller's record while the door runs and takes
    // the level written there (WriteHostLevel).
    bool RereadsUser = false;
    // The host's DOOR.SYS carries no real counts: the run takes calls,
    // messages posted and level from the user base instead (FindHostCaller),
    // after the record is read and before the decision.
    bool CountsFromBase = false;
    // The host's DOOR.SYS gives the messages posted from its own count of
    // them (line 52), so a 0 there is the caller's own figure.
    bool PostsInDoorSys = false;
    // Why a flag action reaches nothing in the host's record, for the log;
    // empty when the host takes the flags back.
    std::string_view WithoutFlags;
};
HostFacts FactsOfHost(HostKind host);

// One caller as the host keeps them. Strings are as the host holds them,
// trimmed of the padding of their fields; Flags are the four flag sets as the
// program holds them (letter L is bit L - 'A' of the 32-bit word).
struct BoardUser {
    std::uint32_t Number = 0;  // the host's own number: what DOOR.SYS line 26 gives
    std::string Handle;
    std::string RealName;
    std::uint16_t Level = 0;
    std::uint8_t Flags[4] = {};
    bool HasFlags = false;    // the host keeps flags the program can read
    std::uint32_t Calls = 0;  // as kept: the calls before the coming one
    std::uint32_t MsgsPosted = 0;
    bool Deleted = false;
    bool Inactive = false;  // locked out, or otherwise kept from calling
};

// The calls that the host's DOOR.SYS will give for the user's next call
// (line 16): the host's own rule, for the what-if.
std::uint32_t HostCallsOfNextCall(HostKind host, const BoardUser& user);
// How the host counts the coming call, in words for the what-if's report.
std::string_view HostCallCountRule(HostKind host);

// An open user base, walked one user at a time and never held whole.
struct BoardReader;  // each host's own state, behind the face

enum class BoardStep : std::uint8_t {
    User,     // user is filled
    Skipped,  // a record that could not be read: reason says why; the walk goes on
    End,      // every record read
    Failed,   // the base can no longer be read: reason says why
};

// Opens the user base of the board at root (the folder the host's guide
// names: Synchronet's and WWIV's BBS root, ENiGMA's install folder, Mystic's
// data folder). file is set to the file it reads. Null, with the reason,
// when it cannot be opened or is not the host's.
BoardReader* OpenBoard(HostKind host, std::string_view root, std::string& file, std::string& reason);
BoardStep NextBoardUser(BoardReader& board, BoardUser& user, std::string& reason);
void CloseBoard(BoardReader* board);

// Who the host's DOOR.SYS says the caller is.
struct HostCaller {
    std::string_view Number;    // line 26, as written
    std::string_view Handle;    // line 36
    std::string_view RealName;  // line 10
    std::uint16_t Level = 0;    // line 15, as the run read it
};

// For a host that rereads the caller's record while the door runs (WWIV,
// ENiGMA, Mystic): the caller's record found and proved to be the caller's.
// False, with the reason, when it cannot be read or is not theirs.
bool FindHostCaller(HostKind host, std::string_view root, const HostCaller& caller, BoardUser& user,
                    std::string& reason);

// What became of the write of a caller's new level.
enum class HostWriteOutcome : std::uint8_t {
    Written,    // the host's record now holds the new level
    Unchanged,  // it already held it
    Refused,    // nothing written: reason says why (a mismatch, the range, a deleted record)
    Failed,     // nothing written: the base could not be read, locked or written
};
struct HostWrite {
    HostWriteOutcome Outcome = HostWriteOutcome::Refused;
    std::string Text;  // for the log: what was written, or why nothing was
};

// Writes newLevel into the caller's record, after proving it theirs, under
// the host's own locking. Only hosts that reread the record while the door
// runs take it; for the others the outcome is Refused.
HostWrite WriteHostLevel(HostKind host, std::string_view root, const HostCaller& caller, std::uint16_t newLevel);
// The same, read only and with no lock taken: what the write would do.
HostWrite PlanHostLevel(HostKind host, std::string_view root, const HostCaller& caller, std::uint16_t newLevel);

// For a host that needs a definition of every level a caller may hold
// (Mystic: a level without minutes a day in security.dat leaves the caller
// no time at the next logon): the levels that the board at root defines, in
// order. Needed is false for the other hosts; Reason says why File could
// not be read.
struct HostLevelDefinitions {
    bool Needed = false;
    bool Read = false;
    std::string File;
    std::string Reason;
    std::vector<std::uint16_t> Levels;
};
HostLevelDefinitions DefinedHostLevels(HostKind host, std::string_view root);
