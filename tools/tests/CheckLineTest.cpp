// kelbrant-check --line: every kind of line, and lines that cannot be opened.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "tools/tests/ToolRunner.h"

namespace {

// Runs kelbrant-check --line against real lines that the tests set up themselves: a
// pseudo-terminal, a socket pair, a pipe, and TCP and Unix listeners. One test opens the lines and
// compares whole reports, one looks at misspelt settings and the nearest setting offered, and one
// uses --no-open and shows that no connection was made. Scratch holds the folder for the socket
// and plain files and removes it when a test ends, while the listeners' descriptors belong to the
// caller and must stay open until the tool has run.
struct Scratch {
    std::filesystem::path Dir;
    Scratch()
    {
        // mkdtemp writes the final name over the X marks, so this must be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/kelbrant-line-XXXXXX";
        Dir = mkdtemp(name);
    }
    ~Scratch() { std::filesystem::remove_all(Dir); }
};

// Binding with port 0 lets the system choose a free port, which getsockname then reads back for
// the caller. The kernel completes connections once listen has been called, so the tool can
// connect although nothing here calls accept. On failure the result is -1 and port keeps its
// value.
int ListenTcp(std::uint16_t& port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return fd;
}

// The path must fit in sun_path with its closing zero, because snprintf cuts a longer one and the
// socket would then appear under another name. bind makes the file, so nothing may exist at the
// path yet.
int ListenPath(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
        return -1;
    return fd;
}

TEST(CheckLine, EveryKindOfLineIsToldAndALineThatCannotOpenSaysWhy)
{
    Scratch scratch;
    // Inherited by the tool: no close-on-exec.
    int pair[2];
    // pair[1] is the end the tool inherits; pair[0] stays here to show whether anything was sent.
    // The pipe serves as a descriptor that is open but is no socket.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // O_NONBLOCK lets the read at the end return at once when nothing was written, and O_NOCTTY
    // keeps the terminal from becoming the test's controlling one. The slave can be opened only
    // after grantpt and unlockpt.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    std::uint16_t port = 0;
    int tcp = ListenTcp(port);
    ASSERT_GE(tcp, 0);
    const std::string socketPath = (scratch.Dir / "door.sock").string();
    int unixListener = ListenPath(socketPath);
    ASSERT_GE(unixListener, 0);
    const std::string plainFile = (scratch.Dir / "plain").string();
    std::ofstream(plainFile) << "not a device";

    const std::string n = std::to_string(pair[1]);
    // The tail of a successful report when the line is not stdio. The setting none gets it as well
    // and also exits with 0: it opens, only without a carrier.
    const std::string shown = "\nstandard input: no\nstandard output: no\n";
    const std::string forms =
        "settings: a device path (/dev/ttyS0, /dev/ttyUSB0, /dev/pts/7), stdio, socket:N, telnet:N, tcp:HOST:PORT,"
        " unix:PATH or none\n";
    struct Case {
        std::string Setting;
        int Code;
        std::string Out;
    };
    // The socket refusals fail at different steps: socket:three has no number to read, socket:987
    // has a number with nothing open behind it, and the pipe is open but is no socket. The cases
    // with 987 and with TCP port 1 hold only while nothing uses that descriptor or port.
    const Case cases[] = {
        {slave, 0, "opens: yes\nkind: device\nterminal: yes\nsocket: no\ncarrier: present" + shown},
        {"socket:" + n, 0, "opens: yes\nkind: socket\nterminal: no\nsocket: yes\ncarrier: present" + shown},
        {"telnet:" + n, 0, "opens: yes\nkind: socket (telnet)\nterminal: no\nsocket: yes\ncarrier: present" + shown},
        {"tcp:127.0.0.1:" + std::to_string(port), 0,
         "opens: yes\nkind: socket (connected by kelbrant)\nterminal: no\nsocket: yes\ncarrier: present" + shown},
        {"unix:" + socketPath, 0,
         "opens: yes\nkind: socket (connected by kelbrant)\nterminal: no\nsocket: yes\ncarrier: present" + shown},
        {"stdio", 0,
         "opens: yes\nkind: stdio\nterminal: no\nsocket: no\ncarrier: present\nstandard input: yes\nstandard output: "
         "yes\n"},
        {"none", 0, "opens: yes\nkind: none\nterminal: no\nsocket: no\ncarrier: absent" + shown},
        {"/nonexistent/kelbrant-line", 1,
         "opens: no: No such file or directory\nread as: the device path /nonexistent/kelbrant-line\n" + forms},
        {plainFile, 1, "opens: no: not a character device\nread as: the device path " + plainFile + "\n" + forms},
        {scratch.Dir.string(), 1,
         "opens: no: Is a directory\nread as: the device path " + scratch.Dir.string() + "\n" + forms},
        {"", 1, "opens: no: the setting is empty\nread as: nothing: an empty setting names no line\n" + forms},
        {"socket:three", 1,
         "opens: no: the number after the colon is no descriptor\nread as: the connected socket inherited as "
         "descriptor N, but N must be a descriptor number from 0 to 65535\n" +
             forms},
        {"socket:987", 1,
         "opens: no: Bad file descriptor\nread as: the connected socket inherited as descriptor 987, which the host "
         "must pass open\n" +
             forms},
        {"socket:" + std::to_string(pipeFds[0]), 1,
         "opens: no: not a connected socket\nread as: the connected socket inherited as descriptor " +
             std::to_string(pipeFds[0]) + ", which the host must pass open\n" + forms},
        {"tcp:127.0.0.1:1", 1,
         "opens: no: Connection refused\nread as: a host that listens for the door at 127.0.0.1:1 (HOST:PORT, such "
         "as 127.0.0.1:7001 or [::1]:7001)\n" +
             forms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("--line " + c.Setting);
        RunResult r = RunTool(KELBRANT_CHECK, {"--line", c.Setting}, scratch.Dir);
        EXPECT_EQ(r.Code, c.Code);
        EXPECT_EQ(r.Out, "line: " + c.Setting + "\n" + c.Out);
        EXPECT_EQ(r.Err, "");
    }
    // It sends nothing.
    char got[16];
    // pair[1] is still open in this process, so an empty socket gives -1 here; were it closed,
    // recv would return 0 and the test would fail without a byte having been sent.
    EXPECT_EQ(recv(pair[0], got, sizeof got, MSG_DONTWAIT), -1);
    EXPECT_EQ(read(master, got, sizeof got), -1);
    for (int fd : {pair[0], pair[1], pipeFds[0], pipeFds[1], master, tcp, unixListener})
        close(fd);
}

// A setting that is none of the forms is taken as a device path, and the
// system's answer to that ("No such file or directory") says nothing of the
// slip: the check names the setting that was probably meant.
TEST(CheckLine, ASlipOfTheKeyboardIsAnsweredWithTheNearestSetting)
{
    Scratch scratch;
    struct Case {
        const char* Setting;
        const char* Nearest;  // "" when nothing is near enough to name
    };
    // The part after the colon is carried over, so sockt:5 gives socket:5. Case is ignored, and
    // COM ports count from 1 but ttyS devices from 0, so COM2 gives /dev/ttyS1 and com1: gives
    // /dev/ttyS0.
    const Case cases[] = {
        {"sockt:5", "socket:5"},
        {"SOCKET:5", "socket:5"},
        {"scoket:5", "socket:5"},
        {"telent:3", "telnet:3"},
        {"tpc:127.0.0.1:7001", "tcp:127.0.0.1:7001"},
        {"unx:/run/door.sock", "unix:/run/door.sock"},
        {"Stdio", "stdio"},
        {"stdin", "stdio"},
        {"NONE", "none"},
        {"COM2", "/dev/ttyS1"},
        {"com1:", "/dev/ttyS0"},
        {"null", "/dev/null"},
        {"/dev/nul", "/dev/null"},
        {"bogus", ""},
        {"sock:5", "socket:5"},
        {"serial:1", ""},
        {"/dev/kelbrant-no-such-device", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--line ") + c.Setting);
        RunResult r = RunTool(KELBRANT_CHECK, {"--line", c.Setting}, scratch.Dir);
        EXPECT_EQ(r.Code, 1);
        const std::string nearest = std::string("\nnearest setting: ") + c.Nearest + "\n";
        // With nothing near enough, the label itself must be missing; looking only for the label
        // with an empty name would let a wrong guess pass.
        if (c.Nearest[0] != '\0')
            EXPECT_NE(r.Out.find(nearest), std::string::npos) << r.Out;
        else
            EXPECT_EQ(r.Out.find("nearest setting:"), std::string::npos) << r.Out;
        EXPECT_NE(r.Out.find("\nsettings: a device path (/dev/ttyS0, "), std::string::npos) << r.Out;
    }
    RunResult typo = RunTool(KELBRANT_CHECK, {"--line", "sockt:5"}, scratch.Dir);
    EXPECT_EQ(typo.Out,
              "line: sockt:5\n"
              "opens: no: No such file or directory\n"
              "read as: the device path sockt:5, relative to the current folder, since it is none of the other "
              "settings\n"
              "nearest setting: socket:5\n"
              "settings: a device path (/dev/ttyS0, /dev/ttyUSB0, /dev/pts/7), stdio, socket:N, telnet:N, "
              "tcp:HOST:PORT, unix:PATH or none\n");
}

// --no-open looks at a setting without opening anything: a TCP setting with
// nobody listening is usable as far as its form goes, and what a setting
// names must be there.
TEST(CheckLine, WithoutOpeningTheFormAndWhatItNamesAreTold)
{
    Scratch scratch;
    std::uint16_t port = 0;
    int listener = ListenTcp(port);
    ASSERT_GE(listener, 0);
    const std::string tcp = "tcp:127.0.0.1:" + std::to_string(port);
    // The setting with the live listener must be in this table for the poll after the loop to
    // prove anything. The TCP setting without a port and the one with 70000, above 65535, get the
    // same answer.
    const struct {
        std::string Setting;
        int Code;
        const char* Says;  // the second line of the report
    } cases[] = {
        {"none", 0, "usable: yes, as far as can be seen without opening it\n"},
        {"stdio", 0, "usable: yes, as far as can be seen without opening it\n"},
        {"/dev/null", 0, "usable: yes, as far as can be seen without opening it\n"},
        {tcp, 0, "usable: yes, as far as can be seen without opening it\n"},
        {"tcp:127.0.0.1", 1, "usable: no: tcp: takes HOST:PORT, a port from 1 to 65535\n"},
        {"tcp:127.0.0.1:70000", 1, "usable: no: tcp: takes HOST:PORT, a port from 1 to 65535\n"},
        {"socket:900", 1, "usable: no: descriptor 900 is not open: the host must pass it open\n"},
        {"socket:x", 1, "usable: no: the number after the colon is no descriptor\n"},
        {"/nonexistent/tty", 1, "usable: no: /nonexistent/tty: No such file or directory\n"},
        {"unix:/nonexistent/sock", 1, "usable: no: /nonexistent/sock: No such file or directory\n"},
        {"sockt:5", 1, "usable: no: sockt:5: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Setting);
        RunResult r = RunTool(KELBRANT_CHECK, {"--line", c.Setting, "--no-open"}, scratch.Dir);
        EXPECT_EQ(r.Code, c.Code) << r.Out << r.Err;
        // rfind with position 0 matches only at the very start, so this pins the first two lines
        // of the report and leaves the rest open.
        EXPECT_EQ(r.Out.rfind("line: " + c.Setting + "\n" + c.Says, 0), 0u) << r.Out;
    }
    // Nothing connected to the listener.
    pollfd p{listener, POLLIN, 0};
    // A connection waiting to be accepted would make the listener readable and poll return 1; 0
    // without waiting means that none came. This has to happen before the listener is closed.
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the check connected";
    close(listener);
    RunResult typo = RunTool(KELBRANT_CHECK, {"--line", "sockt:5", "--no-open"}, scratch.Dir);
    EXPECT_NE(typo.Out.find("\nnearest setting: socket:5\n"), std::string::npos) << typo.Out;
}

}  // namespace
