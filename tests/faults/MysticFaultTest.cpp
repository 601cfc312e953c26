// Every file call of the write into Mystic's users.dat fails in turn: the
// file keeps the host's Security or holds the new one, never anything else,
// the outcome says which, and nothing ends the run.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "hosts/Mystic.h"
#include "tests/fakes/FakeDriver.h"
#include "tests/fakes/MysticBoard.h"
#include "tests/faults/FaultRun.h"

namespace {

// Echo Five, record 4, as the host's DOOR.SYS names them.
const HostCaller Echo{"4", "Echo Five", "Echo Five", 10};
constexpr std::size_t EchoSecurity = 3 * 1536 + 1006;

struct Folder {
    std::string Path;
    std::string Users = mysticboard::UsersDat(mysticboard::Users());
    std::string NewUsers = Users;

    Folder()
    {
        char pattern[] = "/tmp/kelbrant-mystic-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        Path = pattern;
        WriteAll(Path + "/users.dat", Users, 0644);
        WriteAll(Path + "/security.dat", mysticboard::SecurityDat(), 0644);
        NewUsers[EchoSecurity] = 20;
    }
    ~Folder()
    {
        unlink((Path + "/users.dat").c_str());
        unlink((Path + "/security.dat").c_str());
        rmdir(Path.c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

// The calls in order: open users.dat, read the record, open security.dat,
// read it, close it, write the two bytes, flush, close users.dat.
struct MysticFault {
    SeamOp Op;
    unsigned Nth;
    FaultKind Kind;
    int Error;
    HostWriteOutcome Outcome;
    const char* Text;  // after users.dat's path; the fake log gives errors by number
};

constexpr FaultKind Fail = FaultKind::Error;
constexpr FaultKind Half = FaultKind::Partial;
constexpr FaultKind None = FaultKind::Nothing;
using O = HostWriteOutcome;
const char* const Written = ": record 4 \"Echo Five\": Security 10 -> 20, written";

const MysticFault Cases[] = {
    {SeamOp::Open, 1, Fail, EACCES, O::Failed,
     ": cannot open it for reading and writing: error 13 (it is read-only); "
     "nothing written"},
    {SeamOp::Open, 1, Fail, EMFILE, O::Failed, ": cannot open it for reading and writing: error 24; nothing written"},
    {SeamOp::Pread, 1, Fail, EIO, O::Failed, ": nothing written: cannot read record 4: error 162"},
    {SeamOp::Pread, 1, None, 0, O::Failed, ": nothing written: cannot read record 4: error 100"},
    {SeamOp::Pread, 1, Half, 0, O::Written, Written},
    {SeamOp::Pread, 1, Fail, EINTR, O::Written, Written},
    {SeamOp::Open, 2, Fail, ENOENT, O::Refused,
     ": nothing written: record 4 \"Echo Five\": the levels cannot be checked: @D/security.dat: error 2"},
    {SeamOp::Pread, 2, Fail, EIO, O::Refused,
     ": nothing written: record 4 \"Echo Five\": the levels cannot be checked: @D/security.dat: error 162"},
    {SeamOp::Close, 1, Fail, EIO, O::Refused,
     ": nothing written: record 4 \"Echo Five\": the levels cannot be checked: @D/security.dat: error 162"},
    {SeamOp::Pwrite, 1, Fail, ENOSPC, O::Failed, ": record 4 \"Echo Five\": cannot write the Security: error 101"},
    {SeamOp::Pwrite, 1, None, 0, O::Failed, ": record 4 \"Echo Five\": cannot write the Security: error 101"},
    {SeamOp::Pwrite, 1, Half, 0, O::Written, Written},
    {SeamOp::Pwrite, 1, Fail, EINTR, O::Written, Written},
    {SeamOp::Fsync, 1, Fail, EIO, O::Written,
     ": record 4 \"Echo Five\": Security 10 -> 20 written, but not flushed to disk: error 162"},
    {SeamOp::Close, 2, Fail, EIO, O::Written,
     ": record 4 \"Echo Five\": Security 10 -> 20, written; closing it failed: error 162"},
};

std::string Show(SeamOp op, unsigned nth, FaultKind kind, int error)
{
    return std::string(SeamOpName(op)) + " " + std::to_string(nth) + " kind " + std::to_string(static_cast<int>(kind)) +
           " errno " + std::to_string(error);
}

TEST(MysticFaults, EachFailedCallLeavesTheOldSecurityOrTheNewOneAndSaysWhich)
{
    for (const MysticFault& c : Cases) {
        SCOPED_TRACE(Show(c.Op, c.Nth, c.Kind, c.Error));
        Folder folder;
        Fake = FakeDriver();
        ClearFaults();
        ArmFault({c.Op, c.Nth, c.Kind, c.Error});
        HostWrite written = WriteHostLevel(HostKind::Mystic, folder.Path, Echo, 20);
        ClearFaults();
        std::string text = "user file: " + folder.Path + "/users.dat" + c.Text;
        for (std::size_t at; (at = text.find("@D")) != std::string::npos;)
            text.replace(at, 2, folder.Path);
        EXPECT_EQ(written.Outcome, c.Outcome);
        EXPECT_EQ(written.Text, text);
        std::string after = ReadAll(folder.Path + "/users.dat");
        EXPECT_TRUE(after == (c.Outcome == O::Written ? folder.NewUsers : folder.Users));
    }
}

// Past the named cases: any one call failing in any of these ways, at any
// of its first few turns, leaves one of the two files and an outcome that
// says which.
TEST(MysticFaults, NoSingleFailureLeavesAnythingButTheOldOrTheNewSecurity)
{
    const SeamOp ops[] = {SeamOp::Open, SeamOp::Pread, SeamOp::Pwrite, SeamOp::Fsync, SeamOp::Close, SeamOp::Lstat};
    const struct {
        FaultKind Kind;
        int Error;
    } kinds[] = {{Fail, EIO}, {Fail, EINTR}, {Fail, ENOSPC}, {Half, 0}, {None, 0}};
    for (SeamOp op : ops)
        for (unsigned nth = 1; nth <= 3; ++nth)
            for (const auto& k : kinds) {
                SCOPED_TRACE(Show(op, nth, k.Kind, k.Error));
                Folder folder;
                Fake = FakeDriver();
                ClearFaults();
                ArmFault({op, nth, k.Kind, k.Error});
                HostWrite written = WriteHostLevel(HostKind::Mystic, folder.Path, Echo, 20);
                ClearFaults();
                std::string after = ReadAll(folder.Path + "/users.dat");
                if (written.Outcome == O::Written)
                    EXPECT_TRUE(after == folder.NewUsers) << written.Text;
                else
                    EXPECT_TRUE(after == folder.Users) << written.Text;
                EXPECT_EQ(written.Text.rfind("user file: " + folder.Path + "/users.dat: ", 0), 0u) << written.Text;
            }
}

}  // namespace
