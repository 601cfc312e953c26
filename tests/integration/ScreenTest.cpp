// What the display looks like at either end: the local screen on a real
// pseudo-terminal whose master end the test holds (what of the display it
// shows, and in which character set), and the code page as UTF-8 on a
// caller's line, on socket pairs and pipes.

#include "tests/integration/Harness.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string Banner = "\x1b[1;37;40m\r\n\x1b[1;37;40mKelbrant for RA - Ver: 1.20\r\n";
const std::string Config = "20 10 30 15\r\n";

// A terminal for the screen, raw at the test's end so that what the program
// wrote arrives as it was written.
Pty OpenScreen() {
  Pty p = OpenPty();
  termios raw{};
  tcgetattr(p.Slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(p.Slave, TCSANOW, &raw);
  return p;
}

// What a descriptor holds now; the program has ended, so nothing more comes.
std::string Drain(int fd) {
  std::string got;
  ReadFdFor(fd, got, 50);
  return got;
}

// Runs the program with exactly these locale variables (the test's own are
// removed), the screen on the terminal and the given caller's line.
Outcome RunWithScreen(const Scene& scene, const Pty& screen, const std::string& line,
                      const std::vector<std::pair<std::string, std::string>>& locale, std::vector<int> keep = {}) {
  SpawnSetup s;
  s.Program = "/usr/bin/env";
  s.Args = {"env"};
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "KELBRANT_SCREEN"}) {
    s.Args.push_back("-u");
    s.Args.push_back(name);
  }
  for (const auto& [name, value] : locale) s.Args.push_back(name + "=" + value);
  s.Args.insert(s.Args.end(), {KelbrantBinary(), "1", scene.Files});
  s.Env = {{"FOSSIL_COM1", line}};
  s.Dir = scene.Dir.Path;
  s.StdoutFd = screen.Slave;
  s.KeepFds = std::move(keep);
  return RunKelbrant(s);
}

struct LocaleCase {
  const char* What;
  std::vector<std::pair<std::string, std::string>> Locale;
  bool Utf8;
};

}  // namespace

// Operators' terminals are UTF-8 also where no locale was set; only a locale
// that names another character set, or the setting, gives the bytes as they
// are. The variables count in the C library's order.
TEST(LocalScreen, ShowsTheCodePageAsUtf8UnlessTheLocaleNamesAnotherCharacterSet) {
  const LocaleCase cases[] = {
      {"no locale set", {}, true},
      {"LANG=C", {{"LANG", "C"}}, true},
      {"LANG=POSIX", {{"LANG", "POSIX"}}, true},
      {"LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}, true},
      {"LANG=en_US.UTF-8, not installed", {{"LANG", "en_US.UTF-8"}}, true},
      {"LANG=en_US.ISO-8859-1", {{"LANG", "en_US.ISO-8859-1"}}, false},
      {"LC_CTYPE before LANG", {{"LC_CTYPE", "en_US.ISO-8859-1"}, {"LANG", "C.UTF-8"}}, false},
      {"LC_ALL before LC_CTYPE", {{"LC_ALL", "C"}, {"LC_CTYPE", "en_US.ISO-8859-1"}}, true},
      {"LC_ALL before LANG", {{"LC_ALL", "en_US.ISO-8859-1"}, {"LANG", "C.UTF-8"}}, false},
      {"an empty LC_ALL does not count", {{"LC_ALL", ""}, {"LANG", "en_US.ISO-8859-1"}}, false},
      {"KELBRANT_SCREEN=cp437", {{"KELBRANT_SCREEN", "cp437"}, {"LANG", "C.UTF-8"}}, false},
      {"KELBRANT_SCREEN=utf8", {{"KELBRANT_SCREEN", "utf8"}, {"LC_ALL", "en_US.ISO-8859-1"}}, true},
  };
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(c.What);
    Scene scene = MakeScene({}, Config, {{"RatioBad.ans", "\xdb\xb0\xfe A\x1a"}});
    Pty screen = OpenScreen();
    Outcome o = RunWithScreen(scene, screen, "none", c.Locale);
    EXPECT_EQ(o.Code, 0) << o.Stderr;
    EXPECT_EQ(Drain(screen.Master), Banner + (c.Utf8 ? "\u2588\u2591\u25a0 A" : "\xdb\xb0\xfe A"));
  }
}

