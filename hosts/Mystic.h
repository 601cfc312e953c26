#pragma once
// Mystic's user base: users.dat in the board's data folder, as 1.12 lays it
// out. It is an array of records of 1536 bytes, record n at (n - 1) x 1536,
// little-endian, strings as a length byte and then the text. Within a
// record: the permanent user number at 0 and the flags at 4 (32 bits each;
// bit 0 locked out, bit 2 deleted), the handle at 109 and the real name at
// 140 (String[30], 31 bytes each), the access flag sets AF1 at 998 and AF2
// at 1002, the Security at 1006 (a signed 16-bit number), the calls at 1243
// and the messages posted at 1269 (32 bits each). 1.10 kept the handle at 8
// and everything after it elsewhere: such a file is recognised and refused.
//
// The host hands a door the record number in DOOR.SYS line 26 (not the
// permanent number, which survives a pack of the file), the real name in
// line 10, the Security in line 15 and the handle in line 36. It writes the
// caller's whole record just before a door runs and reads it back as soon
// as the door returns, then writes it again at logoff, and it takes no lock
// on the file for any of it: a Security written into the record while the
// door runs is the one the caller keeps. The program writes those two bytes
// of that record and nothing else, and only when the record proves to be
// the caller's.
//
// security.dat beside it holds the definitions of levels 1 to 255, 160 bytes
// each; a level whose definition gives no minutes a day leaves a caller at
// it no time at the next logon.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hosts/Hosts.h"

constexpr std::size_t MysticRecordSize = 1536;
constexpr std::size_t MysticPermIdxOffset = 0;
constexpr std::size_t MysticFlagsOffset = 4;
constexpr std::size_t MysticHandleOffset = 109;
constexpr std::size_t MysticRealNameOffset = 140;
constexpr std::size_t MysticNameSize = 30;  // the longest text of a String[30]
constexpr std::size_t MysticAf1Offset = 998;
constexpr std::size_t MysticAf2Offset = 1002;
constexpr std::size_t MysticSecurityOffset = 1006;
constexpr std::size_t MysticCallsOffset = 1243;
constexpr std::size_t MysticPostsOffset = 1269;
// 1.10's record began its handle right after the flags.
constexpr std::size_t MysticOldHandleOffset = 8;

constexpr std::uint32_t MysticLockedOut = 0x01;
constexpr std::uint32_t MysticDeleted = 0x04;

// The levels that security.dat can define.
constexpr std::uint16_t MysticLowestLevel = 1;
constexpr std::uint16_t MysticHighestLevel = 255;
constexpr std::size_t MysticSecurityRecordSize = 160;
constexpr std::size_t MysticSecurityMinutesOffset = 31;

// One record as read, before anything is proved of it.
struct MysticRecord {
    std::uint32_t PermIdx = 0;
    std::uint32_t Flags = 0;
    std::string Handle;  // as kept, without the field's padding
    std::string RealName;
    std::uint32_t Af1 = 0;
    std::uint32_t Af2 = 0;
    std::int16_t Security = 0;
    std::int32_t Calls = 0;
    std::int32_t Posts = 0;
};

// Reads the record's fields; false, with the reason, when it is not in
// 1.12's layout (a name's length byte over 30, control bytes in a name, an
// empty handle, or the handle where 1.10 kept it).
bool DecodeMysticRecord(const std::uint8_t record[MysticRecordSize], MysticRecord& fields, std::string& reason);

// The folder's users.dat and security.dat.
std::string MysticUsersPath(std::string_view dataDir);
std::string MysticSecurityPath(std::string_view dataDir);

// Which of the levels 1 to 255 security.dat defines (bit n of the set is
// level n); false, with the reason, when it cannot be read or is not the
// host's.
struct MysticLevelSet {
    std::uint64_t Bits[4] = {};
    bool Has(std::uint16_t level) const { return level < 256 && ((Bits[level / 64] >> (level % 64)) & 1U) != 0; }
};
bool ReadMysticLevels(std::string_view dataDir, MysticLevelSet& levels, std::string& reason);

// The face's procedures for Mystic are declared with every host's, in
// hosts/EachHost.h; root there is the data folder that holds users.dat.
