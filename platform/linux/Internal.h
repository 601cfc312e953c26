#pragma once
// What the Linux forms of the platform share among themselves.

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "platform/Files.h"

struct stat;

// Set by the signal handlers; read by the driver and the console.
extern volatile std::sig_atomic_t BreakPending;   // SIGINT: the local Ctrl-Break
extern volatile std::sig_atomic_t HangupPending;  // SIGHUP: the line hung up
// Counts the SIGCONTs: it changes when the process has been stopped and has
// run on since it was last read.
extern volatile std::sig_atomic_t Continues;
// Set by the file layer once the host's record has been replaced: from then
// on a signal that ends the run ends it with exit code 0.
extern volatile std::sig_atomic_t RecordReplaced;

// errno as the program's own error code (platform/Files.h), mapped in the
// file layer alone.
int FileErrorCode(int error);
// What a file's mode says it is.
FileKind FileKindOfMode(unsigned mode);
// fd, just opened without waiting and looked at as info, kept in file when it
// is a regular file (and, with needWrite, one with a write permission bit),
// its O_NONBLOCK cleared; otherwise closed, and EACCES.
int FileKeepRegular(int fd, bool needWrite, const struct stat& info, FileHandle& file);

// True when fd is a terminal that shows UTF-8 (the locale says so); the
// local screen and the console then get the code page's characters as UTF-8.
bool IsUtf8Terminal(int fd);

// The driver's share of the end of the run and of console output.
// A pause that ends early once a caller who was there has hung up.
void FossilPause(std::uint32_t ms);
void FossilFlushScreen();
void FossilFlushAll(int timeoutMs);
void FossilRestoreTerminals();  // async-signal-safe
// True while the screen's terminal has its output processing off: a line
// sent to standard output then ends in CR LF.
bool FossilScreenIsRaw();
void FossilKeyboardFlush();
// Writes a console line's bytes to standard output or standard error, as
// the screen is written: it may wait while the caller is on, and is given up
// with the screen once the caller is gone. 0, or the errno of a failed write.
int FossilConsoleWrite(int fd, const std::uint8_t* data, std::size_t size);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file of the run can take their numbers.
void OpenStandardDescriptors();
void SignalsInstall();
void SignalsRestore();
