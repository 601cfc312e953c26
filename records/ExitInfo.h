#pragma once
// EXITINFO.BBS, the record that the host writes before the run and reads back
// after it; the caller's record lies inside it. Numbers are little-endian.
// Only the record's own layout lives here: reading and writing the file are
// the run's.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/ShortText.h"

constexpr std::size_t ExitInfoSize = 476;
constexpr std::size_t UserRecordSize = 158;
constexpr std::size_t UserRecordOffset = 241;

// Offsets inside the user record.
constexpr std::size_t UserNameOffset = 0;
constexpr std::size_t UserAttributeOffset = 119;
constexpr std::size_t UserFlagsOffset = 120;
constexpr std::size_t UserMsgsPostedOffset = 128;
constexpr std::size_t UserSecLevelOffset = 132;
constexpr std::size_t UserCallsOffset = 134;

// The longest name that the field before the attribute holds.
constexpr std::size_t UserNameLongest = UserAttributeOffset - UserNameOffset - 1;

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
// The name, as Name and in the raw bytes: a length byte, then the characters.
// A longer name keeps its first UserNameLongest characters.
void SetUserName(UserRecord& user, std::string_view name);

// The record from its first ExitInfoSize bytes, which it keeps as they are:
// the connect rate, and the caller's record.
void DecodeExitInfo(const std::uint8_t* bytes, ExitInfoRecord& info, UserRecord& user);
// Lays the connect rate and the caller's record over the bytes of a record.
void EncodeExitInfo(std::uint16_t baud, const UserRecord& user, std::uint8_t* bytes);
