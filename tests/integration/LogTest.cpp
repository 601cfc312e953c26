// The operator log's destinations as hosts hand them over: a pipe that
// nobody reads, a paused terminal, a socket, a system logger that stopped
// reading. None of them holds the run; what they could not take is counted
// in the last line. The log file is never reached through a link.

#include "tests/integration/Harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

const char* const Config = "20 10 30 15\n";
const std::string TextEnd = "-the end of the text-";

// A display long enough to take a while, then a key wait.
Scene LongDisplayScene() {
  return MakeScene({}, Config, {{"RatioBad.ans", std::string(300000, 'x') + TextEnd + "\x01\x1a"}});
}

void SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  ASSERT_GE(flags, 0) << std::strerror(errno);
  ASSERT_EQ(fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK), 0) << std::strerror(errno);
}

// Writes to fd until it takes no more; the byte count.
std::size_t FillUp(int fd, bool datagrams) {
  const std::string block(datagrams ? 16 : 4096, 'f');
  std::size_t total = 0;
  for (std::size_t size : {block.size(), std::size_t{1}}) {
    for (;;) {
      ssize_t n = send(fd, block.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) n = write(fd, block.data(), size);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
  }
  return total;
}

// The status flags of the open file behind a descriptor of a process.
unsigned FlagsOf(pid_t pid, int fd) {
  std::string info = ReadFile("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::size_t at = info.find("flags:");
  return at == std::string::npos ? ~0u : static_cast<unsigned>(std::stoul(info.substr(at + 6), nullptr, 8));
}

// A terminal that the program may not open again is written only as far as
// a poll without waiting allows.
// A logger may listen on a stream, as some do.
enum class Kind { File, Pipe, PausedTerminal, ClosedTerminal, Socket, Logger, StreamLogger };

// What the host hands over as the log's destination, with the test's end of
// it: full (or paused) before the program starts.
struct Destination {
  Kind What = Kind::Pipe;
  int ChildEnd = -1;  // the program's standard error; -1 for a file and the logger
  int TestEnd = -1;   // non-blocking
  Pty Terminal;
  std::vector<int> Fillers;  // the logger's other clients, which filled its queue
  std::string Path;          // the log file, or the logger's socket

  Destination() = default;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  ~Destination() {
    CloseFd(ChildEnd);
    CloseFd(TestEnd);
    for (int& fd : Fillers) CloseFd(fd);
  }
};

// full: the destination takes nothing until the test drains it.
void MakeDestination(Destination& d, Kind kind, const std::string& dir, bool full = true) {
  d.What = kind;
  switch (kind) {
    case Kind::File:
      d.Path = dir + "/kelbrant.log";
      break;
    case Kind::Pipe: {
      int fds[2];
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      d.TestEnd = fds[0];
      d.ChildEnd = fds[1];
      // Filled through the host's own end, which is handed over blocking.
      SetNonBlocking(d.ChildEnd, true);
      ASSERT_GT(FillUp(d.ChildEnd, false), 0u);
      SetNonBlocking(d.ChildEnd, false);
      break;
    }
    case Kind::PausedTerminal:
    case Kind::ClosedTerminal:
      d.Terminal = OpenPty();
      ASSERT_EQ(tcflow(d.Terminal.Slave, TCOOFF), 0) << std::strerror(errno);
      if (kind == Kind::ClosedTerminal) {
        ASSERT_EQ(chmod(d.Terminal.Path.c_str(), 0), 0) << std::strerror(errno);
      }
      d.ChildEnd = d.Terminal.Slave;
      d.TestEnd = d.Terminal.Master;
      d.Terminal.Slave = d.Terminal.Master = -1;
      break;
    case Kind::Socket: {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      d.TestEnd = pair[0];
      d.ChildEnd = pair[1];
      ASSERT_GT(FillUp(d.ChildEnd, false), 0u);
      break;
    }
    case Kind::StreamLogger:
      d.Path = dir + "/log.sock";
      d.TestEnd = ListenUnixPath(d.Path);
      ASSERT_GE(d.TestEnd, 0) << std::strerror(errno);
      break;
    case Kind::Logger: {
      d.Path = dir + "/log.sock";
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(d.Path.size(), sizeof address.sun_path);
      std::memcpy(address.sun_path, d.Path.c_str(), d.Path.size() + 1);
      d.TestEnd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ASSERT_EQ(bind(d.TestEnd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
          << std::strerror(errno);
      // Each client's own send buffer is bounded too: clients are added
      // until the logger's queue takes nothing from a new one.
      for (int i = 0; full && i < 64; ++i) {
        int client = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        d.Fillers.push_back(client);
        if (FillUp(client, true) == 0) break;
      }
      if (full) {
        ASSERT_EQ(send(d.Fillers.back(), "f", 1, MSG_DONTWAIT), -1) << "the logger's queue is full";
      }
      break;
    }
  }
}

// Lets the destination take what comes from now on.
void Drain(Destination& d, std::string& got) {
  if (d.What == Kind::PausedTerminal || d.What == Kind::ClosedTerminal) {
    ASSERT_EQ(tcflow(d.ChildEnd, TCOON), 0);
  }
  if (d.What == Kind::File) return;
  if (d.What != Kind::Logger) {
    SetNonBlocking(d.TestEnd, true);
    ReadAvailable(d.TestEnd, got);
    return;
  }
  char datagram[8192];
  while (recv(d.TestEnd, datagram, sizeof datagram, MSG_DONTWAIT) > 0) {
  }
}

// The log's lines that reached the destination after the filler, the
// logger's in the form of syslog(3), checked and taken out of it.
std::vector<std::string> Arrived(Destination& d, pid_t pid) {
  std::string got;
  if (d.What == Kind::File) return LogLines(ReadFile(d.Path));
  if (d.What != Kind::Logger && d.What != Kind::StreamLogger) {
    CloseFd(d.ChildEnd);
    ReadAvailable(d.TestEnd, got);
    std::size_t text = got.find_first_not_of('f');
    return LogLines(text == std::string::npos ? "" : got.substr(text));
  }
  // The user facility, a warning at priority 4, every other line at 5.
  const std::regex form("<(1[23])>[A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} kelbrant\\[" +
                        std::to_string(pid) + "\\]: [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z (.*)");
  std::vector<std::string> lines;
  auto take = [&](const std::string& message) {
    std::smatch match;
    if (!std::regex_match(message, match, form)) {
      ADD_FAILURE() << "not in the form of syslog(3): " << message;
      return;
    }
    const std::string line = match[2].str();
    EXPECT_EQ(match[1].str(), line.rfind("warning:", 0) == 0 ? "12" : "13") << message;
    lines.push_back(line);
  };
  if (d.What == Kind::StreamLogger) {
    // A logger on a stream reads each message up to its NUL.
    int connection = AcceptWithin(d.TestEnd, 1000);
    EXPECT_GE(connection, 0) << "the program never connected";
    ReadFdFor(connection, got, 1000);
    CloseFd(connection);
    EXPECT_TRUE(!got.empty() && got.back() == '\0') << "the last message has no NUL";
    for (std::size_t at = 0, end; (end = got.find('\0', at)) != std::string::npos; at = end + 1)
      take(got.substr(at, end - at));
    return lines;
  }
  char datagram[8192];
  for (;;) {
    ssize_t n = recv(d.TestEnd, datagram, sizeof datagram, MSG_DONTWAIT);
    if (n <= 0) break;
    std::string message(datagram, static_cast<std::size_t>(n));
    if (message.find_first_not_of('f') == std::string::npos) continue;
    take(message);
  }
  return lines;
}

struct DestinationCase {
  const char* Claim;
  Kind What;
  bool Drained;  // the test lets the destination take lines again before the end
};

TEST(OperatorLog, ADestinationThatTakesNothingNeverHoldsTheRunAndTheLastLineCountsWhatWasDropped) {
  // The first row takes every line: the later ones drop all of them but
  // the last when they take nothing until the key wait.
  std::size_t linesBefore = 0;
  const DestinationCase cases[] = {
      {"a log file", Kind::File, true},
      {"standard error a pipe that nobody reads", Kind::Pipe, false},
      {"standard error a pipe read again before the end", Kind::Pipe, true},
      {"standard error a paused terminal", Kind::PausedTerminal, false},
      {"standard error a terminal resumed before the end", Kind::PausedTerminal, true},
      {"standard error a paused terminal that cannot be opened again", Kind::ClosedTerminal, false},
      {"standard error a terminal that cannot be opened again, resumed before the end", Kind::ClosedTerminal, true},
      {"standard error a socket that nobody reads", Kind::Socket, false},
      {"standard error a socket read again before the end", Kind::Socket, true},
      {"a system logger that stopped reading", Kind::Logger, false},
      {"a system logger that reads again before the end", Kind::Logger, true},
  };
  for (const DestinationCase& c : cases) {
    SCOPED_TRACE(c.Claim);
    Scene scene = LongDisplayScene();
    Destination d;
    MakeDestination(d, c.What, scene.Dir.Path);
    if (HasFatalFailure()) return;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    SpawnSetup s;
    s.Args = {"1", scene.Files};
    s.Env = LineEnv("socket:" + std::to_string(pair[1]));
    s.Dir = scene.Dir.Path;
    s.KeepFds = {pair[1]};
    s.StdoutFd = devNull;
    if (c.What == Kind::Logger) {
      // The program with the logger's socket settable.
      s.Program = KELBRANT_FAULTY_PROGRAM;
      s.Args.insert(s.Args.begin(), "kelbrant");
      s.Env.emplace_back("KELBRANT_LOG", "syslog");
      s.Env.emplace_back("KELBRANT_TEST_LOGGER", d.Path);
    } else if (c.What == Kind::File) {
      s.Env.emplace_back("KELBRANT_LOG", d.Path);
    } else {
      s.Env.emplace_back("KELBRANT_LOG", "stderr");
      s.StderrFd = d.ChildEnd;
    }
    if (c.What == Kind::ClosedTerminal && geteuid() == 0) {
      // The superuser opens what its mode refuses, unless it gives that up.
      const std::vector<std::string> without = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"};
      SpawnSetup probe;
      probe.Program = "/usr/bin/setpriv";
      probe.Args = without;
      probe.Args.emplace_back("/bin/true");
      if (RunKelbrant(probe).Code != 0) {
        std::printf("skipped: %s (setpriv cannot give up the superuser's access here)\n", c.Claim);
        for (int fd : {pair[0], pair[1], devNull}) close(fd);
        continue;
      }
      s.Program = probe.Program;
      s.Args.insert(s.Args.begin(), without.begin(), without.end());
      s.Args.insert(s.Args.begin() + static_cast<std::ptrdiff_t>(without.size()), KelbrantBinary());
    }
    Child child = Spawn(s);
    const pid_t pid = child.Pid;
    close(pair[1]);
    close(devNull);
    std::string caller;
    ASSERT_TRUE(ReadFdUntil(pair[0], caller, TextEnd, 10000))
        << "the display reached the caller: " << caller.size() << " bytes";
    // At the key wait: the host's open file is as the host gave it.
    EXPECT_EQ(FlagsOf(pid, 2) & O_NONBLOCK, 0u) << "standard error is left blocking";
    std::string ignored;
    if (c.Drained) Drain(d, ignored);
    // A key typed before the wait begins is purged with the typed-ahead
    // input: typed again until the run is over.
    const long long keyAt = NowMs();
    while (!Exited(pid) && NowMs() - keyAt < 5000) {
      WriteFdAll(pair[0], "\r");
      for (int i = 0; i < 20 && !Exited(pid); ++i) SleepMs(10);
    }
    Outcome o = Finish(child, 1000);
    close(pair[0]);
    ASSERT_FALSE(o.TimedOut);
    EXPECT_EQ(o.Code, 0) << o.Stderr;
    EXPECT_LT(NowMs() - keyAt, 3000) << "the run ended by itself after the key";
    EXPECT_EQ(static_cast<std::uint8_t>(RecordAfter(scene)[OffSecLevel]), 15) << "the record is written";
    std::vector<std::string> lines = Arrived(d, pid);
    if (c.What == Kind::File) {
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines.back().find("lines dropped"), std::string::npos) << lines.back();
      linesBefore = lines.size() - 1;
      continue;
    }
    if (!c.Drained) {
      EXPECT_TRUE(lines.empty()) << "nothing went, not even in part: " << lines.front();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << "only the last line went";
    const std::string tail = "outcome written back, lines dropped " + std::to_string(linesBefore);
    EXPECT_EQ(lines[0].rfind("decision: port 1 (FOSSIL_COM1=socket:", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), tail.size())), tail) << lines[0];
  }
}

TEST(OperatorLog, ASystemLoggerGetsTheLinesOfALogFileInTheFormOfSyslog) {
  RecordFields fields;
  fields.Calls = 0;  // a warning
  std::vector<std::string> byFile, byLogger, byStream;
  for (Kind kind : {Kind::File, Kind::Logger, Kind::StreamLogger}) {
    Scene scene = MakeScene(fields, Config, {{"Ratio-Ok.ans", "ok\x1a"}});
    Destination d;
    MakeDestination(d, kind, scene.Dir.Path, false);
    SpawnSetup s;
    s.Program = KELBRANT_FAULTY_PROGRAM;
    s.Args = {"kelbrant", "1", scene.Files};
    s.Env = LineEnv("none");
    s.Env.emplace_back("KELBRANT_LOG", kind == Kind::File ? d.Path : "syslog");
    s.Env.emplace_back("KELBRANT_TEST_LOGGER", d.Path);
    s.Dir = scene.Dir.Path;
    Child child = Spawn(s);
    const pid_t pid = child.Pid;
    ASSERT_EQ(Finish(child).Code, 0);
    (kind == Kind::File ? byFile : kind == Kind::Logger ? byLogger : byStream) = Arrived(d, pid);
  }
  ASSERT_GE(byFile.size(), 2u);
  EXPECT_EQ(byFile[1].rfind("warning: Calls is 0", 0), 0u) << byFile[1];
  EXPECT_EQ(byLogger, byFile);
  EXPECT_EQ(byStream, byFile) << "a logger on a stream";
}

struct LinkCase {
  const char* Claim;
  const char* Target;  // in the scene's folder
  bool Make;           // the test makes the target with text of its own
};

TEST(OperatorLog, ALinkNamedAsTheLogFileIsRefusedAndTheRunGoesOnAsWithoutALog) {
  const LinkCase cases[] = {
      {"a link to a file", "target.log", true},
      {"a link to where no file is yet", "target.log", false},
      {"a link to the host's record", "EXITINFO.BBS", false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.Claim);
    Scene scene = MakeScene({}, Config, {{"RatioBad.ans", "bad\x1a"}});
    const std::string record = scene.Dir.Path + "/EXITINFO.BBS";
    const std::string target = scene.Dir.Path + "/" + c.Target;
    const std::string link = scene.Dir.Path + "/kelbrant.log";
    if (c.Make) WriteFile(target, "the target's own text\n");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << std::strerror(errno);
    struct stat info {};
    const bool existed = lstat(target.c_str(), &info) == 0;
    const std::string before = existed ? ReadFile(target) : "";
    SpawnSetup s;
    s.Args = {"1", scene.Files};
    s.Dir = scene.Dir.Path;
    s.Env = LineEnv("none");
    Outcome plain = RunKelbrant(s);
    const std::string written = ReadFile(record);
    WriteFile(record, scene.Record);
    s.Env.emplace_back("KELBRANT_LOG", link);
    Outcome o = RunKelbrant(s);
    EXPECT_EQ(o.Code, plain.Code);
    EXPECT_EQ(o.Stdout, plain.Stdout);
    EXPECT_EQ(o.Stderr, plain.Stderr);
    EXPECT_TRUE(ReadFile(record) == written) << "the record is written as without a log";
    if (!existed) {
      EXPECT_NE(lstat(target.c_str(), &info), 0) << "no file was made where the link points";
    } else if (target != record) {
      EXPECT_EQ(ReadFile(target), before) << "the target is untouched";
    }
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link is left as it was";
  }
}

// Writes lines of `size` bytes, the last a line end, through a description
// that does not wait, for as long as poll says the terminal takes more; the
// bytes of the lines that went whole. A terminal's line end takes two bytes,
// so the last line may find less room than poll promised.
std::size_t LinesWhilePollShowsRoom(const Pty& p, std::size_t size, std::size_t most) {
  const int own = open(p.Path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return 0;
  std::string line(size - 1, 'f');
  line += '\n';
  std::size_t total = 0;
  while (total + size <= most) {
    pollfd look = {p.Slave, POLLOUT, 0};
    if (poll(&look, 1, 0) != 1) break;
    if (write(own, line.data(), size) != static_cast<ssize_t>(size)) break;
    total += size;
  }
  close(own);
  return total;
}

// Without /proc (a chroot, a container) no description of our own can be
// had for standard error: the host's is written as it is. A terminal that
// nobody reads may show room for less than a line; the log then takes only
// what goes, and the run is not held.
TEST(OperatorLog, WithoutProcATerminalThatShowsLessRoomThanALineNeverHoldsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime reads /proc at the start and writes its warnings
  // to standard error, which is the full terminal here.
  std::printf("skipped: the sanitizers' runtime needs /proc and writes to standard error without it\n");
  GTEST_SKIP() << "sanitized build";
#endif
  SpawnSetup probe;
  probe.Program = "/usr/bin/unshare";
  const std::vector<std::string> hidden = {"unshare",
                                           "--mount",
                                           "--propagation",
                                           "private",
                                           "/bin/sh",
                                           "-c",
                                           "mount -t tmpfs hidden /proc && test ! -e /proc/self && exec \"$0\" \"$@\""};
  probe.Args = hidden;
  probe.Args.emplace_back("/bin/true");
  if (geteuid() != 0 || RunKelbrant(probe).Code != 0) {
    std::printf("skipped: a private mount namespace with /proc hidden cannot be made here (%s)\n",
                geteuid() != 0 ? "not the superuser" : "unshare --mount failed");
    GTEST_SKIP() << "no private mount namespace";
  }
  // On a terminal like this one, where the lines end as they did.
  std::size_t brim = 0;
  {
    Pty measure = OpenPty();
    brim = LinesWhilePollShowsRoom(measure, 20, std::size_t{1} << 24);
  }
  Pty screen = OpenPty();
  ASSERT_EQ(LinesWhilePollShowsRoom(screen, 20, brim), brim);
  pollfd look = {screen.Slave, POLLOUT, 0};
  if (poll(&look, 1, 0) != 1) {
    std::printf("skipped: this terminal shows no room once it is that full\n");
    GTEST_SKIP() << "no room shown";
  }
  Scene scene = MakeScene({}, Config, {{"RatioBad.ans", "x\x1a"}});
  SpawnSetup s;
  s.Program = probe.Program;
  s.Args = hidden;
  s.Args.insert(s.Args.end(), {KelbrantBinary(), "1", scene.Files});
  s.Env = LineEnv("none");
  s.Env.emplace_back("KELBRANT_LOG", "stderr");
  s.Dir = scene.Dir.Path;
  s.StderrFd = screen.Slave;
  const long long start = NowMs();
  Outcome o = RunKelbrant(s, 10000);
  ASSERT_FALSE(o.TimedOut) << "a log line waited for a terminal that nobody reads";
  EXPECT_EQ(o.Code, 0);
  EXPECT_LT(NowMs() - start, 5000);
  EXPECT_EQ(static_cast<std::uint8_t>(RecordAfter(scene)[OffSecLevel]), 15) << "the record is written";
  EXPECT_EQ(fcntl(screen.Slave, F_GETFL) & O_NONBLOCK, 0) << "the host's flags were not put back";
}

}  // namespace
