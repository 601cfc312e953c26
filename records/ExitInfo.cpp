/*
 * Moves the caller's record and the connect rate between the host's bytes and decoded fields.
 * Decoding keeps a raw copy beside the fields, and encoding lays that copy down first and the
 * changeable fields over it, so bytes without a field go back as they came.
 */
#include "records/ExitInfo.h"

#include <cstring>

static std::uint16_t GetWord(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

static void PutWord(std::uint8_t* p, std::uint16_t value)
{
    // Low byte first: 300 is 0x012C and is stored as 2C 01.
    p[0] = static_cast<std::uint8_t>(value & 0xFF);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

void DecodeUserRecord(const std::uint8_t* bytes, UserRecord& user)
{
    std::memcpy(user.Raw, bytes, UserRecordSize);
    // The host's length byte is taken as found, but never past the record.
    std::size_t length = bytes[UserNameOffset];
    // One byte can say 255, but only 157 bytes follow it in the record.
    if (length > UserRecordSize - 1)
        length = UserRecordSize - 1;
    user.Name = MakeText(std::string_view(reinterpret_cast<const char*>(bytes + 1), length));
    user.Attribute = bytes[UserAttributeOffset];
    std::memcpy(user.Flags, bytes + UserFlagsOffset, 4);
    user.MsgsPosted = GetWord(bytes + UserMsgsPostedOffset);
    user.SecLevel = GetWord(bytes + UserSecLevelOffset);
    user.Calls = GetWord(bytes + UserCallsOffset);
}

void EncodeUserRecord(const UserRecord& user, std::uint8_t* bytes)
{
    // The raw copy must come first, or it would undo the fields written below. Name is not
    // encoded: a new name reaches the host only through Raw, which SetUserName fills.
    std::memcpy(bytes, user.Raw, UserRecordSize);
    bytes[UserAttributeOffset] = user.Attribute;
    std::memcpy(bytes + UserFlagsOffset, user.Flags, 4);
    PutWord(bytes + UserMsgsPostedOffset, user.MsgsPosted);
    PutWord(bytes + UserSecLevelOffset, user.SecLevel);
    PutWord(bytes + UserCallsOffset, user.Calls);
}

void SetUserName(UserRecord& user, std::string_view name)
{
    if (name.size() > UserNameLongest)
        name = name.substr(0, UserNameLongest);
    user.Name = MakeText(name);
    user.Raw[UserNameOffset] = static_cast<std::uint8_t>(name.size());
    // Bytes of a longer old name stay behind the new one; the length byte marks where the name
    // ends.
    std::memcpy(user.Raw + UserNameOffset + 1, name.data(), name.size());
}

void DecodeExitInfo(const std::uint8_t* bytes, ExitInfoRecord& info, UserRecord& user)
{
    // The caller may have read the file straight into info.Bytes; memcpy must not be given
    // overlapping ranges.
    if (bytes != info.Bytes)
        std::memcpy(info.Bytes, bytes, ExitInfoSize);
    info.Baud = GetWord(info.Bytes);
    DecodeUserRecord(info.Bytes + UserRecordOffset, user);
}

void EncodeExitInfo(std::uint16_t baud, const UserRecord& user, std::uint8_t* bytes)
{
    PutWord(bytes, baud);
    EncodeUserRecord(user, bytes + UserRecordOffset);
}
