// Every call of the write into WWIV's user file fails in turn: the file
// keeps the host's level or holds the new one, never anything else, the log
// says which, and the run is never ended by it.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <numeric>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/RunState.h"
#include "records/DoorSys.h"
#include "run/Host.h"
#include "tests/fakes/FakeDriver.h"
#include "tests/fakes/WwivBoard.h"
#include "tests/faults/FaultRun.h"

namespace {

// Arms one failure per table row among the calls that TellHostOfDecision makes, then compares the
// user file and the log with what the row expects. Each pass builds a fresh board in a temporary
// directory, resets the globals Fake and State, and runs the write once between ArmFault and
// ClearFaults. The expected file is the original bytes with a single byte set, at 2 * 1024 + 584 =
// 2632: record 2 of 1024-byte records, with the level at offset 584.
constexpr std::size_t CallersLevel = 2 * 1024 + 584;

struct WwivFault {
    SeamOp Op;
    unsigned Nth;  // over the write's calls: config.json is opened first, the user file second
    FaultKind Kind;
    // The number in LogLine need not be this errno: EIO is logged as error 162 and ENOSPC as error
    // 101, while ENOENT stays 2.
    int Error;
    int Level;            // record 2's level afterwards
    const char* LogLine;  // @U stands for the user file, @R for the root; the fake log gives errors by number
    unsigned Pauses;      // waits for the lock
};

constexpr FaultKind Fail = FaultKind::Error;
constexpr FaultKind Half = FaultKind::Partial;
constexpr FaultKind None = FaultKind::Nothing;
const char* const Written = "user file: @U: record 2 \"ALICE CALLER\": level 30 -> 20, written";

// An interrupted call (EINTR) is repeated without a pause, a lock held elsewhere (EWOULDBLOCK)
// after one, and a partial read is carried on, so those rows end at 20. A lasting failure up to
// and including the pwrite leaves 30. After a good pwrite the level is 20 even when fsync or close
// fails, and the log line alone tells these apart.
const WwivFault Cases[] = {
    {SeamOp::Open, 1, Fail, ENOENT, 30, "user file: not found: @R/config.json: error 2", 0},
    {SeamOp::Read, 1, Fail, EIO, 30, "user file: not found: @R/config.json: error 162", 0},
    {SeamOp::Read, 1, Half, 0, 20, Written, 0},
    {SeamOp::Open, 2, Fail, EACCES, 30,
     "user file: @U: cannot open it for reading and writing: error 13; nothing written", 0},
    {SeamOp::Flock, 1, Fail, EWOULDBLOCK, 20, Written, 1},
    {SeamOp::Flock, 1, Fail, EINTR, 20, Written, 0},
    {SeamOp::Flock, 1, Fail, ENOLCK, 30, "user file: @U: cannot lock it: error 37; nothing written", 0},
    {SeamOp::Pread, 1, Half, 0, 20, Written, 0},
    {SeamOp::Pread, 1, Fail, EINTR, 20, Written, 0},
    {SeamOp::Pread, 1, None, 0, 30, "user file: @U: nothing written: cannot read record 2: error 100", 0},
    {SeamOp::Pread, 1, Fail, EIO, 30, "user file: @U: nothing written: cannot read record 2: error 162", 0},
    {SeamOp::Pwrite, 1, Fail, EINTR, 20, Written, 0},
    {SeamOp::Pwrite, 1, Fail, ENOSPC, 30, "user file: @U: record 2 \"ALICE CALLER\": cannot write the level: error 101",
     0},
    {SeamOp::Pwrite, 1, None, 0, 30, "user file: @U: record 2 \"ALICE CALLER\": cannot write the level: error 101", 0},
    {SeamOp::Fsync, 1, Fail, EIO, 20,
     "user file: @U: record 2 \"ALICE CALLER\": level 30 -> 20 written, but not flushed to disk: error 162", 0},
    {SeamOp::Close, 2, Fail, EIO, 20,
     "user file: @U: record 2 \"ALICE CALLER\": level 30 -> 20, written; closing it failed: error 162", 0},
};

std::string Show(const WwivFault& c)
{
    return std::string(SeamOpName(c.Op)) + " " + std::to_string(c.Nth) + " kind " +
           std::to_string(static_cast<int>(c.Kind)) + " errno " + std::to_string(c.Error);
}

TEST(WwivFaults, EachFailedCallLeavesTheOldLevelOrTheNewOneAndSaysWhich)
{
    std::string doorSys = ReadAll(std::string(KELBRANT_HOSTS_DIR) + "/wwiv/door.sys");
    for (const WwivFault& c : Cases) {
        SCOPED_TRACE(Show(c));
        char pattern[] = "/tmp/kelbrant-wwiv-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        std::string root = pattern;
        std::string userFile = root + "/data/user.lst";
        ASSERT_EQ(mkdir((root + "/data").c_str(), 0755), 0);
        WriteAll(root + "/config.json", wwivboard::Config("data"), 0644);
        std::string users = wwivboard::UserFile(wwivboard::Users());
        WriteAll(userFile, users, 0644);

        // Both are globals that would carry over from the previous row, and an old log line would
        // break the check for exactly one. State is reset before ParseDoorSys and the fields below
        // fill it.
        Fake = FakeDriver();
        Fake.LogOn = true;
        State = RunState();
        State.UseDoorSys = true;
        ParseDoorSys(State.DoorSys, reinterpret_cast<const std::uint8_t*>(doorSys.data()), doorSys.size());
        State.Entry.ActionIsLevel = true;
        State.User.SecLevel = 20;
        setenv("KELBRANT_WWIV", root.c_str(), 1);
        ClearFaults();
        // Armed after the board is written and cleared before the file is read back, so that the
        // fault falls within the write.
        ArmFault({c.Op, c.Nth, c.Kind, c.Error});
        TellHostOfDecision();
        ClearFaults();
        unsetenv("KELBRANT_WWIV");

        std::string after = ReadAll(userFile);
        std::string expected = users;
        expected[CallersLevel] = static_cast<char>(c.Level);
        EXPECT_TRUE(after == expected) << "only the level byte, old or new";
        std::string line = c.LogLine;
        for (std::size_t at; (at = line.find("@U")) != std::string::npos;)
            line.replace(at, 2, userFile);
        for (std::size_t at; (at = line.find("@R")) != std::string::npos;)
            line.replace(at, 2, root);
        // An ASSERT, since the next line reads Log[0], which an empty log does not have.
        ASSERT_EQ(Fake.Log.size(), 1u);
        EXPECT_EQ(Fake.Log[0], line);
        EXPECT_EQ(Fake.Pauses.size(), c.Pauses);
        // rmdir removes empty directories only: the files go first, then data, then the root.
        unlink(userFile.c_str());
        unlink((root + "/config.json").c_str());
        rmdir((root + "/data").c_str());
        rmdir(root.c_str());
    }
}

}  // namespace