// A caller's name is the caller's to choose. The caller's own terminal gets
// it as it is; the operator's screen does not get a title or a clipboard
// write out of it. The screen's clear also homes its cursor, as the DOS
// console's does.
TEST(LocalScreen, DropsTheEscapesOfACallersNameThatTheCallerStillGets) {
  const std::string name = "\x1b]0;pwned\x07\x1b]52;c;aGk=\x1b\\SAM";
  Scene scene = MakeScene({.Name = name}, Config,
                          {{"RatioBad.ans",
                            "\x1b[2JHi \x06"
                            "A!\r\n\x1a"}});
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Pty screen = OpenScreen();
  Outcome o = RunWithScreen(scene, screen, "socket:" + std::to_string(pair[1]), {{"LANG", "C.UTF-8"}}, {pair[1]});
  close(pair[1]);
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(o.Code, 0) << o.Stderr;
  EXPECT_EQ(Drain(pair[0]), Banner + "\x1b[2JHi " + name + "!\r\n");
  EXPECT_EQ(Drain(screen.Master), Banner + "\x1b[2J\x1b[HHi SAM!\r\n");
  close(pair[0]);
}

// The 8-bit forms of the control sequence, the title and the string end in
// a caller's name: the caller gets them, a screen that shows the code page's
// bytes gets letters unless the setting says it draws them, and the log
// writes them out.
TEST(LocalScreen, TheEightBitControlsOfACallersNameReachNoScreenThatWouldTakeThem) {
  const std::string name =
      "Fix\x9b"
      "2J\x9d"
      "0;pwn\x07\x9cTester";
  const struct {
    const char* Screen;
    std::string Shown;
  } cases[] = {
      {"cp437", "Hi Fixc2JY0;pwn\x07LTester!\r\n"},
      {"cp437-c1", "Hi " + name + "!\r\n"},
      {"utf8",
       "Hi Fix\u00a2"
       "2J\u00a5"
       "0;pwn\x07\u00a3Tester!\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Screen);
    Scene scene = MakeScene({.Name = name}, Config,
                            {{"RatioBad.ans",
                              "Hi \x06"
                              "A!\r\n\x1a"}});
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Pty screen = OpenScreen();
    const std::string log = scene.Dir.Path + "/log";
    Outcome o = RunWithScreen(scene, screen, "socket:" + std::to_string(pair[1]),
                              {{"KELBRANT_SCREEN", c.Screen}, {"KELBRANT_LOG", log}}, {pair[1]});
    close(pair[1]);
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(o.Code, 0) << o.Stderr;
    EXPECT_EQ(Drain(pair[0]), Banner + "Hi " + name + "!\r\n");
    EXPECT_EQ(Drain(screen.Master), Banner + c.Shown);
    EXPECT_NE(ReadFile(log).find("caller \"Fix\\x9B2J\\x9D0;pwn\\x07\\x9CTester\""), std::string::npos)
        << ReadFile(log);
    close(pair[0]);
  }
}

// A file or a pipe is a record of the display: every byte as it was sent,
// unless the setting says that it is a console after all.
TEST(LocalScreen, APipeGetsEveryByteAsItIsUnlessTheSettingMakesItAConsole) {
  const std::string body =
      "\x1b]0;t\x07\x1b[2J\xdb\x1b"
      "c";
  const struct {
    const char* Screen;
    std::string Shown;
  } cases[] = {
      {nullptr, body},
      {"cp437", "\x1b[2J\x1b[H\xdb"},
      {"utf8", "\x1b[2J\x1b[H\u2588"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Screen != nullptr ? c.Screen : "KELBRANT_SCREEN unset");
    Scene scene = MakeScene({}, Config, {{"RatioBad.ans", body + "\x1a"}});
    SpawnSetup s;
    s.Args = {"1", scene.Files};
    s.Env = {{"FOSSIL_COM1", "none"}, {"LANG", "C.UTF-8"}};
    if (c.Screen != nullptr) s.Env.emplace_back("KELBRANT_SCREEN", c.Screen);
    s.Dir = scene.Dir.Path;
    Outcome o = RunKelbrant(s);
    EXPECT_EQ(o.Code, 0);
    EXPECT_EQ(o.Stdout, Banner + c.Shown);
  }
}

// ---------------------------------------------------------------------------

namespace {

// The caller's line as the host hands it over, with the caller's end.
struct HandedLine {
  const char* What;
  std::string Setting;  // FOSSIL_COM1 without the descriptor
  bool Pipes;           // stdio on pipes, else a socket pair
};

EnvList CharsetEnv(const std::string& line, const std::string& charset) {
  EnvList env = LineEnv(line);
  env.emplace_back("FOSSIL_COM1_CHARSET", charset);
  return env;
}

// Runs one display to its end over the line; what the caller got.
std::string RunOver(const HandedLine& line, const std::string& charset, const Scene& scene, Outcome& o) {
  SpawnSetup s;
  s.Args = {"1", scene.Files};
  s.Dir = scene.Dir.Path;
  int caller = -1, door = -1, in[2] = {-1, -1};
  if (line.Pipes) {
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) ADD_FAILURE() << std::strerror(errno);
    s.StdinFd = in[0];
    s.StdoutFd = door = out[1];
    caller = out[0];
    s.Env = CharsetEnv(line.Setting, charset);
  } else {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) ADD_FAILURE() << std::strerror(errno);
    caller = pair[0];
    door = pair[1];
    s.KeepFds = {door};
    s.Env = CharsetEnv(line.Setting + std::to_string(door), charset);
  }
  o = RunKelbrant(s);
  close(door);
  if (in[0] >= 0) close(in[0]);
  if (in[1] >= 0) close(in[1]);
  fcntl(caller, F_SETFL, O_NONBLOCK);
  std::string got = Drain(caller);
  close(caller);
  return got;
}

