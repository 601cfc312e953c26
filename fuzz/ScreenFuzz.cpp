// The local screen's filter: the same output however the input is split
// (one byte a call takes every escape byte by byte, the whole input takes
// the runs), no escape on the screen but that of a control sequence, never
// more output than the room that the screen reserves, and a record that
// keeps every byte.

#include <cstring>
#include <string>

#include "fuzz/FuzzInput.h"
#include "platform/linux/screen/ScreenFilter.h"

static std::string Filter(ScreenFilter& filter, std::string_view in)
{
    std::string out(ScreenFilterRoom(in.size(), filter.Utf8), '\0');
    std::size_t n = ScreenFilterRun(filter, reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                                    reinterpret_cast<std::uint8_t*>(out.data()));
    FuzzCheck(n + 3 <= out.size(), "the output fits the room that the screen reserves");
    out.resize(n);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input{data, size};
    std::uint8_t flags = input.Byte();
    std::uint16_t cut = input.Word();
    std::string rest = input.Rest();
    const bool utf8 = (flags & 1) != 0;

    ScreenFilter whole;
    whole.Utf8 = utf8;
    std::string shown = Filter(whole, rest);

    ScreenFilter bytes;
    bytes.Utf8 = utf8;
    std::string byByte;
    for (char c : rest)
        byByte += Filter(bytes, std::string_view(&c, 1));
    FuzzSame(shown, byByte, "one byte a call against the whole input");

    ScreenFilter halves;
    halves.Utf8 = utf8;
    std::size_t at = rest.empty() ? 0 : cut % (rest.size() + 1);
    std::string split = Filter(halves, std::string_view(rest).substr(0, at));
    split += Filter(halves, std::string_view(rest).substr(at));
    FuzzSame(shown, split, "two pieces against the whole input");

    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i] == '\x1b')
            FuzzCheck(i + 1 < shown.size() && shown[i + 1] == '[', "every escape shown begins a control sequence");

    ScreenFilter record;
    record.Record = true;
    record.Utf8 = utf8;
    FuzzSame(rest, Filter(record, rest), "a record");
    return 0;
}
