// kelbrant-check --record against the program itself: on the same record,
// configuration and rights, the dry run ends with the run's exit code and
// gives every warning that the run's log gives.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tests/ToolRunner.h"

namespace {

// Builds a 476-byte EXITINFO.BBS in memory. Bytes that no line below sets stay zero. The fields
// are found by byte offset alone, so a change here must keep both the total length and the
// offsets.
std::string ExitInfo(const std::string& name, std::uint16_t level, std::uint16_t calls, std::uint16_t msgs)
{
    std::string r(476, '\0');
    // The 16-bit value goes low byte first: 2400 is 0x0960, so byte 0 is 0x60 and byte 1 is 0x09.
    r[0] = static_cast<char>(2400 & 0xFF);
    r[1] = static_cast<char>(2400 >> 8);
    // The name is stored as a length byte followed by its characters: "SAM CALLER" puts 10 at
    // offset 241 and the text at 242 to 251. The replace removes as many bytes as it inserts, so
    // the later offsets do not move.
    r[241] = static_cast<char>(name.size());
    r.replace(242, name.size(), name);
    r[360] = 8;
    // Writes a 16-bit field low byte first: level 20 at 373 becomes 0x14 and then 0x00.
    auto put = [&](std::size_t at, std::uint16_t v) {
        r[at] = static_cast<char>(v & 0xFF);
        r[at + 1] = static_cast<char>(v >> 8);
    };
    // All three counts lie past byte 300, so the short-record case, which keeps the first 300
    // bytes, still has the caller's name but loses messages, level and calls.
    put(369, msgs);
    put(373, level);
    put(375, calls);
    return r;
}

std::string DoorSys(const std::string& level, const std::string& calls, const std::string& msgs,
                    const std::string& flags = "A       I       Q         ", const std::string& name = "SAM CALLER")
{
    std::string text;
    for (int n = 1; n <= 52; ++n) {
        std::string line = n == 1    ? "COM1:"
                           : n == 2  ? "38400"
                           : n == 10 ? name
                           : n == 15 ? level
                           : n == 16 ? calls
                           : n == 20 ? "GR"
                           : n == 23 ? flags
                           : n == 52 ? msgs
                                     : "x";
        // Every line, the last one too, ends in CR LF.
        text += line + "\r\n";
    }
    return text;
}

// The first number of a line is the caller's level that it is for. The cases choose a line through
// the record's level: 20 for the ratio, 50 for a flag action, 70 for a mask that is none, 80 for
// the move to level 200. Level 99 has no line here, and its case expects exit code 1.
const char* const Config = "20 10 30 15\n50 5 BX??????? B-???????\n70 5 AX AX\n80 10 200 200\n";

// What both the run and the dry run are about: the warnings, as the log has
// them, and why a flag action leaves line 23 alone.
bool Compared(std::string_view line)
{
    // Searching backwards from position 0 can match only at the very start, so a line that merely
    // mentions a warning further on is not counted.
    return line.rfind("warning: ", 0) == 0 || line.rfind("DOOR.SYS line 23", 0) == 0;
}

// Collects the compared lines of the run's log, without what stands before each message. A
// multiset ignores the order but keeps repeats, so a warning logged twice and shown once by the
// dry run is a difference.
std::multiset<std::string> FromLog(const std::string& log)
{
    std::multiset<std::string> lines;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        // A last line without a line feed is still read: substr stops at the end of the text, and
        // the position moves there to end the loop.
        at = end == std::string::npos ? log.size() : end + 1;
        // The message starts after the first "]: ", three characters on. A line without that mark
        // is passed over.
        std::size_t text = line.find("]: ");
        if (text != std::string::npos && Compared(line.substr(text + 3)))
            lines.insert(line.substr(text + 3));
    }
    return lines;
}

// The dry run's side of the comparison, reduced to the same form as FromLog gives.
std::multiset<std::string> FromDryRun(const std::string& out)
{
    std::multiset<std::string> lines;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (line.rfind("log: ", 0) == 0)
            line = line.substr(5);
        if (Compared(line))
            lines.insert(line);
    }
    return lines;
}

