// Writes a board of many users in a host's own layout, for the timing of
// kelbrant-check --board: kelbrant_mkboard synchronet|wwiv COUNT ROOT.
// Synchronet: ROOT/data/user/user.tab, records of 1000 bytes (the fields
// separated by tabs, padded with tabs, a line feed last). WWIV: ROOT/
// config.json and ROOT/data/user.lst, records of 1024 bytes after the
// host's record 0. Levels, calls and posts vary from user to user, and one
// user in a hundred is deleted.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr unsigned Levels[] = {5, 15, 20, 20, 20, 30, 50, 60};

struct Mix {
    unsigned State = 12345;
    unsigned Next()
    {
        State = State * 1103515245u + 12345u;
        return State >> 8;
    }
};

bool WriteAll(std::FILE* out, const void* data, std::size_t size)
{
    return std::fwrite(data, 1, size, out) == size;
}

int Synchronet(unsigned long count, const std::string& root)
{
    mkdir((root + "/data").c_str(), 0755);
    mkdir((root + "/data/user").c_str(), 0755);
    std::FILE* out = std::fopen((root + "/data/user/user.tab").c_str(), "wb");
    if (out == nullptr)
        return 1;
    Mix mix;
    std::vector<char> record(1000);
    for (unsigned long n = 1; n <= count; ++n) {
        std::vector<std::string> fields(68);
        fields[0] = std::to_string(n);
        fields[1] = "User " + std::to_string(n);
        fields[2] = "Real Name " + std::to_string(n);
        fields[3] = "u" + std::to_string(n);
        fields[16] = n % 100 == 0 ? "26915" : "26914";
        fields[32] = std::to_string(mix.Next() % 400);
        fields[37] = std::to_string(mix.Next() % 40);
        fields[49] = std::to_string(Levels[mix.Next() % 8]);
        fields[50] = std::string(26, ' ');
        fields[50][mix.Next() % 26] = 'A';
        std::string line;
        for (const std::string& field : fields)
            line += field + '\t';
        std::memset(record.data(), '\t', record.size());
        std::memcpy(record.data(), line.data(), line.size());
        record[999] = '\n';
        if (!WriteAll(out, record.data(), record.size()))
            return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

int Wwiv(unsigned long count, const std::string& root)
{
    mkdir((root + "/data").c_str(), 0755);
    std::FILE* config = std::fopen((root + "/config.json").c_str(), "wb");
    if (config == nullptr)
        return 1;
    std::fputs("{\"version\":1,\"config\":{\"datadir\":\"data\",\"userreclen\":1024}}\n", config);
    if (std::fclose(config) != 0)
        return 1;
    std::FILE* out = std::fopen((root + "/data/user.lst").c_str(), "wb");
    if (out == nullptr)
        return 1;
    Mix mix;
    std::vector<unsigned char> record(1024);
    if (!WriteAll(out, record.data(), record.size()))
        return 1;
    for (unsigned long n = 1; n <= count; ++n) {
        std::memset(record.data(), 0, record.size());
        std::string handle = "USER " + std::to_string(n);
        std::string real = "Real Name " + std::to_string(n);
        std::memcpy(record.data(), handle.data(), handle.size());
        std::memcpy(record.data() + 31, real.data(), real.size());
        record[576] = n % 100 == 0 ? 1 : 0;
        record[584] = static_cast<unsigned char>(Levels[mix.Next() % 8]);
        unsigned posts = mix.Next() % 40;
        unsigned logons = mix.Next() % 400;
        record[694] = static_cast<unsigned char>(posts & 0xFF);
        record[695] = static_cast<unsigned char>(posts >> 8);
        record[720] = static_cast<unsigned char>(logons & 0xFF);
        record[721] = static_cast<unsigned char>(logons >> 8);
        if (!WriteAll(out, record.data(), record.size()))
            return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kelbrant_mkboard synchronet|wwiv COUNT ROOT\n");
        return 2;
    }
    unsigned long count = std::strtoul(argv[2], nullptr, 10);
    mkdir(argv[3], 0755);
    if (std::strcmp(argv[1], "synchronet") == 0)
        return Synchronet(count, argv[3]);
    if (std::strcmp(argv[1], "wwiv") == 0)
        return Wwiv(count, argv[3]);
    std::fprintf(stderr, "kelbrant_mkboard: no such host: %s\n", argv[1]);
    return 2;
}
