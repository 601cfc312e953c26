// Micro-benchmarks of the program's hot paths, on the fake driver of the unit
// tests: the display player's per-byte path, the number and word utilities,
// and the search of a long configuration; the local screen's filter; and the
// write of a decision into ENiGMA's user base.
//
// The fake records every driver call, so the player's figures include that
// recording; they show how the per-byte path scales and what it costs next to
// the fake, while the whole-run figures of bench/run show the real driver.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "config/Configuration.h"
#include "hosts/Enigma.h"
#include "base/RunState.h"
#include "run/End.h"
#include "link/Link.h"
#include "platform/linux/screen/ScreenFilter.h"
#include "ratio/DisplayPlayer.h"
#include "tests/fakes/FakeDriver.h"
#include "text/TextUtil.h"
#include "text/Cp437.h"

namespace {

std::string ScratchDir()
{
    static std::string dir;
    if (!dir.empty())
        return dir;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/kelbrant-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    dir = pattern;
    return dir;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// ANSI text without control codes: colour changes, shading blocks, words.
std::string AnsiText(std::size_t size)
{
    static const std::uint8_t Shades[] = {176, 177, 178, 219, 220, 223, 196, 205};
    std::string out;
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    while (out.size() < size) {
        for (int column = 0; column < 79;) {
            switch (next(4)) {
            case 0:
                out += "\x1b[1;" + std::to_string(30 + next(8)) + ";" + std::to_string(40 + next(8)) + "m";
                break;
            case 1:
                for (std::uint32_t n = 1 + next(8); n > 0 && column < 79; --n, ++column)
                    out += static_cast<char>(Shades[next(sizeof Shades)]);
                break;
            default:
                for (std::uint32_t n = 1 + next(9); n > 0 && column < 79; --n, ++column)
                    out += static_cast<char>('a' + next(26));
                if (column < 79) {
                    out += ' ';
                    ++column;
                }
                break;
            }
        }
        out += "\r\n";
    }
    out.resize(size);
    return out;
}

void OpenFakeLink()
{
    ResetFake();
    State.User.Name = MakeText("SAM CALLER");
    State.User.Calls = 25;
    State.User.MsgsPosted = 2;
    OpenPort(0, 2400, 8);
}

void ClearFakeRecord()
{
    Fake.Calls.clear();
    Fake.Line.clear();
    Fake.Screen.clear();
}

// A display file through the player, the link and the fake driver. Arg 0:
// stop keys off; 1: a Ctrl-C first, so that every byte also makes a stop test.
void PlayerPerByte(benchmark::State& state)
{
    const bool stopKeys = state.range(0) != 0;
    const std::size_t size = 64 * 1024;
    std::string path = ScratchDir() + (stopKeys ? "/stop.ans" : "/plain.ans");
    WriteFile(path, (stopKeys ? std::string("\x03") : std::string()) + AnsiText(size));
    ShortText name = MakeText(path);
    OpenFakeLink();
    for (auto _ : state) {
        state.PauseTiming();
        ClearFakeRecord();
        State.Link.StopCheck = false;
        state.ResumeTiming();
        EndIfStopped(PlayDisplayFile(name));
        benchmark::DoNotOptimize(Fake.Line.data());
    }
    if (Fake.Line.size() != size || Fake.Screen.size() != size)
        state.SkipWithError("the fake did not receive the whole file");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
    state.counters["calls_per_byte"] = static_cast<double>(Fake.Calls.size()) / static_cast<double>(size);
}
BENCHMARK(PlayerPerByte)->ArgName("stop_keys")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One full text of 255 bytes through SendText, the player's run of plain bytes.
void SendTextRun(benchmark::State& state)
{
    ShortText run = MakeText(AnsiText(ShortTextMax));
    OpenFakeLink();
    State.Link.StopCheck = state.range(0) != 0;
    std::int64_t sinceClear = 0;
    for (auto _ : state) {
        SendText(run);
        if (++sinceClear == 256) {
            state.PauseTiming();
            ClearFakeRecord();
            sinceClear = 0;
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ShortTextMax);
}
BENCHMARK(SendTextRun)->ArgName("stop_keys")->Arg(0)->Arg(1);

// One block of the local screen, 16 KiB of ANSI text, on its way to the
// screen's terminal. Arg utf8: as UTF-8 or as the bytes; arg filter: through
// the screen's filter, or only converted (or copied), for comparison; arg
// blocks: the same block again and again, or the blocks of a 4 MiB display
// in turn, whose mix of text and art no branch can learn by heart.
void ScreenBlock(benchmark::State& state)
{
    constexpr std::size_t Block = 16384;
    const bool utf8 = state.range(0) != 0;
    const bool filtered = state.range(1) != 0;
    const auto blocks = static_cast<std::size_t>(state.range(2));
    // Made once: the first block of the display is the block that the
    // single-block runs take.
    static const std::string text = AnsiText(256 * Block);
    std::string out(ScreenFilterRoom(Block, true), '\0');
    auto* to = reinterpret_cast<std::uint8_t*>(out.data());
    ScreenFilter filter;
    filter.Utf8 = utf8;
    std::size_t n = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(text.data()) + next * Block;
        next = next + 1 == blocks ? 0 : next + 1;
        if (filtered)
            n = ScreenFilterRun(filter, in, Block, to);
        else if (utf8)
            n = Cp437ToUtf8(in, Block, to);
        else
            n = (std::memcpy(to, in, Block), Block);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(Block));
}
BENCHMARK(ScreenBlock)->ArgNames({"utf8", "filter", "blocks"})->ArgsProduct({{0, 1}, {0, 1}, {1, 256}});

void TextToIntMixed(benchmark::State& state)
{
    static const char* const Inputs[] = {"20",     "-1",        "$FFFF", "32767",  "65535",      "abc",
                                         "+12345", "$7fffffff", "0",     "-32768", "4294967295", "12x"};
    ShortText texts[sizeof Inputs / sizeof Inputs[0]];
    for (std::size_t i = 0; i < sizeof Inputs / sizeof Inputs[0]; ++i)
        texts[i] = MakeText(Inputs[i]);
    for (auto _ : state)
        for (const ShortText& text : texts)
            benchmark::DoNotOptimize(TextToInt(text));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(sizeof texts / sizeof texts[0]));
}
BENCHMARK(TextToIntMixed);

// Arg 0: the four words of a configuration line; 1: words of a full line of
// 255 bytes, the last one asked for.
void ExtractWordsLine(benchmark::State& state)
{
    const bool full = state.range(0) != 0;
    ShortText line = MakeText("20 10 30 15");
    std::uint8_t words = 4;
    if (full) {
        std::string text;
        for (words = 0; text.size() + 6 <= ShortTextMax; ++words)
            text += "word" + std::string(1, static_cast<char>('a' + words % 26)) + " ";
        line = MakeText(text);
    }
    for (auto _ : state) {
        if (full) {
            benchmark::DoNotOptimize(ExtractWords(line, words, 1));
        } else {
            for (std::uint8_t w = 1; w <= words; ++w)
                benchmark::DoNotOptimize(ExtractWords(line, w, 1));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (full ? 1 : words));
}
BENCHMARK(ExtractWordsLine)->ArgName("full_line")->Arg(0)->Arg(1);

// KELBRANT.CFG of 100,000 lines, the caller's level on the last one.
void ReadLongConfiguration(benchmark::State& state)
{
    const int lines = 100000;
    std::string dir = ScratchDir() + "/config";
    mkdir(dir.c_str(), 0700);
    std::string text = "; generated\r\n";
    for (int i = 1; i < lines; ++i) {
        int level = 1000 + i % 60000;
        text += std::to_string(level) + " " + std::to_string(i % 20) + " " + std::to_string(level + 1) + " " +
                std::to_string(level - 1) + "\r\n";
    }
    text += "20 10 30 15\r\n";
    WriteFile(dir + "/KELBRANT.CFG", text);
    for (auto _ : state) {
        state.PauseTiming();
        ResetFake();
        State.FilesPath = dir + "/";
        State.User.SecLevel = 20;
        state.ResumeTiming();
        EndIfStopped(ReadConfiguration(State.FilesPath, State.User.SecLevel, State.Entry));
        benchmark::DoNotOptimize(State.Entry);
    }
    if (State.Entry.Level != 20 || State.Entry.Ratio != 10)
        state.SkipWithError("the caller's line was not found");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * lines);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(ReadLongConfiguration)->Unit(benchmark::kMillisecond);

// The write of a decision into an ENiGMA user base of 10,000 users with 20
// properties and 2 groups each, made from the host's own schema and in WAL
// mode as the host keeps it: each write changes the level, so each commits.
void EnigmaWrite(benchmark::State& state)
{
    const int users = 10000;
    std::string dir = ScratchDir() + "/enigma";
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/db").c_str(), 0700);
    std::string path = dir + "/db/user.sqlite3";
    std::ifstream in(std::string(KELBRANT_HOSTS_DIR) + "/enigma/user.sqlite3.schema.sql");
    std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sqlite3* db = nullptr;
    bool made = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int id = 1; made && id <= users; ++id) {
        std::string n = std::to_string(id);
        std::string sql = "INSERT INTO user VALUES (" + n + ", 'user" + n + "');" +
                          "INSERT INTO user_property VALUES (" + n + ", 'real_name', 'Real " + n + "'), (" + n +
                          ", 'login_count', '40'), (" + n + ", 'post_count', '1')";
        for (int p = 0; p < 17; ++p)
            sql += ", (" + n + ", 'prop" + std::to_string(p) + "', 'value')";
        sql += "; INSERT INTO user_group_member VALUES ('users', " + n + "), ('group" + n + "', " + n + ");";
        made = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    made = made && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!made) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    // db stays open, as the host holds the base open while the door runs.
    HostCaller caller;
    caller.Number = "5000";
    caller.Handle = "user5000";
    caller.RealName = "Real 5000";
    std::uint16_t level = 20;
    for (auto _ : state) {
        HostWrite write = WriteEnigmaLevel(dir, caller, level);
        if (write.Outcome != HostWriteOutcome::Written) {
            state.SkipWithError(write.Text.c_str());
            break;
        }
        level = level == 20 ? 30 : 20;
    }
    sqlite3_close(db);
    for (const char* name : {"/db/user.sqlite3", "/db/user.sqlite3-wal", "/db/user.sqlite3-shm"})
        std::remove((dir + name).c_str());
    rmdir((dir + "/db").c_str());
    rmdir(dir.c_str());
}
BENCHMARK(EnigmaWrite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string dir = ScratchDir();
    std::remove((dir + "/plain.ans").c_str());
    std::remove((dir + "/stop.ans").c_str());
    std::remove((dir + "/config/KELBRANT.CFG").c_str());
    rmdir((dir + "/config").c_str());
    rmdir(dir.c_str());
    return 0;
}
