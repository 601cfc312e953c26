// Signals and the end of the process on Linux. The handlers only set flags,
// except those of the signals that end the run, which end it at once with
// async-signal-safe work.

#include "platform/Process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

#include "platform/linux/Internal.h"

volatile std::sig_atomic_t BreakPending = 0;
volatile std::sig_atomic_t HangupPending = 0;
volatile std::sig_atomic_t Continues = 0;

namespace {
constexpr int MostSignals = 65;
struct sigaction Old[MostSignals];
bool Saved[MostSignals] = {};

// Every signal whose default is to end the process, but the faults of the
// program itself, SIGABRT, and those that mean something to a door: SIGINT
// (the local break), SIGHUP and SIGPIPE (carrier loss). The real-time
// signals are added at installation.
constexpr int EndingSignals[] = {SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF,
                                 SIGXCPU, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGSYS,  SIGTRAP};

void OnBreak(int)
{
    BreakPending = 1;
}
void OnHangup(int)
{
    HangupPending = 1;
}
void OnContinue(int)
{
    Continues = Continues + 1;
}
void OnEnd(int)
{
    // The operating system's end: no message. Until the record has been
    // replaced the host keeps its own and the code is 255; after that the
    // run has done its work, and only the caller's last bytes are lost.
    FossilRestoreTerminals();
    _exit(RecordReplaced != 0 ? 0 : 255);
}
void OnAbort(int number)
{
    // An abort, an allocation failure among them, still ends by its signal,
    // but not with the operator's terminal left raw.
    FossilRestoreTerminals();
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(number, &plain, nullptr);
    raise(number);
}

void Handle(int number, void (*handler)(int), int flags = 0)
{
    if (number <= 0 || number >= MostSignals)
        return;
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    // One end at a time: no other signal breaks into the restore.
    sigfillset(&action.sa_mask);
    if (sigaction(number, &action, &Old[number]) == 0)
        Saved[number] = true;
}
}  // namespace

void OpenStandardDescriptors()
{
    // A descriptor that the host left closed would be the number of the
    // next file opened, and console lines would go into it.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) < 0)
            break;
}

void SignalsInstall()
{
    Handle(SIGINT, OnBreak);
    // A hang-up is carrier loss, never an end; a write to a closed socket is
    // an EPIPE, which is carrier loss too.
    Handle(SIGHUP, OnHangup);
    // The process runs on after a stop whatever the handler does; the
    // handler tells the waits that the time they took was not all run. A
    // call that the kernel can restart (a connect) is restarted; a wait ends
    // early, which every wait allows for.
    Handle(SIGCONT, OnContinue, SA_RESTART);
    Handle(SIGPIPE, SIG_IGN);
    // A file-size limit is then a failed write, which the run reports.
    Handle(SIGXFSZ, SIG_IGN);
    for (int number : EndingSignals)
        Handle(number, OnEnd);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        Handle(number, OnEnd);
    Handle(SIGABRT, OnAbort);
}

void SignalsRestore()
{
    for (int number = 1; number < MostSignals; ++number) {
        if (Saved[number])
            sigaction(number, &Old[number], nullptr);
        Saved[number] = false;
    }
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
    // From here the exit code is decided: a signal that comes now stays
    // pending and dies with the process, instead of meeting the old
    // dispositions and ending it by the signal.
    sigset_t late;
    sigfillset(&late);
    sigprocmask(SIG_BLOCK, &late, nullptr);
    SignalsRestore();
    std::exit(code);
}
