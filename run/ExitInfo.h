#pragma once
// EXITINFO.BBS, the record that the host writes before the run and reads back
// after it. Numbers are little-endian.

#include <cstddef>
#include <cstdint>

#include "text/ShortText.h"

constexpr std::size_t ExitInfoSize = 476;
constexpr std::size_t UserRecordOffset = 241;
constexpr std::size_t UserRecordSize = 158;

// Offsets inside the user record.
constexpr std::size_t UserNameOffset = 0;
constexpr std::size_t UserAttributeOffset = 119;
constexpr std::size_t UserFlagsOffset = 120;
constexpr std::size_t UserMsgsPostedOffset = 128;
constexpr std::size_t UserSecLevelOffset = 132;
constexpr std::size_t UserCallsOffset = 134;

struct ExitInfoRecord {
    std::uint8_t Bytes[ExitInfoSize] = {};
    std::uint16_t Baud = 0;
};

// The caller's record: the named fields decoded, and the bytes as read, which
// carry every byte that has no name back to the host unchanged.
struct UserRecord {
    std::uint8_t Raw[UserRecordSize] = {};
    ShortText Name;
    std::uint8_t Attribute = 0;
    std::uint8_t Flags[4] = {};
    std::uint16_t MsgsPosted = 0;
    std::uint16_t SecLevel = 0;
    std::uint16_t Calls = 0;
};

void DecodeUserRecord(const std::uint8_t* bytes, UserRecord& user);
// Lays the fields that the program may change over the raw bytes.
void EncodeUserRecord(const UserRecord& user, std::uint8_t* bytes);

void ReadExitInfo();
void WriteExitInfo();
