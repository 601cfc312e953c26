// kelbrant_mkinput: the inputs of a benchmark run.
//
//   kelbrant_mkinput ansi SIZE OUT [PREFIX]
//       an ANSI display file of SIZE bytes (suffixes K and M allowed): colour
//       changes, cursor moves, shading blocks of the PC character set and
//       words, in lines of 79 columns; no byte of it is a control code of a
//       display file (1, 2, 3, 6, 11, 26). PREFIX, given as decimal byte
//       values separated by commas, comes first and is not counted.
//   kelbrant_mkinput exitinfo OUT
//       a host record: 2400 baud, caller SAM CALLER with an ANSI terminal,
//       level 20, 25 calls, 2 messages posted.
//   kelbrant_mkinput utf8 IN OUT
//       the file IN with the code page's characters as UTF-8, as a line
//       with FOSSIL_COMn_CHARSET=utf8 sends it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "text/Cp437.h"

namespace {

[[noreturn]] void Usage()
{
    std::fprintf(stderr, "usage: kelbrant_mkinput ansi SIZE OUT [PREFIX] | exitinfo OUT | utf8 IN OUT\n");
    std::exit(2);
}

void Write(const char* path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::perror(path);
        std::exit(1);
    }
}

std::size_t Size(const char* text)
{
    char* end = nullptr;
    unsigned long long n = std::strtoull(text, &end, 10);
    if (end == text)
        Usage();
    if (*end == 'K' || *end == 'k')
        n *= 1024;
    else if (*end == 'M' || *end == 'm')
        n *= 1024 * 1024;
    else if (*end != '\0')
        Usage();
    return static_cast<std::size_t>(n);
}

struct Random {
    std::uint32_t Seed = 20240601;
    std::uint32_t Next(std::uint32_t range)
    {
        Seed = Seed * 1103515245u + 12345u;
        return (Seed >> 16) % range;
    }
};

void Append(std::vector<std::uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

int Ansi(int argc, char** argv)
{
    if (argc < 4 || argc > 5)
        Usage();
    std::size_t size = Size(argv[2]);
    std::vector<std::uint8_t> prefix;
    if (argc == 5) {
        for (const char* p = argv[4]; *p != '\0';) {
            char* end = nullptr;
            unsigned long v = std::strtoul(p, &end, 10);
            if (end == p || v > 255)
                Usage();
            prefix.push_back(static_cast<std::uint8_t>(v));
            p = *end == ',' ? end + 1 : end;
        }
    }
    static const std::uint8_t Shades[] = {176, 177, 178, 219, 220, 221, 222, 223, 196, 205, 179, 186};
    std::vector<std::uint8_t> out(prefix);
    out.reserve(prefix.size() + size + 128);
    Random r;
    while (out.size() < prefix.size() + size) {
        for (unsigned column = 0; column < 79;) {
            switch (r.Next(6)) {
            case 0:
                Append(out, "\x1b[" + std::to_string(r.Next(2)) + ";" + std::to_string(30 + r.Next(8)) + ";" +
                                std::to_string(40 + r.Next(8)) + "m");
                break;
            case 1:
                if (column < 70) {
                    unsigned n = 1 + r.Next(5);
                    Append(out, "\x1b[" + std::to_string(n) + "C");
                    column += n;
                }
                break;
            case 2:
            case 3:
                for (unsigned n = 1 + r.Next(12); n > 0 && column < 79; --n, ++column)
                    out.push_back(Shades[r.Next(sizeof Shades)]);
                break;
            default:
                for (unsigned n = 1 + r.Next(9); n > 0 && column < 79; --n, ++column)
                    out.push_back(static_cast<std::uint8_t>((r.Next(2) != 0 ? 'a' : 'A') + r.Next(26)));
                if (column < 79) {
                    out.push_back(' ');
                    ++column;
                }
                break;
            }
        }
        Append(out, "\x1b[0m\r\n");
    }
    out.resize(prefix.size() + size);
    for (std::size_t i = prefix.size(); i < out.size(); ++i) {
        std::uint8_t b = out[i];
        if (b == 1 || b == 2 || b == 3 || b == 6 || b == 11 || b == 26) {
            std::fprintf(stderr, "kelbrant_mkinput: a control code at %zu\n", i);
            return 1;
        }
    }
    Write(argv[3], out);
    return 0;
}

void Put16(std::vector<std::uint8_t>& rec, std::size_t at, std::uint16_t v)
{
    rec[at] = static_cast<std::uint8_t>(v & 0xFF);
    rec[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

int ExitInfo(int argc, char** argv)
{
    if (argc != 3)
        Usage();
    std::vector<std::uint8_t> rec(476, 0);
    Put16(rec, 0, 2400);
    const char* name = "SAM CALLER";
    const std::size_t user = 241;
    rec[user] = static_cast<std::uint8_t>(std::strlen(name));
    std::memcpy(rec.data() + user + 1, name, std::strlen(name));
    rec[user + 119] = 8;         // ANSI terminal
    Put16(rec, user + 128, 2);   // messages posted
    Put16(rec, user + 132, 20);  // level
    Put16(rec, user + 134, 25);  // calls
    Write(argv[2], rec);
    return 0;
}

int Utf8(int argc, char** argv)
{
    if (argc != 4)
        Usage();
    std::FILE* f = std::fopen(argv[2], "rb");
    if (f == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::vector<std::uint8_t> in;
    std::uint8_t block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
        in.insert(in.end(), block, block + n);
    std::fclose(f);
    std::vector<std::uint8_t> out(3 * in.size());
    out.resize(Cp437ToUtf8(in.data(), in.size(), out.data()));
    Write(argv[3], out);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        Usage();
    if (std::strcmp(argv[1], "ansi") == 0)
        return Ansi(argc, argv);
    if (std::strcmp(argv[1], "exitinfo") == 0)
        return ExitInfo(argc, argv);
    if (std::strcmp(argv[1], "utf8") == 0)
        return Utf8(argc, argv);
    Usage();
}
