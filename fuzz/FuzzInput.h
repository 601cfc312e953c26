#pragma once
// Takes a fuzz input apart: fixed fields from the front, with zeros once the
// input runs out, and the rest as data.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

struct FuzzInput {
    const std::uint8_t* Data;
    std::size_t Size;

    std::uint8_t Byte()
    {
        if (Size == 0)
            return 0;
        --Size;
        return *Data++;
    }
    std::uint16_t Word()
    {
        std::uint8_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    std::string Take(std::size_t count)
    {
        if (count > Size)
            count = Size;
        std::string text(reinterpret_cast<const char*>(Data), count);
        Data += count;
        Size -= count;
        return text;
    }
    std::string Rest() { return Take(Size); }
};

inline void Show(std::string_view text)
{
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        std::fprintf(stderr, b >= 32 && b < 127 ? "%c" : "\\x%02X", b);
    }
}

// A broken promise: print what was expected and what was found, then abort,
// so that the fuzzer keeps the input.
[[noreturn]] inline void FuzzFail(const char* what, std::string_view expected, std::string_view found)
{
    std::fprintf(stderr, "%s\n  expected (%zu bytes): ", what, expected.size());
    Show(expected);
    std::fprintf(stderr, "\n  found    (%zu bytes): ", found.size());
    Show(found);
    std::fprintf(stderr, "\n");
    std::abort();
}

inline void FuzzCheck(bool holds, const char* what)
{
    if (!holds)
        FuzzFail(what, "", "");
}

inline void FuzzSame(std::string_view expected, std::string_view found, const char* what)
{
    if (expected != found)
        FuzzFail(what, expected, found);
}
