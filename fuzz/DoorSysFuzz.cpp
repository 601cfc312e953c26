// DOOR.SYS against the reference form: the fields and the fault of any
// bytes, fed in blocks of any size, and the write-back of a new level and
// flags, byte for byte.

#include <cstring>
#include <string>

#include "fuzz/FuzzInput.h"
#include "records/DoorSys.h"
#include "tests/fakes/Reference.h"

// The first bytes of the input choose the block size, the level and the flags, and the rest is the
// file. Changing the order of these reads changes what a saved input tests.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input{data, size};
    // Gives 1 to 64: a byte of 200 makes blocks of 9. A block of 0 would keep the feeding loop
    // from ever moving on.
    std::size_t block = input.Byte() % 64 + 1;
    std::uint16_t level = input.Word();
    std::uint8_t flags[4];
    for (std::uint8_t& set : flags)
        set = input.Byte();
    const std::string file = input.Rest();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());

    static DoorSysRecord record;
    // The record is static and outlives each input, so it must be begun anew before the first
    // block.
    DoorSysBegin(record);
    for (std::size_t at = 0; at < file.size(); at += block)
        DoorSysFeed(record, bytes + at, file.size() - at < block ? file.size() - at : block);
    DoorSysFinish(record);
    const ref::DoorSysLook want = ref::DoorSys(file);
    const DoorSysFields& f = record.Fields;
    if (static_cast<int>(record.Fault) != want.Fault || record.FaultLine != want.FaultLine)
        FuzzFail("the fault", std::to_string(want.Fault) + " at " + std::to_string(want.FaultLine),
                 std::to_string(static_cast<int>(record.Fault)) + " at " + std::to_string(record.FaultLine));
    // Both sides agree on the fault by now; the fields and the write-back are compared only for a
    // file without one.
    if (want.Fault != 0)
        return 0;
    FuzzCheck(f.Baud == want.Baud, "the connect rate");
    FuzzSame(want.Name, f.Name.View(), "the name");
    FuzzCheck(f.SecLevel == want.Level && f.Calls == want.Calls && f.MsgsPosted == want.Posts, "the counts");
    FuzzCheck(f.Ansi == want.Ansi, "ANSI");
    FuzzCheck(static_cast<int>(f.FlagLine) == want.FlagLine, "what line 23 is");
    FuzzCheck(std::memcmp(f.Flags, want.Flags, 4) == 0, "the flags");

    static DoorSysWrite write;
    EncodeDoorSys(record, level, flags, write);
    // The write is applied to the original bytes, so the comparison also covers what should stay
    // unchanged.
    const std::vector<std::uint8_t> out = DoorSysBytes(bytes, file.size(), write);
    FuzzSame(ref::DoorSysWritten(file, want, level, flags), std::string(out.begin(), out.end()), "the write-back");
    return 0;
}
