#pragma once
// EXITINFO.BBS, the record that the host writes before the run and reads back
// after it. Numbers are little-endian.

#include <cstddef>
#include <cstdint>

#include "base/RunState.h"

constexpr std::size_t UserRecordOffset = 241;

// Offsets inside the user record.
constexpr std::size_t UserNameOffset = 0;
constexpr std::size_t UserAttributeOffset = 119;
constexpr std::size_t UserFlagsOffset = 120;
constexpr std::size_t UserMsgsPostedOffset = 128;
constexpr std::size_t UserSecLevelOffset = 132;
constexpr std::size_t UserCallsOffset = 134;

void DecodeUserRecord(const std::uint8_t* bytes, UserRecord& user);
// Lays the fields that the program may change over the raw bytes.
void EncodeUserRecord(const UserRecord& user, std::uint8_t* bytes);

void ReadExitInfo();
void WriteExitInfo();
