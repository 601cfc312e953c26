// The process killed at many points of a run, the write-back above all: the
// record under its name is always the old or the new one, whole.

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <cstdio>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "run/Record.h"
#include "base/RunState.h"
#include "tests/faults/FaultRun.h"

namespace {

class Crashes : public FaultRun {
protected:
    // Besides the three files, only a new file of the write-back may be left
    // by a kill, under a name of its own.
    void ExpectNoOtherRecord()
    {
        for (const std::string& name : Entries(Folder)) {
            if (name == "EXITINFO.BBS" || name == "KELBRANT.CFG" || name == "RatioBad.ans")
                continue;
            EXPECT_EQ(name.rfind(".kelbrant-", 0), 0u) << name;
            unlink((Folder + "/" + name).c_str());
        }
    }
};

struct KillPoint {
    SeamOp Op;
    unsigned First;
    unsigned Last;
    bool NewBefore;  // the new record is in place before the call
    bool NewAfter;   // and after it
    bool Held;       // the call is part of the write-back, where signals wait for its end
};

// With writes of 16 bytes the 900-byte record takes 57 writes.
const KillPoint Points[] = {
    {SeamOp::Open, 1, 3, false, false, false},   {SeamOp::Read, 1, 5, false, false, false},
    {SeamOp::Close, 1, 3, false, false, false},  {SeamOp::Open, 4, 4, false, false, true},
    {SeamOp::Mkstemp, 1, 1, false, false, true}, {SeamOp::Fchown, 1, 1, false, false, true},
    {SeamOp::Fchmod, 1, 1, false, false, true},  {SeamOp::Write, 1, 57, false, false, true},
    {SeamOp::Read, 6, 7, false, false, true},    {SeamOp::Fsync, 1, 1, false, false, true},
    {SeamOp::Close, 4, 4, false, false, true},   {SeamOp::Lstat, 1, 1, false, false, true},
    {SeamOp::Rename, 1, 1, false, true, true},   {SeamOp::Open, 5, 5, true, true, true},
    {SeamOp::Fsync, 2, 2, true, true, true},     {SeamOp::Close, 5, 6, true, true, true},
};

TEST_F(Crashes, AKillAtAnyCallLeavesTheOldOrTheNewRecordWhole)
{
    unsigned kills = 0;
    for (const KillPoint& point : Points) {
        for (unsigned nth = point.First; nth <= point.Last; ++nth) {
            for (FaultKind when : {FaultKind::KillBefore, FaultKind::KillAfter}) {
                SCOPED_TRACE(std::string(when == FaultKind::KillBefore ? "before " : "after ") + SeamOpName(point.Op) +
                             " #" + std::to_string(nth));
                WriteAll(Folder + "/EXITINFO.BBS", OldRecord(), 0640);
                EXPECT_EXIT(Run({{point.Op, nth, when, 0}}, 16), ::testing::KilledBySignal(SIGKILL), "");
                bool isNew = when == FaultKind::KillBefore ? point.NewBefore : point.NewAfter;
                EXPECT_EQ(Record(), isNew ? NewRecord() : OldRecord());
                EXPECT_EQ(RecordMode(), 0640u);
                ExpectNoOtherRecord();
                ++kills;
            }
        }
    }
    EXPECT_EQ(kills, 2u * (4 + 7 + 4 + 1 + 1 + 1 + 57 + 1 + 1 + 1 + 1 + 1 + 2));
}

// The built program on a pseudo-terminal that is its keyboard and screen,
// with a signal raised just before one of its file calls: what it leaves.
struct Signalled {
    bool Exited = false;
    int Code = -1;
    int Signal = 0;
    bool TerminalKept = false;
};

class SignalledRun : public Crashes {
protected:
    Signalled RunWithSignal(SeamOp op, unsigned nth, int number)
    {
        return RunWithFaults({{op, nth, FaultKind::Signal, number}});
    }

