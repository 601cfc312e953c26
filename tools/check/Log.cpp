// The answer comes from the file's kind and the system's permission check,
// as the program would meet them at its first line. No file is made, and
// only a file is opened: a FIFO's reader sees no writer come and go, and a
// device's lines are not raised.

#include "tools/check/Log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/linux/LogLine.h"

namespace {

const char* const Dropped = "a line that it cannot take at once is dropped, and the last line counts them";

// Whether the system logger takes a connection, as the program makes it.
int LoggerError()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", LogSystemLoggerPath);
    int error = 0;
    // The logger's socket may be of either type. EPROTOTYPE means that a socket is there but of
    // the other type, so the stream is tried after the datagram; any other result, success
    // included, is final.
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        // Non-blocking, so that a stream listener with a full queue makes connect fail at once
        // instead of holding up the check.
        int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return errno;
        // errno is saved before close, which may change it.
        error = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
        close(fd);
        if (error != EPROTOTYPE)
            break;
    }
    return error;
}

// "/var/log/k.log" gives "/var/log", "/k.log" gives "/" and "k.log" gives ".", so the result can
// always be passed to stat.
std::string FolderOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Why a file that is not there yet cannot be made, or "" when it can.
std::string CannotMake(const std::string& path)
{
    const std::string folder = FolderOf(path);
    struct stat info {};
    // stat follows links here: a folder may be reached through a link, while the log file itself
    // may not.
    if (stat(folder.c_str(), &info) != 0)
        return errno == ENOENT ? "the folder " + folder + " does not exist"
                               : "the folder " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return folder + " is not a folder";
    // A new name in a folder takes write permission and search permission together, so both are
    // asked for in one call.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return std::string(errno == EROFS ? "a read-only file system" : "permission denied") + ": the folder " +
               folder + " does not let this user make the file";
    return "";
}

// Prints the verdict and returns the exit code that goes with it, so a test can end the check with
// a single return.
int Answer(bool usable, const std::string& why)
{
    std::printf("usable: %s: %s\n", usable ? "yes" : "no", why.c_str());
    return usable ? 0 : 1;
}

// Whether this user may write what fd (opened with O_PATH) is, as the
// system's permission check answers for it.
bool MayWrite(int fd)
{
    return faccessat(fd, "", W_OK, AT_EMPTY_PATH) == 0;
}

// A write-test open of the regular file that fd (O_PATH) is, made through
// the descriptor and never by the name again: the superuser passes the
// permission check where a file system still refuses. Without /proc, the
// permission check alone.
bool OpensForWriting(int fd)
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    int opened = open(self, LogFileOpenFlags & ~(O_CREAT | O_NOFOLLOW));
    if (opened >= 0) {
        close(opened);
        return true;
    }
    if (errno != ENOENT)
        return false;
    return MayWrite(fd);
}

int CheckFile(const std::string& path)
{
    // The name is opened once, as what it is (a link itself, not followed),
    // without opening a FIFO or a device: everything after looks through
    // this descriptor.
    int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            return Answer(false, std::strerror(errno));
        std::string why = CannotMake(path);
        if (!why.empty())
            return Answer(false, why);
        return Answer(true, "no such file yet: the first run makes it, with mode 0640");
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        int error = errno;
        close(fd);
        return Answer(false, std::strerror(error));
    }
    if (S_ISLNK(info.st_mode)) {
        char target[4096] = {};
        ssize_t n = readlinkat(fd, "", target, sizeof target - 1);
        close(fd);
        return Answer(false, "a symbolic link" + (n > 0 ? " to " + std::string(target) : std::string()) +
                                 ": the log is never opened through a link, so the run logs nothing; name the file"
                                 " itself");
    }
    if (S_ISDIR(info.st_mode)) {
        close(fd);
        return Answer(false, "a folder: name a file in it");
    }
    bool writable = S_ISREG(info.st_mode) ? OpensForWriting(fd) : MayWrite(fd);
    int error = errno;
    close(fd);
    if (!writable)
        return Answer(false, std::string(error == EROFS ? "a read-only file system" : "permission denied") +
                                 ": this user may not write it");
    if (S_ISFIFO(info.st_mode))
        return Answer(
            true, std::string("a FIFO: the run logs nothing when no program reads it as the run starts; ") + Dropped);
    if (S_ISREG(info.st_mode))
        return Answer(true, "a file, appended to");
    return Answer(true, std::string("a device or socket, written as it is; ") + Dropped);
}

}  // namespace

int CheckLog(const char* where)
{
    std::printf("log: %s\n", where);
    const std::string value = where;
    if (value.empty())
        return Answer(false, "empty: nothing is logged");
    // The two words are compared before the value is taken as a path, so a file called stderr is
    // checked here as "./stderr".
    if (value == "stderr")
        return Answer(true, std::string("standard error of the run, never when that is the caller's line; ") + Dropped);
    if (value == "syslog") {
        if (int error = LoggerError())
            return Answer(false, std::string("no system logger takes lines at ") + LogSystemLoggerPath + ": " +
                                     std::strerror(error));
        return Answer(true, std::string("the system logger at ") + LogSystemLoggerPath + "; " + Dropped);
    }
    if (value[0] != '/')
        std::printf("note: a relative path is taken from the folder the program runs in\n");
    return CheckFile(value);
}
