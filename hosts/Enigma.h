#pragma once
// ENiGMA½ keeps its callers in the sqlite database db/user.sqlite3 of the
// board's folder, and nothing of a door's DOOR.SYS reaches it: the host
// writes the file before the door, deletes it after, and gives the messages
// posted there as a constant 0 and the level as a "legacy level" made of the
// groups (100 for user 1 or a member of "sysops", 30 for "users", else 10).
//
// In the database, table user holds the id and the user name; user_property
// holds one value for each user and name: "real_name", "login_count" (this
// call included once the caller has logged on), "post_count" (no row before
// the first message), "account_status" (2 is active) and the program's own
// "kelbrant_level"; user_group_member holds the groups. The host loads the
// groups at logon only, so a group written while the door runs takes effect
// at the caller's next logon. The host keeps its own counters in memory and
// writes them back at will: the program never writes them, nor "users",
// "sysops" or any row but its own property and its own groups.
//
// The caller's level is "kelbrant_level" where the program has written it,
// else the legacy level. The program writes a new level as that property and
// as exactly one group "kelbrant-<level>", the sysop's handle for gating
// areas and menus (GM[kelbrant-20]); every other group of that form goes.
//
// The host holds the database open in WAL mode with a busy timeout of 5 s,
// and every node waits while a write is under way: the program opens it for
// writing for one short transaction only, waits a bounded time for the
// host's own writes, and otherwise reads it read-only.

#include <cstdint>
#include <string>
#include <string_view>

#include "hosts/EachHost.h"

// Under the board's folder.
constexpr std::string_view EnigmaUserBase = "db/user.sqlite3";
constexpr std::string_view EnigmaLevelProperty = "kelbrant_level";
constexpr std::string_view EnigmaGroupPrefix = "kelbrant-";
// How long the write waits for the host to finish a write of its own. The
// host waits 5 s for ours, and ends nothing while a door runs on.
constexpr std::uint32_t EnigmaBusyWaitMs = 1000;

// The database of the board at root.
std::string EnigmaBasePath(std::string_view root);

// The host's legacy level for a user: 100 for user 1 (root) or a member of
// "sysops", 30 for a member of "users", else 10.
std::uint16_t EnigmaLegacyLevel(std::uint32_t id, bool sysop, bool member);

// The program's group for a level: "kelbrant-20".
std::string EnigmaGroupOfLevel(std::uint16_t level);

// A name as the host writes it into DOOR.SYS (UTF-8 in, the DOS code page
// out): the characters that a file name may not hold dropped (/ ? < > \ : *
// | " and the control characters), a name of dots only or a device name of
// DOS made empty, the dots and blanks at its end dropped, cut to 255 bytes;
// "user<id>" when nothing is left.
std::string EnigmaDropFileName(std::string_view name, std::uint32_t id);

// The walk, the caller, the write and the plan are those of hosts/EachHost.h.
// The host keeps names in UTF-8; a BoardUser holds them in the DOS code page,
// as every name of the program, "?" for a character it has no place for.
// The caller is read only and proved by lines 36 and 10. While the call is
// on, login_count counts it already (the host adds it at logon): the
// caller's Calls are the calls before it, as in a walk, so that
// EnigmaCallsOfNextCall gives DOOR.SYS line 16 both times.

// The write, waiting at most busyWaitMs for the host's own writes.
HostWrite WriteEnigmaLevelWaiting(std::string_view root, const HostCaller& caller, std::uint16_t newLevel,
                                  std::uint32_t busyWaitMs);
