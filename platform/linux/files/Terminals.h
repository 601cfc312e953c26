#pragma once
// Every terminal whose settings the program changes, and every descriptor
// of the host's whose status flags it changes, in one table each: what they
// had is kept, and one procedure puts it all back at the end.

#include <termios.h>

// The order of the slots is the order of restoring: the local screen last,
// since it may be the keyboard's terminal, whose settings were saved after
// the screen's change.
enum TerminalSlot : unsigned {
    TerminalLine0,
    TerminalLine1,
    TerminalLine2,
    TerminalLine3,
    TerminalKeyboard,
    TerminalScreen,
    TerminalSlots
};

// Puts `changed` on the terminal fd and keeps `saved` for the end. The slot
// is marked first, so that a SIGTERM between the two still restores it.
// False, and nothing kept, when the terminal refused.
bool TerminalChange(TerminalSlot slot, int fd, const termios& saved, const termios& changed);
// The caller's line as a raw 8-bit line: no echo, no editing, no
// translation, no flow control; the line speed stays as the host set it.
// False when fd is no terminal or refused.
bool TerminalMakeRaw(TerminalSlot slot, int fd);
bool TerminalHeld(TerminalSlot slot);
// The settings kept for a slot that is held.
const termios& TerminalSaved(TerminalSlot slot);
// A descriptor for writing that never waits in the kernel. A pipe or a
// terminal is opened anew through /proc/self/fd, which gives an open file
// description of our own: its O_NONBLOCK reaches no other process. A socket
// and a regular file are used as they are (a socket is written with
// MSG_DONTWAIT, a file never waits). Anything else gets O_NONBLOCK on the
// description that it shares with the host, and its flags are held for the
// restore.
struct Writer {
    int Fd = -1;
    bool Socket = false;
};
// A standard descriptor gets one writer, which every writer to it shares.
Writer WriterFor(int fd);
// The same pipe or terminal as fd, opened anew through /proc/self/fd with
// O_NONBLOCK as a description of our own, or -1 where none can be had:
// anything but a pipe or a terminal, and a pseudo-terminal's master, whose
// open would make a new pair.
int OpenOwnDescription(int fd);
// Closes the descriptors opened for writers; a later WriterFor opens anew.
void WritersClose();
// Writes what the descriptor takes now: a count, or -1 with errno (EAGAIN
// when it takes nothing now).
long WriterWrite(const Writer& writer, const void* data, unsigned long size);
// Writes to a standard descriptor of the host's, for which no description
// of our own could be had, only what it takes without waiting: a count, or
// -1 with errno (EAGAIN when it takes nothing now). Its flags are as they
// were before and after.
long WriteSharedNow(int fd, const void* data, unsigned long size);
// Puts back every terminal and every descriptor's flags held;
// async-signal-safe.
void TerminalsRestore();
