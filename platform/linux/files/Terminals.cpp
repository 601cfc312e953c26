#include "platform/linux/files/Terminals.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/files/LineSetting.h"

namespace {

struct HeldTerminal {
    bool Held = false;
    int Fd = -1;
    termios Saved{};
};

HeldTerminal Held[TerminalSlots];

// The standard descriptors are all that the program ever changes flags on.
struct HeldFlags {
    bool Held = false;
    int Flags = 0;
};

HeldFlags Flags[3];

// One writer for each standard descriptor, shared by all who write to it.
Writer Writers[3];
bool Opened[3] = {};

Writer OpenWriter(int fd);

}  // namespace

bool TerminalChange(TerminalSlot slot, int fd, const termios& saved, const termios& changed)
{
    HeldTerminal& t = Held[slot];
    // The mark is set after the descriptor and the settings, since the restore uses both as soon
    // as it finds a slot marked.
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
    // With VMIN 1 and VTIME 0 a single byte is enough to complete a read, and no timer runs.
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

Writer WriterFor(int fd)
{
    // Only 0 to 2 index the tables; other descriptors get a new writer at each call.
    if (fd < 0 || fd > 2)
        return OpenWriter(fd);
    if (!Opened[fd]) {
        Writers[fd] = OpenWriter(fd);
        Opened[fd] = true;
    }
    return Writers[fd];
}

void WritersClose()
{
    for (int fd = 0; fd < 3; ++fd) {
        // An equal number means that the writer uses the host's own descriptor, which must stay
        // open.
        if (Opened[fd] && Writers[fd].Fd != fd)
            close(Writers[fd].Fd);
        Opened[fd] = false;
    }
}

namespace {

Writer OpenWriter(int fd)
{
    Writer w;
    w.Fd = fd;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISREG(info.st_mode))
        return w;
    if (S_ISSOCK(info.st_mode)) {
        w.Socket = true;
        return w;
    }
    if (S_ISFIFO(info.st_mode) || isatty(fd)) {
        // When the reopening fails, control falls through to setting O_NONBLOCK on the shared
        // description.
        int own = OpenOwnDescription(fd);
        if (own >= 0) {
            w.Fd = own;
            return w;
        }
    }
    if (fd < 0 || fd >= 3)
        return w;  // not ours to change for good
    int flags = fcntl(fd, F_GETFL);
    // A descriptor that is already non-blocking needs no change, so nothing is held for it.
    if (flags < 0 || (flags & O_NONBLOCK) != 0)
        return w;
    // Held first, so that an end between the two still restores it.
    Flags[fd].Flags = flags;
    Flags[fd].Held = true;
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        Flags[fd].Held = false;
    return w;
}

}  // namespace

int OpenOwnDescription(int fd)
{
    // Only what an open finds again: a pipe or FIFO, the same inode, or a
    // terminal, which its device number names. A pseudo-terminal's master
    // would open /dev/ptmx again, a new pair that nobody reads.
    struct stat info;
    unsigned pair = 0;
    if (fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || isatty(fd)) || PtyMasterNumber(fd, pair))
        return -1;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int own = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Checked all the same: what the open found must be what fd is.
    if (own >= 0 && !SameFile(own, fd)) {
        close(own);
        own = -1;
    }
    return own;
}

long WriterWrite(const Writer& writer, const void* data, unsigned long size)
{
    // MSG_DONTWAIT holds for this call alone, so the socket's shared flags stay untouched;
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE.
    if (writer.Socket)
        return send(writer.Fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    return write(writer.Fd, data, size);
}

long WriteSharedNow(int fd, const void* data, unsigned long size)
{
    // A pipe or FIFO takes a write that must not wait as it is; a kernel
    // that does not know the flag refuses it as invalid.
    iovec part = {const_cast<void*>(data), size};
    long n = pwritev2(fd, &part, 1, -1, RWF_NOWAIT);
    if (n >= 0 || (errno != EOPNOTSUPP && errno != EINVAL))
        return n;
    // A terminal does not: O_NONBLOCK goes on the shared description for this
    // one write, held for the restore meanwhile, so that an end in between
    // still puts it back.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0)
        return write(fd, data, size);
    if (flags < 0 || fd < 0 || fd > 2 || Flags[fd].Held) {
        errno = EAGAIN;
        return -1;
    }
    Flags[fd].Flags = flags;
    Flags[fd].Held = true;
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        Flags[fd].Held = false;
        errno = EAGAIN;
        return -1;
    }
    n = write(fd, data, size);
    const int error = errno;
    fcntl(fd, F_SETFL, flags);
    Flags[fd].Held = false;
    errno = error;
    return n;
}

void TerminalsRestore()
{
    // The marks stay set, so a second call applies the same saved values again.
    for (const HeldTerminal& t : Held)
        if (t.Held)
            tcsetattr(t.Fd, TCSANOW, &t.Saved);
    for (int fd = 0; fd < 3; ++fd)
        if (Flags[fd].Held)
            fcntl(fd, F_SETFL, Flags[fd].Flags);
}