// True when the bytes are whole UTF-8 characters of at most three bytes.
bool WholeUtf8(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

}  // namespace

// A host that hands over a raw socket or pipes to a caller on a UTF-8
// terminal: the display, the caller's name in it included, arrives as
// UTF-8, a 255 too, which then needs no doubling on a telnet connection.
// The screen, a pipe here, still gets the bytes as they are.
TEST(Utf8Line, TheCallerGetsTheCodePageAsUtf8AndTheScreenTheBytes) {
  const HandedLine lines[] = {
      {"socket", "socket:", false}, {"telnet", "telnet:", false}, {"stdio on pipes", "stdio", true}};
  const std::string display =
      "\xdb\xb0 \xff|\x06"
      "A|\r\n\x1a";
  const struct {
    const char* Charset;
    std::string Caller;  // after the banner
    std::string Telnet;  // the same on a telnet connection
  } forms[] = {
      {"utf8", "\u2588\u2591 \u00a0|J\u00dcRGEN|\r\n", "\u2588\u2591 \u00a0|J\u00dcRGEN|\r\n"},
      {"cp437", "\xdb\xb0 \xff|J\x9aRGEN|\r\n", "\xdb\xb0 \xff\xff|J\x9aRGEN|\r\n"},
      {"", "\xdb\xb0 \xff|J\x9aRGEN|\r\n", "\xdb\xb0 \xff\xff|J\x9aRGEN|\r\n"},
  };
  for (const HandedLine& line : lines) {
    for (const auto& form : forms) {
      SCOPED_TRACE(std::string(line.What) + ", FOSSIL_COM1_CHARSET=" + form.Charset);
      Scene scene = MakeScene({.Name = "J\x9aRGEN"}, Config, {{"RatioBad.ans", display}});
      Outcome o;
      std::string caller = RunOver(line, form.Charset, scene, o);
      EXPECT_EQ(o.Code, 0) << o.Stderr;
      EXPECT_EQ(caller, Banner + (line.Setting == "telnet:" ? form.Telnet : form.Caller));
      if (!line.Pipes) {
        EXPECT_EQ(o.Stdout, Banner + "\xdb\xb0 \xff|J\x9aRGEN|\r\n");
      }
    }
  }
}

TEST(Utf8Line, AnUnknownCharacterSetFailsTheDriverAndLeavesTheRecord) {
  for (const char* charset : {"latin1", "utf", "yes"}) {
    SCOPED_TRACE(charset);
    Scene scene = MakeScene({}, Config, {{"RatioBad.ans", "x\x1a"}});
    SpawnSetup s;
    s.Args = {"1", scene.Files};
    s.Dir = scene.Dir.Path;
    s.Env = CharsetEnv("none", charset);
    Outcome o = RunKelbrant(s);
    EXPECT_EQ(o.Code, 1);
    EXPECT_EQ(o.Stdout, "Unable to initialize the FOSSIL driver! Program ABORT!\n");
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") == scene.Record);
  }
}