// Multisets are sorted, so equal ones give equal text, and a failed comparison prints readable
// lines.
std::string Joined(const std::multiset<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The console lines that the dry run says the run would stop with, without
// the dry run's own remark on a short record.
std::vector<std::string> StopLines(const std::string& out)
{
    std::vector<std::string> lines;
    // With no such heading the run is not expected to stop early, and the empty result leaves the
    // caller nothing to check.
    std::size_t at = out.find("\nThe run would stop early, with:\n");
    if (at == std::string::npos)
        return lines;
    // The search starts past the line feed that opens the heading, so it finds the one that ends
    // it; the list begins right after.
    at = out.find('\n', at + 1) + 1;
    // The console lines are indented by two spaces, and the first line that is not ends the list.
    while (at < out.size() && out.compare(at, 2, "  ") == 0) {
        std::size_t end = out.find('\n', at);
        std::string line = out.substr(at + 2, end - at - 2);
        std::size_t remark = line.find(" (the record is shorter than 476 bytes)");
        lines.push_back(remark == std::string::npos ? line : line.substr(0, remark));
        at = end + 1;
    }
    return lines;
}

// The node folder of a case, made as the host would leave it for the
// door's user; the rights that a row changes are set after the files.
struct Node {
    const char* Claim;
    const char* Record;  // the file named to the dry run
    // Writes the records while the folder still has its ordinary rights.
    std::function<void(ScratchFolder&)> Fill;
    int Code;                // the run's exit code
    const char* Shows = "";  // a line of the dry run's
    // Called last, after the files have been given to the door's user. A null one leaves those
    // rights as they are.
    std::function<void(const ScratchFolder&, uid_t)> Rights = nullptr;
    bool NeedsRoot = false;  // the rights need another owner, which only root can give
    const char* Host = "";   // KELBRANT_HOST for both runs
};

// Each row sets up a node folder, then runs the checker and the program there as the same user,
// and compares exit codes, warnings and early-stop lines.
TEST(DryRun, EndsWithTheRunsCodeAndGivesTheRunsWarnings)
{
    // Root runs both programs as nobody, so that the rights are a door user's.
    bool root = geteuid() == 0;
    uid_t door = root ? 65534 : geteuid();
    // Does nothing unless the test runs as root, so a row that depends on a change of owner must
    // set NeedsRoot.
    auto own = [&](const std::filesystem::path& path, uid_t uid) {
        if (root) {
            EXPECT_EQ(chown(path.c_str(), uid, uid), 0) << path;
        }
    };
    const Node cases[] = {
        {"EXITINFO.BBS within the ratio", "EXITINFO.BBS",
         [](ScratchFolder& f) { f.Write("EXITINFO.BBS", ExitInfo("SAM CALLER", 20, 5, 2)); }, 0,
         "write-back:     a new file beside it, flushed and renamed over it"},
        {"DOOR.SYS over the ratio", "DOOR.SYS", [](ScratchFolder& f) { f.Write("DOOR.SYS", DoorSys("20", "80", "3")); },
         0},
        {"a read-only DOOR.SYS", "DOOR.SYS", [](ScratchFolder& f) { f.Write("DOOR.SYS", DoorSys("20", "80", "3")); }, 1,
         "  DOOR.SYS cannot be opened for reading and writing.",
         [](const ScratchFolder& f, uid_t) { chmod((f.Path / "DOOR.SYS").c_str(), 0444); }},
        {"a read-only EXITINFO.BBS", "EXITINFO.BBS",
         [](ScratchFolder& f) { f.Write("EXITINFO.BBS", ExitInfo("SAM CALLER", 20, 5, 2)); }, 1,
         "  EXITINFO.BBS not found in the current directory.",
         [](const ScratchFolder& f, uid_t) { chmod((f.Path / "EXITINFO.BBS").c_str(), 0444); }},
        {"a folder that takes no new file", "DOOR.SYS",
         [](ScratchFolder& f) { f.Write("DOOR.SYS", DoorSys("20", "80", "3")); }, 0,
         "write-back:     the file rewritten in place: the folder takes no new file from this user",
         [&](const ScratchFolder& f, uid_t) {
             // As root, the folder goes to root and 0755 keeps nobody from writing. Otherwise the
             // folder stays the user's own, and only 0555 takes the write right away.
             own(f.Path, 0);
             chmod(f.Path.c_str(), root ? 0755 : 0555);
         }},
        {"another user's record in a folder the door's user cannot write", "DOOR.SYS",
         [](ScratchFolder& f) { f.Write("DOOR.SYS", DoorSys("20", "80", "3")); }, 1,
         "  DOOR.SYS cannot be opened for reading and writing.",
         [&](const ScratchFolder& f, uid_t) {
             // With 0644 and 0755 under root's ownership, the door's user can read the record but
             // can neither rewrite it nor put a new file beside it.
             own(f.Path / "DOOR.SYS", 0);
             own(f.Path, 0);
             chmod((f.Path / "DOOR.SYS").c_str(), 0644);
             chmod(f.Path.c_str(), 0755);
         },
         true},
        {"another user's record that all may write, in the door's folder", "DOOR.SYS",
         [](ScratchFolder& f) { f.Write("DOOR.SYS", DoorSys("20", "80", "3")); }, 0,
         "write-back:     the file rewritten in place: a new file could not have its owner and group",
         [&](const ScratchFolder& f, uid_t) {
             // The folder stays the door's, so a new file could be made there, but it would belong
             // to the door's user; 0666 is what lets the record be rewritten in place.
             own(f.Path / "DOOR.SYS", 0);
             chmod((f.Path / "DOOR.SYS").c_str(), 0666);
         },
         true},
        {"DOOR.SYS with 0 messages posted over the ratio", "DOOR.SYS",
         [](ScratchFolder& f) { f.Write("DOOR.SYS", DoorSys("20", "80", "0")); }, 0,
         "warning: DOOR.SYS line 52 says 0 messages posted"},
        {"a conference list and a flag action", "DOOR.SYS",
         [](ScratchFolder& f) { f.Write("DOOR.SYS", DoorSys("50", "1", "3", "1,2,3")); }, 0,
         "log: DOOR.SYS line 23 is a conference list (\"1,2,3\")"},
        {"a line 23 of dashes and a flag action", "DOOR.SYS",
         [](ScratchFolder& f) { f.Write("DOOR.SYS", DoorSys("50", "1", "3", "A-C-----------------------")); }, 0,
         "warning: DOOR.SYS line 23 (\"A-C-----------------------\") is neither flag letters"},
        {"two records naming different callers", "EXITINFO.BBS",
         [](ScratchFolder& f) {
             f.Write("EXITINFO.BBS", ExitInfo("SAM CALLER", 20, 5, 2));
             f.Write("DOOR.SYS", DoorSys("20", "5", "2", "", "OTHER CALLER"));
         },
         0, "warning: DOOR.SYS names another caller, \"OTHER CALLER\""},
        {"calls 0 with messages", "EXITINFO.BBS",
         [](ScratchFolder& f) { f.Write("EXITINFO.BBS", ExitInfo("SAM CALLER", 20, 0, 3)); }, 0,
         "warning: Calls is 0 with 3 messages posted"},
        {"a mask that is none", "EXITINFO.BBS",
         [](ScratchFolder& f) { f.Write("EXITINFO.BBS", ExitInfo("SAM CALLER", 70, 1, 1)); }, 0,
         "   Command Line Error - Program Terminating!"},
        {"Synchronet named and an action to a level it does not keep", "DOOR.SYS",
         [](ScratchFolder& f) { f.Write("DOOR.SYS", DoorSys("80", "5", "1")); }, 0,
         "warning: Synchronet keeps levels 0 to 89 only: level 200 does not reach it, and the caller keeps level 80",
         nullptr, false, "synchronet"},
        {"a level without a line", "DOOR.SYS", [](ScratchFolder& f) { f.Write("DOOR.SYS", DoorSys("99", "1", "1")); },
         1},
        {"a short EXITINFO.BBS", "EXITINFO.BBS",
         [](ScratchFolder& f) { f.Write("EXITINFO.BBS", ExitInfo("SAM CALLER", 20, 5, 2).substr(0, 300)); }, 100},
    };
    for (const Node& c : cases) {
        SCOPED_TRACE(c.Claim);
        if (c.NeedsRoot && !root) {
            // The row is passed over with continue, since GTEST_SKIP would leave the whole test
            // and drop the rows after it.
            std::printf("skipped \"%s\": only root can give the record another owner\n", c.Claim);
            continue;
        }
        ScratchFolder files;
        files.Write("KELBRANT.CFG", Config);
        for (const char* name : {"Special.ans", "Exempt.ans", "RatioBad.ans", "Ratio-Ok.ans"})
            files.Write(name, "x\x1a");
        // The log has a folder of its own, so rows that close the node folder do not stop the
        // program from logging.
        ScratchFolder logs;
        ScratchFolder node;
        for (const ScratchFolder* f : {&files, &logs, &node}) {
            chmod(f->Path.c_str(), 0755);
            own(f->Path, door);
        }
        // The order matters: files first, then their owner, then the row's rights. Giving the
        // files away after Rights would undo a record that the row had handed to root.
        c.Fill(node);
        for (const auto& entry : std::filesystem::directory_iterator(node.Path))
            own(entry.path(), door);
        if (c.Rights)
            c.Rights(node, door);
        std::string log = (logs.Path / "kelbrant.log").string();
        std::string filesDir = files.Path.string();
        int as = root ? static_cast<int>(door) : -1;

        // The dry run goes first because the program may write the record back, and both must
        // start from the same one.
        RunResult dry = RunTool(KELBRANT_CHECK, {"--record", c.Record, filesDir}, node.Path,
                                {{"KELBRANT_LOG", log.c_str()}, {"KELBRANT_HOST", c.Host}}, 60, as);
        // This has to be asked before the run, which is given the same log path.
        EXPECT_FALSE(std::filesystem::exists(log)) << "the dry run wrote to the log";
        RunResult run =
            RunTool(KELBRANT_PROGRAM, {"1", filesDir}, node.Path,
                    {{"FOSSIL_COM1", "none"}, {"KELBRANT_LOG", log.c_str()}, {"KELBRANT_HOST", c.Host}}, 60, as);
        EXPECT_EQ(dry.Code, run.Code) << dry.Out << dry.Err << "\n--- the run:\n" << run.Out << run.Err;
        // The two codes agreeing is not enough, since both could be wrong in the same way; the
        // row's own code settles it.
        EXPECT_EQ(run.Code, c.Code) << run.Out << run.Err;
        EXPECT_EQ(Joined(FromDryRun(dry.Out)), Joined(FromLog(logs.Read("kelbrant.log"))))
            << dry.Out << "\n--- the log:\n"
            << logs.Read("kelbrant.log");
        EXPECT_NE(dry.Out.find(c.Shows), std::string::npos) << dry.Out;
        // An early end is shown as the run shows it on its console.
        for (const std::string& line : StopLines(dry.Out))
            EXPECT_NE(run.Out.find(line + "\n"), std::string::npos) << line << "\n--- the run:\n" << run.Out;
        // Whatever the rights were, the node folder is the door's again for its removal.
        chmod(node.Path.c_str(), 0755);
    }
}

// A record named by its own name is looked for as the run looks for it: the
// dry run says which one the run would take in that folder, and why.
TEST(DryRun, SaysWhenTheRunWouldTakeTheOtherRecord)
{
    ScratchFolder folder;
    folder.Write("KELBRANT.CFG", Config);
    folder.Write("Ratio-Ok.ans", "x\x1a");
    folder.Write("EXITINFO.BBS", ExitInfo("SAM CALLER", 20, 5, 2));
    folder.Write("DOOR.SYS", DoorSys("20", "5", "2"));
    // DOOR.SYS an hour newer: the older EXITINFO.BBS is an earlier caller's.
    auto now = std::filesystem::last_write_time(folder.Path / "DOOR.SYS");
    // Setting the time relative to DOOR.SYS makes the gap exactly 3600 s, the figure expected in
    // the message below.
    std::filesystem::last_write_time(folder.Path / "EXITINFO.BBS", now - std::chrono::hours(1));
    RunResult dry = RunTool(KELBRANT_CHECK, {"--record", "EXITINFO.BBS", "."}, folder.Path);
    EXPECT_EQ(dry.Code, 0) << dry.Err;
    EXPECT_NE(dry.Out.find("log: record: DOOR.SYS, since both are here, DOOR.SYS written 3600 s after EXITINFO.BBS"),
              std::string::npos)
        << dry.Out;
    // The record named on the command line is still the one examined; the note only says that a
    // run would choose differently.
    EXPECT_NE(dry.Out.find("note: kelbrant started in this folder would take DOOR.SYS, not this record; what follows "
                           "is for this one\n"),
              std::string::npos)
        << dry.Out;

    // KELBRANT_RECORD decides for the dry run as for the run.
    dry =
        RunTool(KELBRANT_CHECK, {"--record", "EXITINFO.BBS", "."}, folder.Path, {{"KELBRANT_RECORD", "EXITINFO.BBS"}});
    EXPECT_NE(dry.Out.find("log: record: EXITINFO.BBS, since KELBRANT_RECORD names it\n"), std::string::npos)
        << dry.Out;
    // The record named and the one the run would take are now the same, so the note must be gone,
    // although DOOR.SYS is still the newer.
    EXPECT_EQ(dry.Out.find("note: kelbrant started in"), std::string::npos) << dry.Out;
}

}  // namespace
