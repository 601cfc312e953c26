/*
 * Wraps each file system call so that a chosen one, picked by operation and turn, can fail, move
 * less or kill the process. A wrapper first calls Enter, which counts the call and looks up its
 * fault, then either returns a made-up result or makes the real call and passes its result through
 * Leave. The fault table, counters, write limit and trace descriptor are shared by the whole
 * process, so ClearFaults comes before arming a new scenario, or old counts shift the turns.
 */
#include "tests/faults/FaultySeam.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/files/FaultSeam.h"

namespace {

constexpr unsigned MostFaults = 8;
SeamFault Faults[MostFaults];
unsigned FaultCount = 0;
// One counter per SeamOp, indexed by its value: a new operation needs a larger array here and a
// name in SeamOpName.
unsigned Calls[14] = {};
std::size_t WriteLimit = 0;
int TraceFd = -1;

// Counts the call and finds its fault, if any; a kill before it happens here.
const SeamFault* Enter(SeamOp op)
{
    auto index = static_cast<unsigned>(op);
    // Counted before the lookup, so turns start at 1 and a fault armed with Nth 0 never matches.
    // Failed calls count too: when the 1st pwrite fails with EINTR, the retry is the 2nd and goes
    // through.
    unsigned nth = ++Calls[index];
    if (TraceFd >= 0) {
        const char* name = SeamOpName(op);
        // Plain write, not SeamWrite, so tracing neither counts as a call nor meets a fault. It
        // comes before the lookup, so a call that is killed still shows in the trace.
        ssize_t ignored = write(TraceFd, name, std::strlen(name));
        ignored = write(TraceFd, "\n", 1);
        (void)ignored;
    }
    for (unsigned i = 0; i < FaultCount; ++i) {
        if (Faults[i].Op == op && Faults[i].Nth == nth) {
            if (Faults[i].Kind == FaultKind::KillBefore)
                raise(SIGKILL);
            if (Faults[i].Kind == FaultKind::Signal)
                raise(Faults[i].Error);
            // The first match in arming order wins. After a Signal whose handler returns, the
            // wrapper goes on to the real call.
            return &Faults[i];
        }
    }
    return nullptr;
}

// The system call is this function's argument, so it has already finished when a KillAfter
// strikes.
template <typename Result>
Result Leave(const SeamFault* fault, Result result)
{
    if (fault != nullptr && fault->Kind == FaultKind::KillAfter)
        raise(SIGKILL);
    return result;
}

bool Fails(const SeamFault* fault)
{
    if (fault == nullptr || fault->Kind != FaultKind::Error)
        return false;
    errno = fault->Error;
    return true;
}

// Halves a faulted transfer, rounding down: 5 becomes 2, while 1 stays 1, so that Partial never
// turns into the zero of Nothing.
std::size_t Shorter(const SeamFault* fault, std::size_t size)
{
    if (fault != nullptr && fault->Kind == FaultKind::Partial && size > 1)
        return size / 2;
    return size;
}

}  // namespace

const char* SeamOpName(SeamOp op)
{
    switch (op) {
    case SeamOp::Open:
        return "open";
    case SeamOp::Read:
        return "read";
    case SeamOp::Write:
        return "write";
    case SeamOp::Close:
        return "close";
    case SeamOp::Mkstemp:
        return "mkstemp";
    case SeamOp::Fchmod:
        return "fchmod";
    case SeamOp::Fsync:
        return "fsync";
    case SeamOp::Rename:
        return "rename";
    case SeamOp::Fchown:
        return "fchown";
    case SeamOp::Ftruncate:
        return "ftruncate";
    case SeamOp::Lstat:
        return "lstat";
    case SeamOp::Flock:
        return "flock";
    case SeamOp::Pread:
        return "pread";
    case SeamOp::Pwrite:
        return "pwrite";
    }
    return "?";
}

// Leaves TraceFd alone, so a trace runs on across scenarios.
void ClearFaults()
{
    FaultCount = 0;
    std::memset(Calls, 0, sizeof Calls);
    WriteLimit = 0;
}

void ArmFault(const SeamFault& fault)
{
    // Faults past the eighth are dropped silently.
    if (FaultCount < MostFaults)
        Faults[FaultCount++] = fault;
}

void LimitWrites(std::size_t most)
{
    WriteLimit = most;
}

void TraceCalls(int fd)
{
    TraceFd = fd;
}

void ArmFromEnvironment()
{
    ClearFaults();
    if (const char* limit = getenv("KELBRANT_WRITE_LIMIT"))
        LimitWrites(std::strtoul(limit, nullptr, 10));
    const char* text = getenv("KELBRANT_FAULTS");
    while (text != nullptr && *text != '\0') {
        unsigned op = 0, nth = 0, kind = 0;
        int error = 0, used = 0;
        // %n stores the characters consumed but isn't counted in the result, hence 4. "2 2 0 28;7
        // 1 3 0" arms the 2nd write to fail with error 28, moves on 8 characters and past the ";",
        // then arms a kill before the 1st rename. Malformed text ends the loop, with the earlier
        // faults kept.
        if (std::sscanf(text, " %u %u %u %d%n", &op, &nth, &kind, &error, &used) != 4)
            break;
        ArmFault({static_cast<SeamOp>(op), nth, static_cast<FaultKind>(kind), error});
        text += used;
        if (*text == ';')
            ++text;
    }
}