// A stop key works as on any line, and the purge that follows it drops what
// has not gone but never cuts a character: the caller's terminal is left
// with whole characters. The socket's buffers are small, so that the
// driver's writes end anywhere.
TEST(Utf8Line, AStopKeyStopsTheDisplayAndThePurgeCutsNoCharacter) {
  std::string body;
  while (body.size() < (1u << 20)) body += "\xdb\xb2\xb1\xb0\xdb\xfe\xc4\xcd\xba\xc9 row\r\n";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round moves the characters by a byte against the writes.
    Scene scene = MakeScene(
        {}, Config, {{"RatioBad.ans", "\x03" + std::string(static_cast<std::size_t>(round), '-') + body + "\x1a"}});
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int size = 4096;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    SpawnSetup s;
    s.Args = {"1", scene.Files};
    s.Dir = scene.Dir.Path;
    s.KeepFds = {pair[1]};
    s.Env = CharsetEnv("socket:" + std::to_string(pair[1]), "utf8");
    Child c = Spawn(s);
    close(pair[1]);
    std::string got;
    bool typed = false;
    for (int spins = 0; spins < 2000; ++spins) {
      if (!typed && got.size() >= 65536) {
        ASSERT_TRUE(WriteFdAll(pair[0], "S"));
        typed = true;
      }
      pollfd fd = {pair[0], POLLIN, 0};
      if (poll(&fd, 1, 10) > 0) {
        char buf[1500];  // a slow reader: the writes fill the socket
        ssize_t n = read(pair[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      DrainNow(c);
    }
    Outcome o = Finish(c, 5000);
    close(pair[0]);
    EXPECT_TRUE(typed);
    EXPECT_EQ(o.Code, 0);
    EXPECT_LT(got.size(), 3 * body.size() / 2) << "the stop key did not stop the display";
    EXPECT_TRUE(WholeUtf8(got)) << "ends in " << ::testing::PrintToString(got.substr(got.size() - 8));
  }
}

// A screen that takes nothing (standard output is a pipe that nobody reads)
// may hold the run while the caller is on; once the caller is gone it gets a
// second more and is given up, and the record is written long before the
// host's SIGTERM.
TEST(ScreenAfterHangUp, AScreenThatTakesNothingIsGivenUpASecondAfterTheCallerHasGone) {
  enum class Gone { CallerCloses, HostSignals };
  const struct {
    const char* Claim;
    Gone How;
  } cases[] = {{"the caller's connection closes", Gone::CallerCloses}, {"the host sends SIGHUP", Gone::HostSignals}};
  std::string body;
  while (body.size() < 400000) body += "a line of the display for a screen that reads nothing\r\n";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Claim);
    Scene scene = MakeScene({}, Config, {{"RatioBad.ans", body + "\x01" + "end\x1a"}});
    int pair[2], screen[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(pipe2(screen, O_CLOEXEC), 0);
    SpawnSetup s;
    s.Args = {"1", scene.Files};
    s.Dir = scene.Dir.Path;
    s.KeepFds = {pair[1]};
    s.StdoutFd = screen[1];
    s.Env = LineEnv("socket:" + std::to_string(pair[1]));
    Child c = Spawn(s);
    close(pair[1]);
    close(screen[1]);
    // The caller reads along until the screen holds the run.
    std::string got;
    ReadFdFor(pair[0], got, 500);
    ASSERT_FALSE(Exited(c.Pid)) << "the screen did not fill";
    ASSERT_LT(got.size(), Banner.size() + body.size()) << "the screen did not hold the run";
    if (k.How == Gone::CallerCloses)
      close(pair[0]);
    else
      kill(c.Pid, SIGHUP);
    const long long gone = NowMs();
    Outcome o = Finish(c, 5000);
    const long long took = NowMs() - gone;
    EXPECT_FALSE(o.TimedOut);
    EXPECT_TRUE(o.Exited) << "signal " << o.Signal;
    EXPECT_EQ(o.Code, 0);
    EXPECT_GE(took, 900) << "the screen got its second";
    EXPECT_LT(took, 2000) << "the screen held the run after the caller had gone";
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") == MakeRecord({.SecLevel = 15}));
    if (k.How == Gone::HostSignals) close(pair[0]);
    close(screen[0]);
  }
}
