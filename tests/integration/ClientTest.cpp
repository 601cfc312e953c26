// A real caller: Debian's telnet client in a detached tmux session of 80 by
// 25 cells connects to a host that listens on loopback. The host hands the
// accepted connection, raw telnet and all, to the program, twice in a row as
// a host runs two doors for one caller, and the screen that the client
// rendered is read back with tmux capture-pane.

#include "tests/integration/Harness.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// The full path of a program on PATH, or "".
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    struct stat st {};
    if (end > start && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

// The sample files that come with the program: the folder beside the art
// folder's parent, that is <source>/examples for <source>/../shared/art.
std::string ExamplesDir(const std::string& art) {
  const std::string tail = "../shared/art";
  if (art.size() < tail.size() || art.compare(art.size() - tail.size(), tail.size(), tail) != 0) return "";
  std::string dir = art.substr(0, art.size() - tail.size()) + "examples";
  struct stat st {};
  return stat((dir + "/KELBRANT.CFG").c_str(), &st) == 0 ? dir : "";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// What a terminal shows for art made of printable ASCII, CR LF line ends,
// colour changes and cursor moves to the right, from a fresh line on; one
// string for each line, without its trailing blanks. Anything else the art
// holds is reported, since the rendering would then need a real terminal.
std::vector<std::string> RenderSimpleArt(const std::string& art, std::string& unsupported) {
  std::vector<std::string> lines(1);
  std::size_t col = 0;
  for (std::size_t i = 0; i < art.size(); ++i) {
    const auto b = static_cast<unsigned char>(art[i]);
    if (b == 0x1a) break;
    if (b == '\r' && i + 1 < art.size() && art[i + 1] == '\n') {
      lines.emplace_back();
      col = 0;
      ++i;
    } else if (b == 0x1b && i + 1 < art.size() && art[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < art.size() && ((art[end] >= '0' && art[end] <= '9') || art[end] == ';')) ++end;
      if (end == art.size()) break;
      const std::string params = art.substr(i + 2, end - i - 2);
      if (art[end] == 'C') {
        col += params.empty() ? 1 : static_cast<std::size_t>(std::atoi(params.c_str()));
      } else if (art[end] != 'm') {
        unsupported = "the sequence ESC [" + params + art[end];
        return {};
      }
      i = end;
    } else if (b >= 0x20 && b < 0x7f) {
      std::string& line = lines.back();
      if (line.size() < col) line.resize(col, ' ');
      line += static_cast<char>(b);
      ++col;
    } else {
      unsupported = "the byte " + std::to_string(b);
      return {};
    }
  }
  for (std::string& line : lines)
    while (!line.empty() && line.back() == ' ') line.pop_back();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

struct Terminal {
  std::string Tmux;
  std::string Socket;
  std::string Home;
};

Outcome RunTmux(const Terminal& t, std::vector<std::string> args, int timeoutMs = 5000) {
  SpawnSetup s;
  s.Program = t.Tmux;
  s.Args = {"tmux", "-f", "/dev/null", "-S", t.Socket};
  s.Args.insert(s.Args.end(), args.begin(), args.end());
  s.Env = {{"TMUX", ""}, {"HOME", t.Home}, {"LC_ALL", "C"}, {"TERM", "xterm"}};
  return RunKelbrant(s, timeoutMs);
}

std::vector<std::string> Screen(const Terminal& t) {
  return Lines(RunTmux(t, {"capture-pane", "-p", "-t", "door"}).Stdout);
}

// Captures the screen until it shows the text, for at most timeoutMs.
std::vector<std::string> ScreenWith(const Terminal& t, const std::string& text, int timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  for (;;) {
    std::vector<std::string> screen = Screen(t);
    for (const std::string& line : screen)
      if (line.find(text) != std::string::npos) return screen;
    if (NowMs() >= deadline) return screen;
    usleep(100000);
  }
}

std::string ShowScreen(const std::vector<std::string>& screen) {
  std::string out = "the screen:\n";
  for (std::size_t row = 0; row < screen.size(); ++row) out += std::to_string(row) + "|" + screen[row] + "\n";
  return out;
}

// Row of the first line that is exactly the text, or -1.
int RowOf(const std::vector<std::string>& screen, const std::string& text) {
  for (std::size_t row = 0; row < screen.size(); ++row)
    if (screen[row] == text) return static_cast<int>(row);
  return -1;
}

// The two doors, one after the other, on the connection that the host holds.
void PlayBothDoors(const Terminal& term, int connection, const std::string& art,
                   const std::vector<std::string>& artLines, const std::string& examples) {
  {
    SCOPED_TRACE("real ANSI art as the bad file");
    Scene scene = MakeScene({}, "20 10 30 15\r\n", {{"RatioBad.ans", art}});
    SpawnSetup s;
    s.Args = {"1", scene.Files};
    s.Env = LineEnv("telnet:" + std::to_string(connection));
    s.Dir = scene.Dir.Path;
    s.KeepFds = {connection};
    Outcome o = RunKelbrant(s, 10000);
    EXPECT_FALSE(o.TimedOut);
    EXPECT_EQ(o.Code, 0) << o.Stdout;
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") == MakeRecord({.SecLevel = 15}));
    if (o.Code != 0) return;

    const std::vector<std::string> screen = ScreenWith(term, artLines.back(), 5000);
    // The client's own lines come first; the banner's blank line and the
    // banner follow them, and the art starts on the next line at column 0.
    const int banner = RowOf(screen, "Kelbrant for RA - Ver: 1.20");
    ASSERT_GE(banner, 1) << ShowScreen(screen);
    EXPECT_EQ(screen[static_cast<std::size_t>(banner - 1)], "") << ShowScreen(screen);
    EXPECT_EQ(RowOf(screen, "Connected to 127.0.0.1."), banner - 3) << ShowScreen(screen);
    ASSERT_LE(static_cast<std::size_t>(banner) + 1 + artLines.size(), screen.size()) << ShowScreen(screen);
    for (std::size_t i = 0; i < artLines.size(); ++i)
      EXPECT_EQ(screen[static_cast<std::size_t>(banner) + 1 + i], artLines[i]) << "art line " << i << "\n"
                                                                               << ShowScreen(screen);
  }
  {
    SCOPED_TRACE("the sample files: a cleared screen, the caller's figures, a key wait");
    Scene scene = MakeScene({}, "", {});
    SpawnSetup s;
    s.Args = {"1", examples};
    s.Env = LineEnv("telnet:" + std::to_string(connection));
    s.Dir = scene.Dir.Path;
    s.KeepFds = {connection};
    Child c = Spawn(s);
    std::vector<std::string> screen = ScreenWith(term, "Press any key to continue...", 15000);
    EXPECT_EQ(RunTmux(term, {"send-keys", "-t", "door", "x"}).Code, 0);
    Outcome o = Finish(c, 5000);
    EXPECT_FALSE(o.TimedOut) << "the key did not end the wait";
    EXPECT_EQ(o.Code, 0);
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") == MakeRecord({.SecLevel = 15}));

    screen = Screen(term);
    ASSERT_EQ(screen.size(), 25u) << ShowScreen(screen);
    EXPECT_EQ(RowOf(screen, "Kelbrant for RA - Ver: 1.20"), -1) << "the screen was not cleared\n" << ShowScreen(screen);
    EXPECT_NE(screen[7].find("Hello, SAM CALLER."), std::string::npos) << ShowScreen(screen);
    EXPECT_NE(screen[9].find("Calls so far ........ 25"), std::string::npos) << ShowScreen(screen);
    EXPECT_NE(screen[22].find("Press any key to continue..."), std::string::npos) << ShowScreen(screen);
  }
}

TEST(RealClient, TelnetInTmuxShowsTheBannerAndTheArtWhereTheyBelong) {
  const std::string tmux = FindProgram("tmux");
  const std::string telnet = FindProgram("telnet");
  if (tmux.empty() || telnet.empty()) GTEST_SKIP() << "needs the Debian packages tmux and telnet";
  const std::string artDir = ArtDir();
  if (artDir.empty()) GTEST_SKIP() << "no art folder";
  const std::string art = ReadFile(artDir + "/nua.ans");
  if (art.empty()) GTEST_SKIP() << "no nua.ans in the art folder";
  const std::string examples = ExamplesDir(artDir);
  ASSERT_FALSE(examples.empty()) << "no sample files beside " << artDir;
  std::string unsupported;
  const std::vector<std::string> artLines = RenderSimpleArt(art, unsupported);
  ASSERT_TRUE(unsupported.empty()) << "nua.ans holds " << unsupported;
  ASSERT_FALSE(artLines.empty());

  std::uint16_t port = 0;
  int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0);
  TempDir home = MakeTempDir();
  const Terminal term = {tmux, home.Path + "/tmux.sock", home.Path};
  Outcome started = RunTmux(
      term, {"new-session", "-d", "-s", "door", "-x", "80", "-y", "25", telnet + " 127.0.0.1 " + std::to_string(port)});
  EXPECT_EQ(started.Code, 0) << started.Stderr;
  int connection = started.Code == 0 ? AcceptWithin(listener, 5000) : -1;
  close(listener);
  EXPECT_GE(connection, 0) << "the client did not connect";
  if (connection >= 0) {
    // The host's own negotiation before it starts a door: it will echo, and
    // no go-ahead, so the client sends each key as it is typed.
    EXPECT_TRUE(WriteFdAll(connection, "\xff\xfb\x01\xff\xfb\x03"));
    ScreenWith(term, "Escape character is", 3000);
    PlayBothDoors(term, connection, art, artLines, examples);
    close(connection);
  }
  RunTmux(term, {"kill-server"});
}

}  // namespace
