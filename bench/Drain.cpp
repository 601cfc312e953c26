// kelbrant_drain: starts a command with a caller's line of its own, drains the
// line as fast as it can, and prints one line of figures about the run.
//
//   kelbrant_drain [options] -- command [argument ...]
//
//   --line pty|socketpair|tcp  the kind of line (default pty)
//   --line-env NAME            tell the command its line in NAME: the slave's
//                              path of a pseudo-terminal, "socket:3" for a socket
//   --line-stdout              the line is the command's standard output
//   --screen null|pty|pty-apart  standard output when it is not the line: /dev/null
//                              or a second pseudo-terminal, drained as well; apart:
//                              by a reader of its own, as an operator's terminal
//                              is a program beside the caller's client
//   --copy SRC DST             copy a file before the start (any number of times)
//   --chdir DIR                the command's working directory
//   --mode drain|stop|keywait  drain: read all; stop: type S once --stop-after
//                              bytes have arrived; keywait: type a key once the
//                              line has been quiet for --key-delay ms
//   --stop-after BYTES         (default 1048576)
//   --stop-at MS               in the stop mode, type S this long after the
//                              start instead, whatever has arrived
//   --fast-after-key           once the key is typed, read as fast as it can:
//                              what comes after the key is what was queued
//   --key-delay MS             (default 20)
//   --timeout S                the command is killed after this long (default 60)
//   --read-rate BYTES          read the line no faster than this many bytes a
//                              second, in small reads, as a slow caller does
//   --rcvbuf BYTES             the receive buffer of our end of a TCP line
//
// Figures: wall_ms from just before the start to the exit of the command and
// the last byte drained; line_bytes, screen_bytes; user_ms, sys_ms and
// maxrss_kb of the command as the kernel accounts them; exit. The stop mode
// adds key_to_last_ms, bytes_after_key and held_at_key (what our end's
// kernel held unread when the key was typed: on TCP, the client's receive
// buffer), the key-wait mode key_to_next_ms.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

enum class LineType : std::uint8_t { Pty, SocketPair, Tcp };
enum class Mode : std::uint8_t { Drain, Stop, KeyWait };

struct Options {
    LineType Line = LineType::Pty;
    std::string LineEnv;
    bool LineOnStdout = false;
    bool ScreenPty = false;
    bool ScreenApart = false;  // the screen has a reader of its own
    std::vector<std::pair<std::string, std::string>> Copies;
    std::string Dir;
    Mode RunMode = Mode::Drain;
    std::size_t StopAfter = 1u << 20;
    double StopAtMs = 0;  // 0: by StopAfter
    bool FastAfterKey = false;
    double KeyDelayMs = 20;
    double TimeoutS = 60;
    double ReadRate = 0;  // bytes a second; 0: as fast as it can
    int RcvBuf = 0;
    char** Command = nullptr;
};

struct Pty {
    int Master = -1;
    int Slave = -1;
    std::string SlavePath;
};

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "kelbrant_drain: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

[[noreturn]] void Usage(const char* what)
{
    std::fprintf(stderr, "kelbrant_drain: %s\nusage: kelbrant_drain [options] -- command [argument ...]\n", what);
    std::exit(2);
}

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Ms(const timeval& t)
{
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
}

Pty OpenPty(bool raw)
{
    Pty p;
    p.Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (p.Master < 0 || grantpt(p.Master) != 0 || unlockpt(p.Master) != 0)
        Fail("pseudo-terminal");
    const char* name = ptsname(p.Master);
    if (name == nullptr)
        Fail("ptsname");
    p.SlavePath = name;
    // Kept open by us until the command has ended, so that the master never
    // reports a hang-up before the command has opened its side.
    p.Slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.Slave < 0)
        Fail("open slave");
    if (raw) {
        termios t{};
        if (tcgetattr(p.Slave, &t) != 0)
            Fail("tcgetattr");
        cfmakeraw(&t);
        if (tcsetattr(p.Slave, TCSANOW, &t) != 0)
            Fail("tcsetattr");
    }
    return p;
}