    Signalled RunWithFaults(const std::vector<SeamFault>& armed)
    {
        Signalled result;
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return result;
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(slave, 0);
        termios before{};
        tcgetattr(slave, &before);
        std::string faults;
        for (const SeamFault& fault : armed)
            faults += (faults.empty() ? "" : ";") + std::to_string(static_cast<unsigned>(fault.Op)) + " " +
                      std::to_string(fault.Nth) + " " + std::to_string(static_cast<unsigned>(fault.Kind)) + " " +
                      std::to_string(fault.Error);
        pid_t child = fork();
        if (child == 0) {
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            if (chdir(Folder.c_str()) != 0)
                _exit(90);
            setenv("KELBRANT_FAULTS", faults.c_str(), 1);
            setenv("KELBRANT_WRITE_LIMIT", "16", 1);
            setenv("FOSSIL_COM1", "none", 1);
            for (const char* other : {"FOSSIL_COM2", "FOSSIL_COM3", "FOSSIL_COM4"})
                setenv(other, "/nonexistent/kelbrant-line", 1);
            execl(KELBRANT_FAULTY, "kelbrant", "1", Folder.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The screen is drained until the program has gone, for at most
        // twenty seconds.
        int status = 0;
        for (int round = 0; round < 2000; ++round) {
            pollfd wait = {master, POLLIN, 0};
            if (poll(&wait, 1, 10) > 0) {
                char block[4096];
                ssize_t ignored = read(master, block, sizeof block);
                (void)ignored;
            }
            if (waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                break;
            }
        }
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the program did not end";
        }
        termios after{};
        tcgetattr(slave, &after);
        result.Exited = WIFEXITED(status);
        result.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result.TerminalKept =
            after.c_iflag == before.c_iflag && after.c_oflag == before.c_oflag && after.c_lflag == before.c_lflag;
        close(slave);
        close(master);
        return result;
    }
};

// Before the write-back a signal that ends the run ends it with exit 255
// and the host's record; in the write-back it waits until the new record is
// in place, and the run ends with exit 0. Either way the terminals are put
// back and no new file is left.
TEST_F(SignalledRun, AnEndingSignalAtAnyCallLeavesExit255AndTheOldRecordOrExit0AndTheNew)
{
    auto expect = [&](SeamOp op, unsigned nth, int number, bool held) {
        SCOPED_TRACE(std::string(strsignal(number)) + " before " + SeamOpName(op) + " #" + std::to_string(nth));
        WriteAll(Folder + "/EXITINFO.BBS", OldRecord(), 0640);
        Signalled ended = RunWithSignal(op, nth, number);
        EXPECT_TRUE(ended.Exited) << "signal " << ended.Signal;
        EXPECT_EQ(ended.Code, held ? 0 : 255);
        EXPECT_TRUE(ended.TerminalKept);
        EXPECT_EQ(Record(), held ? NewRecord() : OldRecord());
        EXPECT_EQ(RecordMode(), 0640u);
        EXPECT_EQ(Entries(Folder), (std::vector<std::string>{"EXITINFO.BBS", "KELBRANT.CFG", "RatioBad.ans"}));
    };
    for (const KillPoint& point : Points)
        for (unsigned nth = point.First; nth <= point.Last; ++nth)
            expect(point.Op, nth, SIGTERM, point.Held);
    std::vector<int> ending = {SIGTERM, SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                               SIGPOLL, SIGPWR,  SIGSTKFLT, SIGSYS,  SIGTRAP, SIGRTMIN,  SIGRTMAX};
    for (int number : ending) {
        expect(SeamOp::Open, 2, number, false);
        expect(SeamOp::Fsync, 1, number, true);
    }
}

// A rewrite in place that fails part-way leaves neither the host's record
// nor ours: a signal that comes during it waits, and the run ends with the
// error that says so, never with the 255 that says the record is the host's.
TEST_F(SignalledRun, ASignalDuringAnInPlaceRewriteThatFailsWaitsUntilTheErrorIsReported)
{
    for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(number));
        WriteAll(Folder + "/EXITINFO.BBS", OldRecord(), 0640);
        Signalled ended = RunWithFaults({{SeamOp::Mkstemp, 1, FaultKind::Error, EACCES},
                                         {SeamOp::Write, 2, FaultKind::Signal, number},
                                         {SeamOp::Write, 3, FaultKind::Error, ENOSPC}});
        EXPECT_TRUE(ended.Exited) << "signal " << ended.Signal;
        EXPECT_EQ(ended.Code, 101);
        EXPECT_TRUE(ended.TerminalKept);
    }
}

// An abort still ends by its signal, after the terminals are put back.
TEST_F(SignalledRun, AnAbortPutsTheTerminalsBackAndLeavesTheRecord)
{
    Signalled ended = RunWithSignal(SeamOp::Open, 2, SIGABRT);
    EXPECT_EQ(ended.Signal, SIGABRT);
    EXPECT_TRUE(ended.TerminalKept);
    EXPECT_EQ(Record(), OldRecord());
}

// A child writes the record back over and over, switching the level between
// 20 and 21; it is killed after a random time. The seed is fixed, so that a
// failure can be replayed.
TEST_F(Crashes, AKillAtARandomMomentOfRepeatedWriteBacksLeavesAWholeRecord)
{
    const unsigned seed = 20240611;
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    std::string other = OldRecord();
    other[241 + 132] = '\x15';
    unsigned endedOld = 0;
    unsigned endedOther = 0;
    for (int round = 0; round < 100; ++round) {
        unsigned delay = std::uniform_int_distribution<unsigned>(0, 3000)(random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", " +
                     std::to_string(delay) + " microseconds");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (chdir(Folder.c_str()) != 0)
                _exit(90);
            ResetFake();
            ClearFaults();
            if (Stops(ReadExitInfo()))
                _exit(91);
            for (;;) {
                State.User.SecLevel = State.User.SecLevel == 20 ? 21 : 20;
                if (Stops(WriteExitInfo()))
                    _exit(92);
            }
        }
        usleep(delay);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::string record = Record();
        EXPECT_TRUE(record == OldRecord() || record == other) << record.size() << " bytes";
        if (record == OldRecord())
            ++endedOld;
        if (record == other)
            ++endedOther;
        ExpectNoOtherRecord();
    }
    std::printf("%u kills left level 20, %u left level 21\n", endedOld, endedOther);
}

}  // namespace
