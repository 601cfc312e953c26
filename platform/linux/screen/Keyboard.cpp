// The local keyboard: standard input, when it is a terminal that we have in
// the foreground. A key is seen at a look and stays waiting until the
// keyboard is flushed.

#include <unistd.h>

#include "platform/linux/screen/Screen.h"
#include "platform/linux/Internal.h"
#include "platform/linux/files/LineSetting.h"
#include "platform/linux/files/Terminals.h"

void SetUpKeyboard(Keyboard& k, int lineIn, const LineSetting& setting)
{
    if (k.Ready)
        return;
    k.Ready = true;
    // Only a terminal that we have in the foreground is a keyboard: /dev/null,
    // a pipe or a file must never look like a waiting key. Nor is the
    // caller's line, also when a host hands it over as a path and as
    // standard input both: its settings are the line's to restore.
    if (lineIn == 0 || !isatty(0) || tcgetpgrp(0) != getpgrp() || LineUsesDescriptor(setting, 0) ||
        (lineIn >= 0 && SameFile(0, lineIn)))
        return;
    termios saved{};
    if (tcgetattr(0, &saved) != 0)
        return;
    termios keys = saved;
    // Keys without Enter and without echo, and every byte a key: no quit or
    // suspend key, no flow control, no literal-next or discard. Ctrl-C stays
    // the break key.
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    keys.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    keys.c_cc[VQUIT] = _POSIX_VDISABLE;
    keys.c_cc[VSUSP] = _POSIX_VDISABLE;
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (TerminalChange(TerminalKeyboard, 0, saved, keys))
        k.Fd = 0;
}

void KeyboardFlush(Keyboard& k)
{
    if (k.Fd >= 0)
        tcflush(k.Fd, TCIFLUSH);
    k.Waiting = false;
}
