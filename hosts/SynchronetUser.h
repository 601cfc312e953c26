#pragma once
// Synchronet's user base as 3.2x keeps it: data/user/user.tab under the BBS
// root, one record of 1000 bytes for each user number from 1 (record n at
// (n - 1) x 1000): the user's fields separated by tabs, padded with tabs to
// 999 bytes, then a line feed. The fields that the program reads, by their
// place: 0 the user number, 1 the alias, 2 the real name, 3 the chat handle,
// 16 the misc bits in hex (0x01 deleted, 0x40 inactive), 32 the logons, 37
// the messages posted, 49 the level (decimal), 50 flag set 1 (the letters A
// to Z, each in its own column or anywhere). A deleted user's record stays in
// place with its bit set.
//
// The host writes DOOR.SYS line 10 from the alias (or the real name, for a
// door set to take it), line 15 from the level, line 16 from the logons
// counted with the call (at most 32767), line 23 from flag set 1, line 26
// from the user number, line 36 from the chat handle and line 52 from the
// messages posted (at most 32767). It takes a level back from DOOR.SYS or
// EXITINFO.BBS only below its sysop level, 90.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hosts/Hosts.h"

constexpr std::size_t SynchronetRecordSize = 1000;
constexpr std::uint32_t SynchronetDeletedBit = 0x01;
constexpr std::uint32_t SynchronetInactiveBit = 0x40;
constexpr std::uint16_t SynchronetSysopLevel = 90;
// The most that the host's DOOR.SYS gives of a count.
constexpr std::uint32_t SynchronetHighestCount = 32767;

// One record's bytes as a user: false, with the reason (which names the
// record), when they are not one. chatHandle, when given, is set to field 3.
bool ParseSynchronetRecord(const char* record, std::size_t size, std::uint32_t number, BoardUser& user,
                           std::string& reason, std::string* chatHandle = nullptr);
