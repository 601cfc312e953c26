// The exit-info record: the user record decoded and encoded keeps every byte,
// and a file of at least one record read and written back in a scratch
// folder keeps every byte but the fields the run changed, the tail after the
// record included, under the name it had, with its mode and no stray file.

#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "records/ExitInfo.h"
#include "run/End.h"
#include "run/Record.h"
#include "base/RunState.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzSeam.h"
#include "tests/fakes/FakeDriver.h"

namespace {

std::uint16_t Word(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void PutWord(std::uint8_t* p, std::uint16_t value)
{
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

void CheckDecoded(const std::uint8_t* bytes, const UserRecord& user)
{
    FuzzCheck(std::memcmp(user.Raw, bytes, UserRecordSize) == 0, "the raw bytes are the record's");
    std::size_t length = bytes[0] > 157 ? 157 : bytes[0];
    FuzzSame(std::string_view(reinterpret_cast<const char*>(bytes + 1), length), user.Name.View(), "Name");
    FuzzCheck(user.Attribute == bytes[119], "Attribute at 119");
    FuzzCheck(std::memcmp(user.Flags, bytes + 120, 4) == 0, "Flags at 120");
    FuzzCheck(user.MsgsPosted == Word(bytes + 128), "MsgsPosted at 128");
    FuzzCheck(user.SecLevel == Word(bytes + 132), "SecLevel at 132");
    FuzzCheck(user.Calls == Word(bytes + 134), "Calls at 134");
}

// What a run may change, and the same change made by hand to the bytes.
void Change(UserRecord& user, std::uint8_t how)
{
    user.SecLevel = static_cast<std::uint16_t>(user.SecLevel ^ (how * 257u));
    user.Flags[how % 4] = static_cast<std::uint8_t>(user.Flags[how % 4] ^ how);
}

void ChangeBytes(std::uint8_t* bytes, std::uint8_t how)
{
    PutWord(bytes + 132, static_cast<std::uint16_t>(Word(bytes + 132) ^ (how * 257u)));
    bytes[120 + how % 4] = static_cast<std::uint8_t>(bytes[120 + how % 4] ^ how);
}

void CheckRoundTrip(const std::string& record, std::uint8_t how)
{
    std::uint8_t bytes[UserRecordSize] = {};
    std::memcpy(bytes, record.data(), record.size() < UserRecordSize ? record.size() : UserRecordSize);
    UserRecord user;
    DecodeUserRecord(bytes, user);
    CheckDecoded(bytes, user);
    std::uint8_t encoded[UserRecordSize];
    std::memset(encoded, 0xA5, sizeof encoded);
    EncodeUserRecord(user, encoded);
    FuzzCheck(std::memcmp(encoded, bytes, UserRecordSize) == 0, "decode then encode keeps every byte");
    Change(user, how);
    EncodeUserRecord(user, encoded);
    ChangeBytes(bytes, how);
    FuzzCheck(std::memcmp(encoded, bytes, UserRecordSize) == 0, "an encoded change touches its field alone");
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

void CheckFile(const std::string& content, std::uint8_t how, std::uint8_t options)
{
    const std::string& folder = ScratchFolder();
    static bool entered = false;
    if (!entered) {
        // The record is read from the current folder.
        if (chdir(folder.c_str()) != 0)
            std::abort();
        entered = true;
    }
    for (const std::string& name : Entries(folder))
        unlink((folder + "/" + name).c_str());
    // Files copied from DOS are often in lower case; the write-back keeps the name.
    const std::string name = (options & 1) != 0 ? "exitinfo.bbs" : "EXITINFO.BBS";
    const mode_t modes[4] = {0644, 0600, 0660, 0642};
    const mode_t mode = modes[(options >> 1) % 4];
    WriteWholeFile(folder + "/" + name, content, mode);
    chmod((folder + "/" + name).c_str(), mode);

    ResetFake();
    FuzzReadCap = options >> 3;
    EndIfStopped(ReadExitInfo());
    FuzzReadCap = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
    FuzzCheck(std::memcmp(State.ExitInfo.Bytes, bytes, ExitInfoSize) == 0, "the record is the first 476 bytes");
    FuzzCheck(State.ExitInfo.Baud == Word(bytes), "Baud at 0");
    CheckDecoded(bytes + UserRecordOffset, State.User);

    Change(State.User, how);
    EndIfStopped(WriteExitInfo());
    std::string expected = content;
    ChangeBytes(reinterpret_cast<std::uint8_t*>(expected.data()) + UserRecordOffset, how);
    FuzzSame(expected, ReadWholeFile(folder + "/" + name), "the file written back");
    std::vector<std::string> names = Entries(folder);
    FuzzCheck(names.size() == 1 && names[0] == name, "the folder holds the record alone, under its name");
    struct stat info;
    FuzzCheck(stat((folder + "/" + name).c_str(), &info) == 0 && (info.st_mode & 07777) == mode,
              "the record keeps its mode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input{data, size};
    std::uint8_t how = input.Byte();
    std::uint8_t options = input.Byte();
    std::string content = input.Rest();
    CheckRoundTrip(content.size() > UserRecordOffset ? content.substr(UserRecordOffset) : content, how);
    // A file shorter than a record ends the run; the fault tests cover that.
    if (content.size() >= ExitInfoSize)
        CheckFile(content, how, options);
    return 0;
}
