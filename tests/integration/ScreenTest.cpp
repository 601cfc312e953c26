// The local screen on a real pseudo-terminal whose master end the test
// holds: what of the display it shows, and in which character set.

#include "tests/integration/Harness.h"

#include <fcntl.h>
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
struct Terminal {
  int Master = -1;
  int Slave = -1;
  Terminal() {
    Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) {
      ADD_FAILURE() << "posix_openpt: " << std::strerror(errno);
      return;
    }
    Slave = open(ptsname(Master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Slave < 0) {
      ADD_FAILURE() << "open the slave: " << std::strerror(errno);
      return;
    }
    termios raw{};
    tcgetattr(Slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(Slave, TCSANOW, &raw);
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
  }
  ~Terminal() {
    if (Master >= 0) close(Master);
    if (Slave >= 0) close(Slave);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
};

// What a descriptor holds now; the program has ended, so nothing more comes.
std::string Drain(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return got;
  }
}

// Runs the program with exactly these locale variables (the test's own are
// removed), the screen on the terminal and the given caller's line.
Outcome RunWithScreen(const Scene& scene, const Terminal& screen, const std::string& line,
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
    Terminal screen;
    Outcome o = RunWithScreen(scene, screen, "none", c.Locale);
    EXPECT_EQ(o.Code, 0) << o.Stderr;
    EXPECT_EQ(Drain(screen.Master), Banner + (c.Utf8 ? "\u2588\u2591\u25a0 A" : "\xdb\xb0\xfe A"));
    RemoveTempDir(scene.Dir);
  }
}

// A caller's name is the caller's to choose. The caller's own terminal gets
// it as it is; the operator's screen does not get a title or a clipboard
// write out of it. The screen's clear also homes its cursor, as the DOS
// console's does.
TEST(LocalScreen, DropsTheEscapesOfACallersNameThatTheCallerStillGets) {
  const std::string name = "\x1b]0;pwned\x07\x1b]52;c;aGk=\x1b\\SAM";
  Scene scene = MakeScene({.Name = name}, Config, {{"RatioBad.ans", "\x1b[2JHi \x06" "A!\r\n\x1a"}});
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Terminal screen;
  Outcome o = RunWithScreen(scene, screen, "socket:" + std::to_string(pair[1]), {{"LANG", "C.UTF-8"}}, {pair[1]});
  close(pair[1]);
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(o.Code, 0) << o.Stderr;
  EXPECT_EQ(Drain(pair[0]), Banner + "\x1b[2JHi " + name + "!\r\n");
  EXPECT_EQ(Drain(screen.Master), Banner + "\x1b[2J\x1b[HHi SAM!\r\n");
  close(pair[0]);
  RemoveTempDir(scene.Dir);
}

// A file or a pipe is a record of the display: every byte as it was sent.
TEST(LocalScreen, APipeGetsEveryByteAsItIs) {
  const std::string body = "\x1b]0;t\x07\x1b[2J\xdb\x1b" "c";
  Scene scene = MakeScene({}, Config, {{"RatioBad.ans", body + "\x1a"}});
  SpawnSetup s;
  s.Args = {"1", scene.Files};
  s.Env = {{"FOSSIL_COM1", "none"}, {"LANG", "C.UTF-8"}};
  s.Dir = scene.Dir.Path;
  Outcome o = RunKelbrant(s);
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(o.Stdout, Banner + body);
  RemoveTempDir(scene.Dir);
}
