// Signals and the end of the process on Linux. The handlers only set flags,
// except SIGTERM's, which ends the run at once with async-signal-safe work.

#include "platform/Process.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <unistd.h>

#include "platform/linux/Internal.h"

volatile std::sig_atomic_t BreakPending = 0;
volatile std::sig_atomic_t HangupPending = 0;

namespace {
struct sigaction OldInt, OldTerm, OldHup, OldPipe;
bool Installed = false;

void OnBreak(int) { BreakPending = 1; }
void OnHangup(int) { HangupPending = 1; }
void OnTerminate(int)
{
    // The operating system's break: no message and no write-back.
    FossilRestoreTerminals();
    _exit(255);
}

void Handle(int number, void (*handler)(int), struct sigaction& old)
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, &old);
}
}  // namespace

void SignalsInstall()
{
    Handle(SIGINT, OnBreak, OldInt);
    Handle(SIGTERM, OnTerminate, OldTerm);
    // A hang-up is carrier loss, never an end; a write to a closed socket is
    // an EPIPE, which is carrier loss too.
    Handle(SIGHUP, OnHangup, OldHup);
    Handle(SIGPIPE, SIG_IGN, OldPipe);
    Installed = true;
}

void SignalsRestore()
{
    if (!Installed)
        return;
    sigaction(SIGINT, &OldInt, nullptr);
    sigaction(SIGTERM, &OldTerm, nullptr);
    sigaction(SIGHUP, &OldHup, nullptr);
    sigaction(SIGPIPE, &OldPipe, nullptr);
    Installed = false;
}

bool ProcessTakeBreak()
{
    if (!BreakPending)
        return false;
    BreakPending = 0;
    return true;
}

void ProcessExit(int code)
{
    // The caller gets what the driver still holds; a line that takes nothing
    // for a minute is given up on, so that the host gets the door back.
    FossilFlushAll(60000);
    FossilRestoreTerminals();
    // From here the exit code is decided: a hang-up or a break that comes
    // now stays pending and dies with the process, instead of meeting the
    // old dispositions and ending it by the signal.
    sigset_t late;
    sigemptyset(&late);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&late, number);
    sigprocmask(SIG_BLOCK, &late, nullptr);
    SignalsRestore();
    std::exit(code);
}
