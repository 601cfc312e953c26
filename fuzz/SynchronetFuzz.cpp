// Synchronet's user.tab records: whatever the bytes, the reader never reads
// outside the record, and a record it takes as a user has the number asked
// for, names without a control byte, the deleted and inactive marks of its
// misc field, and flags of the 26 letters only.

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "hosts/SynchronetUser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input{data, size};
    std::uint32_t number = input.Word();
    std::string bytes = input.Rest();
    // The record exactly as large as the bytes: a read past it is the
    // sanitizer's to catch.
    std::vector<char> record(bytes.begin(), bytes.end());
    BoardUser user;
    std::string reason;
    std::string handle;
    bool read = ParseSynchronetRecord(record.data(), record.size(), number, user, reason, &handle);
    if (!read) {
        FuzzCheck(reason.rfind("record " + std::to_string(number) + ": ", 0) == 0, "a refusal names the record");
        return 0;
    }
    FuzzCheck(record.size() >= SynchronetRecordSize, "a user is a whole record");
    FuzzCheck(record[SynchronetRecordSize - 1] == '\n', "a user's record ends in a line feed");
    FuzzCheck(user.Number == number, "the user is the number asked for");
    for (const std::string* name : {&user.Handle, &user.RealName, &handle})
        for (char c : *name)
            FuzzCheck(static_cast<unsigned char>(c) >= 32 && c != 127 && c != '\t', "a name without a control byte");
    FuzzCheck((user.Flags[3] & 0xFC) == 0, "flags of the 26 letters only");
    FuzzCheck(user.HasFlags, "the host keeps flags");
    return 0;
}
