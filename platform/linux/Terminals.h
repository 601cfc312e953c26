#pragma once
// Every terminal whose settings the program changes, in one table: the
// settings it had are kept, and one loop puts them all back at the end.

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
// Puts back every terminal held; async-signal-safe.
void TerminalsRestore();