int SeamOpen(const char* path, int flags)
{
    const SeamFault* fault = Enter(SeamOp::Open);
    if (Fails(fault))
        return -1;
    return Leave(fault, open(path, flags));
}

int SeamOpenAt(int dir, const char* path, int flags)
{
    // Shares its counter with SeamOpen: one call of each makes turns 1 and 2 of Open.
    const SeamFault* fault = Enter(SeamOp::Open);
    if (Fails(fault))
        return -1;
    return Leave(fault, openat(dir, path, flags));
}

ssize_t SeamRead(int fd, void* buffer, std::size_t size)
{
    const SeamFault* fault = Enter(SeamOp::Read);
    if (Fails(fault))
        return -1;
    if (fault != nullptr && fault->Kind == FaultKind::Nothing)
        return 0;
    return Leave(fault, read(fd, buffer, Shorter(fault, size)));
}

ssize_t SeamWrite(int fd, const void* data, std::size_t size)
{
    const SeamFault* fault = Enter(SeamOp::Write);
    if (Fails(fault))
        return -1;
    if (fault != nullptr && fault->Kind == FaultKind::Nothing)
        return 0;
    std::size_t count = Shorter(fault, size);
    // The limit applies after halving: 100 bytes under Partial with a limit of 30 become 50, then
    // 30.
    if (WriteLimit != 0 && count > WriteLimit)
        count = WriteLimit;
    return Leave(fault, write(fd, data, count));
}

int SeamClose(int fd)
{
    const SeamFault* fault = Enter(SeamOp::Close);
    // A failing close still releases the descriptor, as close(2) does.
    if (fault != nullptr && fault->Kind == FaultKind::Error) {
        close(fd);
        // Set after the real close, which could overwrite errno.
        errno = fault->Error;
        return -1;
    }
    return Leave(fault, close(fd));
}

int SeamMkstemp(char* pattern)
{
    const SeamFault* fault = Enter(SeamOp::Mkstemp);
    if (Fails(fault))
        return -1;
    return Leave(fault, mkostemp(pattern, O_CLOEXEC));
}

int SeamFchmod(int fd, mode_t mode)
{
    const SeamFault* fault = Enter(SeamOp::Fchmod);
    if (Fails(fault))
        return -1;
    return Leave(fault, fchmod(fd, mode));
}

int SeamFsync(int fd)
{
    // An injected error skips the flush, but bytes written earlier stay in the file.
    const SeamFault* fault = Enter(SeamOp::Fsync);
    if (Fails(fault))
        return -1;
    return Leave(fault, fsync(fd));
}

int SeamRename(const char* from, const char* to)
{
    const SeamFault* fault = Enter(SeamOp::Rename);
    if (Fails(fault))
        return -1;
    return Leave(fault, rename(from, to));
}

int SeamFchown(int fd, uid_t owner, gid_t group)
{
    const SeamFault* fault = Enter(SeamOp::Fchown);
    if (Fails(fault))
        return -1;
    return Leave(fault, fchown(fd, owner, group));
}

int SeamFtruncate(int fd, off_t length)
{
    const SeamFault* fault = Enter(SeamOp::Ftruncate);
    if (Fails(fault))
        return -1;
    return Leave(fault, ftruncate(fd, length));
}

int SeamLstat(const char* path, struct stat* info)
{
    const SeamFault* fault = Enter(SeamOp::Lstat);
    if (Fails(fault))
        return -1;
    return Leave(fault, lstat(path, info));
}

int SeamFlock(int fd, int operation)
{
    const SeamFault* fault = Enter(SeamOp::Flock);
    if (Fails(fault))
        return -1;
    return Leave(fault, flock(fd, operation));
}

ssize_t SeamPread(int fd, void* buffer, std::size_t size, off_t offset)
{
    const SeamFault* fault = Enter(SeamOp::Pread);
    if (Fails(fault))
        return -1;
    // The buffer is left untouched, as at the end of a file.
    if (fault != nullptr && fault->Kind == FaultKind::Nothing)
        return 0;
    return Leave(fault, pread(fd, buffer, Shorter(fault, size), offset));
}

ssize_t SeamPwrite(int fd, const void* data, std::size_t size, off_t offset)
{
    const SeamFault* fault = Enter(SeamOp::Pwrite);
    if (Fails(fault))
        return -1;
    if (fault != nullptr && fault->Kind == FaultKind::Nothing)
        return 0;
    return Leave(fault, pwrite(fd, data, Shorter(fault, size), offset));
}