void TcpPair(int& ours, int& theirs, int rcvbuf)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        Fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        Fail("listen");
    ours = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before the connection, so that the window is offered from it.
    if (ours >= 0 && rcvbuf > 0)
        setsockopt(ours, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (ours < 0 || connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        Fail("connect");
    theirs = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (theirs < 0)
        Fail("accept");
    close(listener);
}

void CopyFile(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        Fail(from.c_str());
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        Fail(to.c_str());
    char buffer[65536];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(from.c_str());
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                Fail(to.c_str());
            done += w;
        }
    }
    close(in);
    if (close(out) != 0)
        Fail(to.c_str());
}

Options Parse(int argc, char** argv)
{
    Options o;
    int i = 1;
    auto value = [&](const char* name) -> const char* {
        if (i + 1 >= argc)
            Usage(name);
        return argv[++i];
    };
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--line") {
            std::string v = value("--line needs a kind");
            if (v == "pty")
                o.Line = LineType::Pty;
            else if (v == "socketpair")
                o.Line = LineType::SocketPair;
            else if (v == "tcp")
                o.Line = LineType::Tcp;
            else
                Usage("unknown line kind");
        } else if (a == "--line-env") {
            o.LineEnv = value("--line-env needs a name");
        } else if (a == "--line-stdout") {
            o.LineOnStdout = true;
        } else if (a == "--screen") {
            std::string v = value("--screen needs null, pty or pty-apart");
            if (v != "null" && v != "pty" && v != "pty-apart")
                Usage("unknown screen");
            o.ScreenPty = v != "null";
            o.ScreenApart = v == "pty-apart";
        } else if (a == "--copy") {
            std::string from = value("--copy needs two paths");
            std::string to = value("--copy needs two paths");
            o.Copies.emplace_back(from, to);
        } else if (a == "--chdir") {
            o.Dir = value("--chdir needs a directory");
        } else if (a == "--mode") {
            std::string v = value("--mode needs drain, stop or keywait");
            if (v == "drain")
                o.RunMode = Mode::Drain;
            else if (v == "stop")
                o.RunMode = Mode::Stop;
            else if (v == "keywait")
                o.RunMode = Mode::KeyWait;
            else
                Usage("unknown mode");
        } else if (a == "--stop-after") {
            o.StopAfter = std::strtoull(value("--stop-after needs a count"), nullptr, 10);
        } else if (a == "--key-delay") {
            o.KeyDelayMs = std::strtod(value("--key-delay needs milliseconds"), nullptr);
        } else if (a == "--stop-at") {
            o.StopAtMs = std::strtod(value("--stop-at needs milliseconds"), nullptr);
        } else if (a == "--fast-after-key") {
            o.FastAfterKey = true;
        } else if (a == "--read-rate") {
            o.ReadRate = std::strtod(value("--read-rate needs bytes a second"), nullptr);
        } else if (a == "--rcvbuf") {
            o.RcvBuf = std::atoi(value("--rcvbuf needs bytes"));
        } else if (a == "--timeout") {
            o.TimeoutS = std::strtod(value("--timeout needs seconds"), nullptr);
        } else {
            Usage("unknown option");
        }
    }
    if (i >= argc)
        Usage("no command");
    o.Command = argv + i;
    return o;
}

