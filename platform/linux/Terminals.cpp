/*
 * Keeps a descriptor and its earlier settings for each slot in a fixed table, which the restoring
 * loop can walk without allocating or locking. TerminalMakeRaw derives its settings from the
 * current ones and, like other callers, records them through TerminalChange.
 */
#include "platform/linux/Terminals.h"

#include <unistd.h>

namespace {

struct HeldTerminal {
    bool Held = false;
    int Fd = -1;
    termios Saved{};
};

HeldTerminal Held[TerminalSlots];

}  // namespace

bool TerminalChange(TerminalSlot slot, int fd, const termios& saved, const termios& changed)
{
    HeldTerminal& t = Held[slot];
    t.Fd = fd;
    t.Saved = saved;
    t.Held = true;
    if (tcsetattr(fd, TCSANOW, &changed) != 0)
        t.Held = false;
    return t.Held;
}

bool TerminalMakeRaw(TerminalSlot slot, int fd)
{
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0)
        return false;
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8 | CREAD;
    // A blocking read returns once one byte is there, with no timer.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return TerminalChange(slot, fd, saved, raw);
}

bool TerminalHeld(TerminalSlot slot)
{
    return Held[slot].Held;
}

const termios& TerminalSaved(TerminalSlot slot)
{
    return Held[slot].Saved;
}

void TerminalsRestore()
{
    // Held stays set, so a second call applies the same settings again.
    for (const HeldTerminal& t : Held)
        if (t.Held)
            tcsetattr(t.Fd, TCSANOW, &t.Saved);
}
