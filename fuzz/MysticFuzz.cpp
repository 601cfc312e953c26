// Mystic's users.dat records: whatever the bytes, a record is read inside its
// 1536 bytes, a record taken holds names that 1.12 can hold, and its fields
// are the bytes of the layout.

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "hosts/Mystic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input{data, size};
    // The record exactly as large as the layout: a read past it is the
    // sanitizer's to catch.
    std::vector<std::uint8_t> record(MysticRecordSize);
    std::string bytes = input.Take(MysticRecordSize);
    std::memcpy(record.data(), bytes.data(), bytes.size());
    MysticRecord fields;
    std::string reason;
    if (!DecodeMysticRecord(record.data(), fields, reason)) {
        FuzzCheck(!reason.empty(), "a refusal says why");
        return 0;
    }
    FuzzCheck(reason.empty(), "a record taken has no refusal");
    FuzzCheck(!fields.Handle.empty() && fields.Handle.size() <= 30, "a handle of 1 to 30 characters");
    FuzzCheck(fields.RealName.size() <= 30, "a real name of at most 30 characters");
    FuzzCheck(fields.Handle.size() == record[MysticHandleOffset], "the handle's length byte");
    FuzzCheck(fields.RealName.size() == record[MysticRealNameOffset], "the real name's length byte");
    for (const std::string* name : {&fields.Handle, &fields.RealName})
        for (char c : *name) {
            auto b = static_cast<unsigned char>(c);
            FuzzCheck(b >= 0x20 && b != 0x7F, "no control byte in a name");
        }
    auto security = static_cast<std::uint16_t>(fields.Security);
    FuzzCheck(security == (record[MysticSecurityOffset] | record[MysticSecurityOffset + 1] << 8),
              "the Security is the word at 1006");
    std::uint32_t flags = 0;
    std::memcpy(&flags, record.data() + MysticFlagsOffset, 4);
    FuzzCheck(fields.Flags == flags, "the flags are the word at 4");
    return 0;
}
