#pragma once
// A WWIV board as the tests build it from the host's layout: config.json at
// the root, the user file in its data folder, records of 1024 bytes with
// the handle at 0, the real name at 31 and the level at 584.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wwivboard {

struct User {
    std::string Handle;
    std::string RealName;
    std::uint8_t Level = 0;
    std::uint16_t Logons = 0;
    std::uint16_t Posts = 0;
    std::uint8_t Inact = 0;  // 1 deleted, 2 inactive
};

// Every byte that no field covers carries a pattern of its place in the
// file, so that a stray write shows; record 0 is the host's placeholder.
inline std::uint8_t Pattern(std::size_t offset)
{
    return static_cast<std::uint8_t>((offset * 11 + 5) & 0xFF);
}

inline std::string UserFile(const std::vector<User>& users)
{
    std::string file((users.size() + 1) * 1024, '\0');
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(Pattern(i));
    for (std::size_t n = 1; n <= users.size(); ++n) {
        const User& user = users[n - 1];
        std::size_t record = n * 1024;
        file.replace(record, user.Handle.size() + 1, user.Handle + '\0');
        file.replace(record + 31, user.RealName.size() + 1, user.RealName + '\0');
        file[record + 584] = static_cast<char>(user.Level);
        file[record + 576] = static_cast<char>(user.Inact);
        file[record + 694] = static_cast<char>(user.Posts & 0xFF);
        file[record + 695] = static_cast<char>(user.Posts >> 8);
        file[record + 720] = static_cast<char>(user.Logons & 0xFF);
        file[record + 721] = static_cast<char>(user.Logons >> 8);
    }
    return file;
}

// The board's users: the sysop, then the caller of the host's DOOR.SYS
// (user 2, level 30), then another caller.
inline std::vector<User> Users()
{
    return {{"THE NEW SYSOP", "", 255}, {"ALICE CALLER", "Alice Caller", 30}, {"BOB", "Bob Other", 30}};
}

inline std::string Config(const std::string& dataDir, const std::string& extra = "")
{
    return "{\n    \"version\": 1,\n    \"config\": {\n        \"systemname\": \"Test \\\"datadir\\\" BBS\",\n"
           "        \"msgsdir\": \"msgs\",\n        \"datadir\": \"" +
           dataDir + "\",\n" + extra + "        \"userreclen\": 1024\n    }\n}\n";
}

}  // namespace wwivboard
