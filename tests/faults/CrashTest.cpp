// The process killed at many points of a run, the write-back above all: the
// record under its name is always the old or the new one, whole.

#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <sys/wait.h>

#include "driver/ExitInfo.h"
#include "driver/RunState.h"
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
};

TEST_F(Crashes, AKillAtAnyCallLeavesTheOldOrTheNewRecordWhole)
{
    // With writes of 16 bytes the 900-byte record takes 57 writes.
    const KillPoint points[] = {
        {SeamOp::Open, 1, 4, false, false},   {SeamOp::Read, 1, 7, false, false},
        {SeamOp::Close, 1, 4, false, false},  {SeamOp::Mkstemp, 1, 1, false, false},
        {SeamOp::Fchown, 1, 1, false, false}, {SeamOp::Fchmod, 1, 1, false, false},
        {SeamOp::Write, 1, 57, false, false}, {SeamOp::Fsync, 1, 1, false, false},
        {SeamOp::Lstat, 1, 1, false, false},  {SeamOp::Rename, 1, 1, false, true},
        {SeamOp::Open, 5, 5, true, true},     {SeamOp::Fsync, 2, 2, true, true},
        {SeamOp::Close, 5, 6, true, true},
    };
    unsigned kills = 0;
    for (const KillPoint& point : points) {
        for (unsigned nth = point.First; nth <= point.Last; ++nth) {
            for (FaultKind when : {FaultKind::KillBefore, FaultKind::KillAfter}) {
                SCOPED_TRACE(std::string(when == FaultKind::KillBefore ? "before " : "after ") +
                             SeamOpName(point.Op) + " #" + std::to_string(nth));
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
            ReadExitInfo();
            for (;;) {
                State.User.SecLevel = State.User.SecLevel == 20 ? 21 : 20;
                WriteExitInfo();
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