// Reads what fd has; false once it has ended (end of file, or a pseudo-
// terminal's master whose slave is closed everywhere).
bool DrainSome(int fd, std::size_t& total, double& last, bool& got, std::size_t most = 1 << 20)
{
    static thread_local char buffer[1 << 20];
    got = false;
    for (int rounds = 0; rounds < 64 && most > 0; ++rounds) {
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, most));
        if (n > 0)
            most -= static_cast<std::size_t>(n);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            last = Now();
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;  // 0, EIO, ECONNRESET
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o = Parse(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    for (const auto& [from, to] : o.Copies)
        CopyFile(from, to);

    int lineOurs = -1;    // the end that we drain and type into
    int lineTheirs = -1;  // the end that the command gets
    Pty linePty;
    std::string lineSpec;
    if (o.Line == LineType::Pty) {
        linePty = OpenPty(true);
        lineOurs = linePty.Master;
        lineTheirs = linePty.Slave;
        lineSpec = linePty.SlavePath;
    } else {
        int pair[2];
        if (o.Line == LineType::SocketPair) {
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
                Fail("socketpair");
        } else {
            TcpPair(pair[0], pair[1], o.RcvBuf);
        }
        lineOurs = pair[0];
        lineTheirs = pair[1];
        fcntl(lineOurs, F_SETFL, fcntl(lineOurs, F_GETFL) | O_NONBLOCK);
        lineSpec = "socket:3";
    }
    Pty screenPty;
    int screenFd = -1;
    if (o.ScreenPty) {
        screenPty = OpenPty(false);  // an operator's terminal keeps its settings
        screenFd = screenPty.Slave;
    } else {
        screenFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (screenFd < 0)
            Fail("/dev/null");
    }
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0)
        Fail("/dev/null");

    const double start = Now();
    pid_t child = fork();
    if (child < 0)
        Fail("fork");
    if (child == 0) {
        setsid();
        dup2(devNull, 0);
        dup2(o.LineOnStdout ? lineTheirs : screenFd, 1);
        if (o.Line != LineType::Pty && !o.LineOnStdout) {
            if (lineTheirs == 3)
                fcntl(3, F_SETFD, 0);
            else
                dup2(lineTheirs, 3);
        }
        if (!o.LineEnv.empty())
            setenv(o.LineEnv.c_str(), lineSpec.c_str(), 1);
        if (!o.Dir.empty() && chdir(o.Dir.c_str()) != 0)
            _exit(126);
        execvp(o.Command[0], o.Command);
        _exit(127);
    }
    if (o.Line != LineType::Pty)
        close(lineTheirs);  // the command's exit then ends the stream
    close(devNull);
    if (!o.ScreenPty)
        close(screenFd);

    int pidFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    bool exited = false;
    int status = 0;
    rusage usage{};
    bool lineOpen = true;
    bool screenOpen = o.ScreenPty && !o.ScreenApart;
    std::size_t lineBytes = 0, screenBytes = 0;
    double lastLine = 0, lastScreen = 0;
    // The reader apart waits for the screen alone, until its slave is closed
    // everywhere, which the reaping below does once the command has ended.
    std::thread screenReader;
    if (o.ScreenApart)
        screenReader = std::thread([&] {
            for (bool open = true; open;) {
                pollfd fd = {screenPty.Master, POLLIN, 0};
                if (poll(&fd, 1, -1) < 0 && errno != EINTR)
                    Fail("poll");
                bool got = false;
                open = DrainSome(screenPty.Master, screenBytes, lastScreen, got);
            }
        });
    bool keyed = false, timedOut = false;
    double keyAt = 0, nextAt = -1;
    std::size_t bytesAtKey = 0;
    int heldAtKey = 0;

    auto reap = [&](int flags) {
        if (wait4(child, &status, flags, &usage) == child) {
            exited = true;
            // Now only our copies hold the slaves: the masters report the
            // end once everything written has been read.
            if (linePty.Slave >= 0) {
                close(linePty.Slave);
                linePty.Slave = -1;
            }
            if (screenPty.Slave >= 0) {
                close(screenPty.Slave);
                screenPty.Slave = -1;
            }
        }
    };
    auto typeKey = [&](char key) {
        while (write(lineOurs, &key, 1) < 0 && errno == EINTR) {
        }
        keyed = true;
        keyAt = Now();
        bytesAtKey = lineBytes;
        if (ioctl(lineOurs, FIONREAD, &heldAtKey) != 0)
            heldAtKey = 0;
    };

    while (!exited || lineOpen || screenOpen) {
        pollfd fds[3];
        nfds_t count = 0;
        int lineSlot = -1, screenSlot = -1, pidSlot = -1;
        // A slow caller reads only what its rate allows so far.
        std::size_t allowed = static_cast<std::size_t>(-1);
        double now = Now();
        if (o.ReadRate > 0 && !(keyed && o.FastAfterKey)) {
            double due = o.ReadRate * (now - start) / 1000.0;
            allowed = due > static_cast<double>(lineBytes) ? static_cast<std::size_t>(due) - lineBytes : 0;
            allowed = std::min<std::size_t>(allowed, 64);
        }
        if (lineOpen && allowed > 0) {
            lineSlot = static_cast<int>(count);
            fds[count++] = {lineOurs, POLLIN, 0};
        }
        if (screenOpen) {
            screenSlot = static_cast<int>(count);
            fds[count++] = {screenPty.Master, POLLIN, 0};
        }
        if (!exited && pidFd >= 0) {
            pidSlot = static_cast<int>(count);
            fds[count++] = {pidFd, POLLIN, 0};
        }
        double wake = start + o.TimeoutS * 1000.0;
        if (lineOpen && allowed == 0)
            wake = std::min(wake, now + 5.0);
        if (o.RunMode == Mode::KeyWait && !keyed && lineBytes > 0)
            wake = std::min(wake, lastLine + o.KeyDelayMs);
        if (o.RunMode == Mode::Stop && !keyed && o.StopAtMs > 0)
            wake = std::min(wake, start + o.StopAtMs);
        if (!exited && pidFd < 0)
            wake = std::min(wake, now + 1.0);
        int timeout = wake <= now ? 0 : static_cast<int>(wake - now) + 1;
        int ready = poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR)
            Fail("poll");
        now = Now();
        if (lineSlot >= 0 && fds[lineSlot].revents != 0) {
            bool got = false;
            lineOpen = DrainSome(lineOurs, lineBytes, lastLine, got, allowed);
            if (got && keyed && nextAt < 0)
                nextAt = lastLine;
            if (o.RunMode == Mode::Stop && !keyed && o.StopAtMs <= 0 && lineBytes >= o.StopAfter)
                typeKey('S');
        }
        if (screenSlot >= 0 && fds[screenSlot].revents != 0) {
            bool got = false;
            screenOpen = DrainSome(screenPty.Master, screenBytes, lastScreen, got);
        }
        if (!exited && (pidSlot < 0 || fds[pidSlot].revents != 0)) {
            reap(pidSlot >= 0 ? 0 : WNOHANG);
        }
        if (o.RunMode == Mode::KeyWait && !keyed && lineBytes > 0 && now >= lastLine + o.KeyDelayMs)
            typeKey('k');
        if (o.RunMode == Mode::Stop && !keyed && o.StopAtMs > 0 && now >= start + o.StopAtMs && !exited)
            typeKey('S');
        if (now - start > o.TimeoutS * 1000.0 && !timedOut) {
            timedOut = true;
            if (!exited) {
                kill(child, SIGKILL);
                reap(0);
            }
            lineOpen = screenOpen = false;
        }
    }
    if (screenReader.joinable())
        screenReader.join();
    const double end = Now();

    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::printf("wall_ms=%.3f line_bytes=%zu screen_bytes=%zu user_ms=%.3f sys_ms=%.3f maxrss_kb=%ld exit=%d",
                end - start, lineBytes, screenBytes, Ms(usage.ru_utime), Ms(usage.ru_stime), usage.ru_maxrss,
                timedOut ? -1 : code);
    if (o.RunMode == Mode::Stop)
        std::printf(" key_to_last_ms=%.3f bytes_after_key=%zu held_at_key=%d",
                    keyed && lastLine > keyAt ? lastLine - keyAt : 0.0, keyed ? lineBytes - bytesAtKey : 0, heldAtKey);
    if (o.RunMode == Mode::KeyWait)
        std::printf(" key_to_next_ms=%.3f", keyed && nextAt >= 0 ? nextAt - keyAt : -1.0);
    std::printf("\n");
    return timedOut ? 3 : 0;
}
