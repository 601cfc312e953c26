#pragma once
// A Mystic 1.12 data folder as the tests build it from the host's layout:
// users.dat of 1536-byte records (permanent number at 0, flags at 4, handle
// at 109, real name at 140, Security at 1006, calls at 1243, posts at 1269)
// and security.dat of 255 level definitions of 160 bytes (minutes a day at
// 31). Its callers match the DOOR.SYS files the host wrote, kept beside the
// other hosts' drop files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mysticboard {

struct User {
    std::uint32_t PermIdx = 0;
    std::uint32_t Flags = 0;
    std::string Handle;
    std::string RealName;
    std::int16_t Security = 0;
    std::int32_t Calls = 0;
    std::int32_t Posts = 0;
};

constexpr std::size_t RecordSize = 1536;
constexpr std::size_t SecurityAt = 1006;

// Every byte that no field covers carries a pattern of its place in the
// file, so that a stray write shows.
inline char Pattern(std::size_t offset)
{
    return static_cast<char>((offset * 7 + 3) & 0xFF);
}

inline void Put32(std::string& file, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        file[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void PutName(std::string& file, std::size_t at, const std::string& text)
{
    file[at] = static_cast<char>(text.size());
    file.replace(at + 1, text.size(), text);
}

inline std::string UsersDat(const std::vector<User>& users)
{
    std::string file(users.size() * RecordSize, '\0');
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = Pattern(i);
    for (std::size_t n = 0; n < users.size(); ++n) {
        const User& user = users[n];
        std::size_t record = n * RecordSize;
        Put32(file, record, user.PermIdx);
        Put32(file, record + 4, user.Flags);
        PutName(file, record + 109, user.Handle);
        PutName(file, record + 140, user.RealName);
        file[record + SecurityAt] = static_cast<char>(static_cast<std::uint16_t>(user.Security) & 0xFF);
        file[record + SecurityAt + 1] = static_cast<char>(static_cast<std::uint16_t>(user.Security) >> 8);
        Put32(file, record + 1243, static_cast<std::uint32_t>(user.Calls));
        Put32(file, record + 1269, static_cast<std::uint32_t>(user.Posts));
    }
    return file;
}

// The board: the sysop of the host's DOOR.SYS (record 1), a caller whose
// record moved up when the host packed the file (permanent number 3 in
// record 2), a deleted caller, the caller of the second DOOR.SYS (record 4,
// permanent number 5), and a caller who is locked out.
inline std::vector<User> Users()
{
    return {{1, 0, "Probe Tester", "Probe Tester", 255, 4, 1},
            {3, 0, "Charlie Three", "Charlie Three", 10, 1, 0},
            {4, 0x04, "Delta Four", "Delta Four", 10, 1, 0},
            {5, 0, "Echo Five", "Echo Five", 10, 2, 0},
            {6, 0x01, "Fox Six", "Fox Six", 20, 7, 3}};
}

// The host's own definitions: 10 "New User", 20 "Regular User" and 255
// "System Operator"; the test adds 30. Every other level has none.
inline std::string SecurityDat(const std::vector<std::uint16_t>& levels = {10, 20, 30, 255})
{
    std::string file(255 * 160, '\0');
    for (std::uint16_t level : levels) {
        std::size_t at = std::size_t{level - 1U} * 160;
        PutName(file, at, "Level " + std::to_string(level));
        file[at + 31] = 60;
    }
    return file;
}

}  // namespace mysticboard
