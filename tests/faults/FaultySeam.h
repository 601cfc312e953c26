#pragma once
// The file layer's system calls with faults on demand: each call passes
// through to the system unless a fault is armed for it, such as "the 2nd
// write fails with ENOSPC", "the 1st read returns half of what it asked
// for" or "the process is killed just before the rename".

#include <cstddef>
#include <cstdint>

enum class SeamOp : std::uint8_t {
    Open,
    Read,
    Write,
    Close,
    Mkstemp,
    Fchmod,
    Fsync,
    Rename,
    Fchown,
    Ftruncate,
    Lstat,
    Flock,
    Pread,
    Pwrite
};

enum class FaultKind : std::uint8_t {
    Error,       // the call fails with the fault's error, doing nothing
    Partial,     // a read or write moves half of what it was asked to (at least one byte)
    Nothing,     // a read returns 0 (the end of the file), a write stores nothing
    KillBefore,  // SIGKILL on the process just before the call
    KillAfter,   // SIGKILL on the process just after the call
    Signal,      // the signal numbered by the fault's Error, raised just before the call
};

struct SeamFault {
    SeamOp Op;
    unsigned Nth;  // counting from 1, over the calls of Op since ClearFaults
    FaultKind Kind;
    int Error = 0;
};

const char* SeamOpName(SeamOp op);
// Forgets every fault and starts counting the calls afresh.
void ClearFaults();
void ArmFault(const SeamFault& fault);
// Every write moves at most this many bytes (0: no limit).
void LimitWrites(std::size_t most);
// Every call is written, by its name and a line end, to fd (-1: not at all).
void TraceCalls(int fd);
// Faults for a whole program, from its environment: KELBRANT_FAULTS holds
// faults as "op nth kind error" separated by ";" (op and kind by their
// numbers), KELBRANT_WRITE_LIMIT the most that a write moves.
void ArmFromEnvironment();
