// The caller's line as callers and operators live it: lines that are also
// the standard descriptors, connections that the program made itself and
// must end cleanly, keys seen when they are typed, the keyboard's own keys,
// and callers who stop reading.

#include "tests/integration/Lines.h"

#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The caller's line is standard input and output at once, as an inetd-style
// host hands it over, and the setting names it by its number or as stdio.
TEST(StandardLine, ALineThatIsStandardOutputNeverGetsAConsoleLineAndAHangUpEndsNormally) {
  struct Case {
    const char* Setting;
  };
  const Case cases[] = {{"telnet:0"}, {"telnet:1"}, {"socket:0"}, {"socket:1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Setting);
    Scene scene = MakeScene({}, Config,
                            {{"RatioBad.ans",
                              "before\x01"
                              "after\x1a"}});
    SocketPair sp = MakeSocketPair();
    SpawnSetup s = LineRun(scene, c.Setting);
    s.StdinFd = s.StdoutFd = sp.Door;
    Live l = Start(s, sp.Caller);
    close(sp.Door);
    ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, "before"); }));
    usleep(50000);
    HangUp(l, sp.Caller);
    Outcome o = Conclude(l, 5000);
    EXPECT_TRUE(o.Exited);
    EXPECT_EQ(o.Code, 0);
    EXPECT_EQ(l.Caller, Banner + "before") << "no console line reaches the caller";
    EXPECT_EQ(o.Stderr, CarrierLines) << "the operator reads them on standard error";
    EXPECT_TRUE(RecordAfter(scene) == BadRecord);
  }
}

// /dev/tty names the terminal that controls us; when that terminal is
// standard output too, it is the caller's line and nothing else.
TEST(StandardLine, DevTtyAsTheLineOfItsOwnTerminalGetsEachByteOnceAndItsSettingsBack) {
  Scene scene = MakeScene({}, Config,
                          {{"RatioBad.ans",
                            "before\x01"
                            "after\r\n\x1a"}});
  Pty pty = OpenPty();
  const termios before = SettingsOf(pty.Slave);
  SpawnSetup s = LineRun(scene, "/dev/tty");
  s.StdoutFd = pty.Slave;
  s.NewSession = true;
  s.ControllingTty = pty.Slave;
  Live l = Start(s, pty.Master);
  ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, "before"); }));
  usleep(50000);
  TypeKey(pty.Master, '\r');
  Outcome o = Conclude(l, 5000);
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(l.Caller, Banner +
                          "before"
                          "after\r\n");
  EXPECT_EQ(o.Stderr, "");
  EXPECT_TRUE(RecordAfter(scene) == BadRecord);
  ExpectSettingsBack(before, pty.Slave);
  ClosePty(pty);
}

// A host that listens for the door: the caller has typed more than the
// program ever reads, and still gets every byte and a clean end of the
// connection, not a reset.
TEST(OwnConnection, UnreadInputAtTheEndDoesNotResetTheConnection) {
  const std::string body = LargeBody(65536);
  Scene scene = MakeScene({}, Config, {{"RatioBad.ans", body + "\x1a"}});
  std::uint16_t port = 0;
  int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0) << std::strerror(errno);
  SpawnSetup s = LineRun(scene, "tcp:127.0.0.1:" + std::to_string(port));
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  s.StdoutFd = null;
  Child c = Spawn(s);
  int conn = AcceptWithin(listener, 5000);
  ASSERT_GE(conn, 0);
  std::string got;
  EXPECT_TRUE(ReadFdUntil(conn, got, Banner, 5000));
  // More than the driver's own input buffer holds: the rest stays unread.
  EXPECT_TRUE(WriteFdAll(conn, std::string(32768, 'x')));
  EXPECT_TRUE(ReadFdUntil(conn, got, Banner + body, 5000)) << got.size();
  char more[16];
  ssize_t n = -1;
  for (int tries = 0; tries < 300; ++tries) {
    n = recv(conn, more, sizeof more, MSG_DONTWAIT);
    if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) break;
    usleep(10000);
  }
  EXPECT_EQ(n, 0) << (n < 0 ? std::strerror(errno) : "more bytes") << ": the end is a clean close";
  close(conn);
  Outcome o = Finish(c, 5000);
  EXPECT_EQ(o.Code, 0);
  EXPECT_TRUE(got == Banner + body) << got.size();
  EXPECT_TRUE(RecordAfter(scene) == BadRecord);
  close(listener);
  close(null);
}

// A configuration that takes a while to read: the level's line comes after
// many comment lines, so that keys typed once the banner is there arrive
// while the program still reads.
std::string SlowConfig() {
  std::string config;
  const std::string comment = "; a comment line of the configuration, long enough to count\r\n";
  config.reserve(comment.size() * 300000 + 32);
  for (int i = 0; i < 300000; ++i) config += comment;
  return config + Config;
}

enum class Kind { Pty, SocketPair, Tcp, None };

const char* KindName(Kind k) {
  return k == Kind::Pty ? "pty" : k == Kind::SocketPair ? "socket pair" : k == Kind::Tcp ? "loopback TCP" : "none";
}

void PrintTo(Kind k, std::ostream* os) {
  *os << KindName(k);
}

// The caller's end of a line of the given kind, and the setting that names
// the program's end.
struct CallerEnd {
  int Peer = -1;
  std::string Setting;
  std::vector<int> Keep;
  Pty Terminal;
  int Door = -1;
};

CallerEnd MakeCallerEnd(Kind kind) {
  CallerEnd e;
  if (kind == Kind::Pty) {
    e.Terminal = OpenPty();
    e.Peer = e.Terminal.Master;
    e.Setting = e.Terminal.Path;
  } else if (kind == Kind::SocketPair) {
    SocketPair sp = MakeSocketPair();
    e.Peer = sp.Caller;
    e.Door = sp.Door;
  } else if (kind == Kind::Tcp) {
    std::uint16_t port = 0;
    int listener = ListenLoopback(port);
    e.Peer = ConnectLoopback(port);
    e.Door = AcceptWithin(listener, 2000);
    close(listener);
    if (e.Peer >= 0) fcntl(e.Peer, F_SETFL, fcntl(e.Peer, F_GETFL) | O_NONBLOCK);
  } else {
    e.Setting = "none";
  }
  if (e.Door >= 0) {
    e.Setting = "socket:" + std::to_string(e.Door);
    e.Keep = {e.Door};
  }
  return e;
}

void CloseCallerEnd(CallerEnd& e) {
  if (e.Door >= 0) close(e.Door);
  e.Door = -1;
}

// The screen, standard output, as the operator has read it so far.
bool Shown(Live& l, const std::string& text) {
  return l.Kid.Out.find(text) != std::string::npos;
}

TEST(KeysWhenTyped, KeysTypedBeforeTheyAreAskedForAreSeenOnEveryLine) {
  enum class Act { CallerTypesS, LocalKey, HangUpThenLocalKey };
  struct Case {
    const char* Claim;
    Kind Line;
    Act What;
    std::string File;
    std::string Screen;  // after the banner
  };
  const std::string shortStop =
      "\x03"
      "ABCDEFGH\x1a";
  const std::string wait =
      "before\x01"
      "after\x1a";
  const Case cases[] = {
      {"S before the stop code stops after the first byte", Kind::Pty, Act::CallerTypesS, shortStop, "A"},
      {"S before the stop code stops after the first byte", Kind::SocketPair, Act::CallerTypesS, shortStop, "A"},
      {"S before the stop code stops after the first byte", Kind::Tcp, Act::CallerTypesS, shortStop, "A"},
      {"a local key in a local logon stops the display", Kind::None, Act::LocalKey, shortStop, "A"},
      {"a local key in a local logon ends the wait, no carrier line", Kind::None, Act::LocalKey, wait,
       "before"
       "after"},
      {"a local key after a hang-up stops the display", Kind::Pty, Act::HangUpThenLocalKey, shortStop, "A"},
      {"a local key after a hang-up stops the display", Kind::SocketPair, Act::HangUpThenLocalKey, shortStop, "A"},
  };
  const std::string config = SlowConfig();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Claim) + " on " + KindName(c.Line));
    // A local logon has no connect rate.
    const RecordFields fields{.Baud = static_cast<std::uint16_t>(c.Line == Kind::None ? 0 : 2400)};
    Scene scene = MakeScene(fields, config, {{"RatioBad.ans", c.File}});
    CallerEnd end = MakeCallerEnd(c.Line);
    SpawnSetup s = LineRun(scene, end.Setting, end.Keep);
    Pty keys;
    if (c.What != Act::CallerTypesS) {
      keys = OpenPty();
      s.StdinFd = keys.Slave;
      s.NewSession = true;
      s.ControllingTty = keys.Slave;
    }
    Live l = Start(s, end.Peer);
    CloseCallerEnd(end);
    ASSERT_TRUE(Pump(l, 5000, [&] { return Shown(l, Banner) && (end.Peer < 0 || Received(l, Banner)); }))
        << "the banner is shown and reaches the caller before the reading ends";
    if (c.What == Act::CallerTypesS) TypeKey(end.Peer, 'S');
    if (c.What == Act::HangUpThenLocalKey) HangUp(l, end.Peer);
    if (c.What != Act::CallerTypesS) {
      if (c.What == Act::HangUpThenLocalKey) usleep(20000);
      TypeKey(keys.Master, 'k');
    }
    const bool stillReading = !Shown(l, Banner + c.Screen.substr(0, 1));
    Outcome o = Conclude(l, 10000);
    EXPECT_TRUE(stillReading) << "the key came too late to tell";
    EXPECT_FALSE(o.TimedOut);
    EXPECT_EQ(o.Code, 0);
    EXPECT_EQ(o.Stdout, Banner + c.Screen);
    EXPECT_EQ(o.Stderr, "");
    if (c.What == Act::CallerTypesS) {
      // The byte before the stop test may have gone before the purge.
      EXPECT_TRUE(l.Caller == Banner || l.Caller == Banner + c.Screen) << l.Caller;
    }
    if (c.What == Act::HangUpThenLocalKey) {
      EXPECT_EQ(l.Caller, Banner);
    }
    EXPECT_TRUE(RecordAfter(scene) == MakeRecord({.Baud = fields.Baud, .SecLevel = 15}));
    if (end.Peer >= 0) close(end.Peer);
    ClosePty(end.Terminal);
    ClosePty(keys);
  }
}

// The operator's own terminal is keyboard and screen: its quit, suspend and
// flow-control keys are keys like any other while the program runs.
TEST(KeyboardKeys, QuitSuspendAndFlowControlKeysStopTheOutputAndTheTerminalComesBack) {
  const std::string body = LargeBody(2u << 20);
  const struct {
    const char* Name;
    char Key;
  } keys[] = {{"Ctrl-\\", '\x1c'}, {"Ctrl-Z", '\x1a'}, {"Ctrl-S", '\x13'}, {"Ctrl-Q", '\x11'}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.Name);
    Scene scene = MakeScene({}, Config, {{"RatioBad.ans", "\x03" + body + "\x1a"}});
    Pty line = OpenPty(), console = OpenPty();
    const termios before = SettingsOf(console.Slave);
    SpawnSetup s = PtyRun(scene, line);
    s.StdinFd = s.StdoutFd = console.Slave;
    s.NewSession = true;
    s.ControllingTty = console.Slave;
    s.Env.emplace_back("LC_ALL", "C");
    Live l = Start(s, line.Master);
    l.ScreenPeer = console.Master;
    ASSERT_TRUE(Pump(l, 5000, [&] { return l.Caller.size() >= 65536; }));
    const std::size_t atKey = l.Caller.size();
    TypeKey(console.Master, k.Key);
    Outcome o = Conclude(l, 10000);
    ReadAvailable(console.Master, l.Screen);
    EXPECT_TRUE(o.Exited) << "signal " << o.Signal;
    EXPECT_EQ(o.Code, 0);
    EXPECT_LT(l.Caller.size() - atKey, 65536u) << "the key stopped the output";
    EXPECT_LT(l.Caller.size(), Banner.size() + body.size());
    EXPECT_TRUE(RecordAfter(scene) == BadRecord);
    ExpectSettingsBack(before, console.Slave);
    ClosePty(line);
    ClosePty(console);
  }
}

// A caller who stops reading: once the line takes nothing for a minute, the
// caller counts as gone, and the run ends as after a hang-up.
class FrozenCaller : public ::testing::TestWithParam<Kind> {};

TEST_P(FrozenCaller, ARunWhoseCallerStopsReadingEndsByItselfWithTheRecordWritten) {
  const std::string body = LargeBody(400000);
  Scene scene = MakeScene({}, Config,
                          {{"RatioBad.ans", body + "\x02"
                                                   "end\x1a"}});
  CallerEnd end = MakeCallerEnd(GetParam());
  if (GetParam() == Kind::Tcp) {
    // The caller's side holds little, as a slow client's does.
    int small = 4096;
    setsockopt(end.Peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  Live l = Start(LineRun(scene, end.Setting, end.Keep), end.Peer);
  CloseCallerEnd(end);
  ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, Banner); }));
  l.PeerOpen = false;  // the caller reads no more
  const long long frozen = NowMs();
  Outcome o = Conclude(l, 75000);
  const long long took = NowMs() - frozen;
  std::printf("%s: the run ended %.1f s after the caller froze\n", KindName(GetParam()),
              static_cast<double>(took) / 1000);
  EXPECT_FALSE(o.TimedOut);
  EXPECT_EQ(o.Code, 0);
  EXPECT_GE(took, 59500) << "given up before a minute without progress";
  EXPECT_LT(took, 70000) << "a minute without progress, and the end is bounded";
  EXPECT_TRUE(o.Stdout == Banner + body + "end") << "the rest is shown locally; " << o.Stdout.size();
  EXPECT_EQ(o.Stderr, "");
  EXPECT_TRUE(RecordAfter(scene) == BadRecord);
  if (end.Peer >= 0) close(end.Peer);
  ClosePty(end.Terminal);
}

// A door stopped again and again for a moment (SIGSTOP for 0.3 s, then
// 0.02 s of running) while its caller has stopped reading: the stops are not
// the caller's minute, however short each one is. After 66 s the door has
// run for about 4 s and still waits for the caller.
TEST(StoppedDoor, ShortStopsOneAfterAnotherAreNotTheCallersMinute) {
  // More than any socket's buffers hold.
  const std::string body = LargeBody(4u << 20);
  Scene scene = MakeScene({}, Config, {{"RatioBad.ans", body + "end\x1a"}});
  CallerEnd end = MakeCallerEnd(Kind::SocketPair);
  SpawnSetup s = LineRun(scene, end.Setting, end.Keep);
  const std::string log = scene.Dir.Path + "/kelbrant.log";
  s.Env.emplace_back("KELBRANT_LOG", log);
  // A process group of its own, from the start: a group that is left
  // without a parent while one of its processes is stopped gets a SIGHUP,
  // whoever ran the test.
  s.NewSession = true;
  Live l = Start(s, end.Peer);
  CloseCallerEnd(end);
  ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, Banner); }));
  l.PeerOpen = false;  // the caller reads no more
  const long long frozen = NowMs();
  while (NowMs() - frozen < 66000 && !Exited(l.Kid.Pid)) {
    kill(l.Kid.Pid, SIGSTOP);
    SleepMs(300);
    kill(l.Kid.Pid, SIGCONT);
    Pump(l, 20, [] { return false; });
  }
  kill(l.Kid.Pid, SIGCONT);
  const long long ran = NowMs() - frozen;
  EXPECT_FALSE(Exited(l.Kid.Pid)) << "given up " << ran << " ms after the caller froze, " << l.Kid.Out.size()
                                  << " bytes shown; " << ReadFile(log);
  HangUp(l, end.Peer);
  Outcome o = Conclude(l, 5000);
  EXPECT_FALSE(o.TimedOut);
  EXPECT_EQ(o.Code, 0);
  EXPECT_NE(DecisionLine(ReadFile(log)).find("outcome carrier lost, written back"), std::string::npos) << ReadFile(log);
  EXPECT_TRUE(RecordAfter(scene) == BadRecord);
}

// A caller whose client has stopped reading (a paused terminal) and who then
// presses a stop key: the key is seen while the output waits for room, so
// the display stops at once instead of when the line is given up on. On
// loopback TCP the caller's kernel takes the whole display: the output never
// waits there.
class StopWhileFrozen : public ::testing::TestWithParam<Kind> {};

TEST_P(StopWhileFrozen, AStopKeyFromACallerWhoStoppedReadingStopsTheOutputAtOnce) {
  const std::string body = LargeBody(400000);
  Scene scene = MakeScene({}, Config, {{"RatioBad.ans", "\x03" + body + "end\x1a"}});
  CallerEnd end = MakeCallerEnd(GetParam());
  Live l = Start(LineRun(scene, end.Setting, end.Keep), end.Peer);
  CloseCallerEnd(end);
  ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, Banner); }));
  l.PeerOpen = false;  // the caller reads no more
  // Long enough for the line to fill and the output to wait for room.
  Pump(l, 1000, [] { return false; });
  ASSERT_FALSE(Exited(l.Kid.Pid)) << "the display did not fill the line";
  TypeKey(end.Peer, 'S');
  const long long typed = NowMs();
  Outcome o = Conclude(l, 20000);
  const long long took = NowMs() - typed;
  EXPECT_FALSE(o.TimedOut);
  EXPECT_EQ(o.Code, 0);
  EXPECT_LT(took, 5000) << "the key is seen while the output waits";
  EXPECT_EQ(o.Stdout.find("end"), std::string::npos) << "the display stopped";
  EXPECT_LT(o.Stdout.size(), Banner.size() + body.size());
  EXPECT_EQ(o.Stderr, "");
  EXPECT_TRUE(RecordAfter(scene) == BadRecord);
  if (end.Peer >= 0) close(end.Peer);
  ClosePty(end.Terminal);
}

INSTANTIATE_TEST_SUITE_P(EveryLine, FrozenCaller, ::testing::Values(Kind::Pty, Kind::SocketPair, Kind::Tcp),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           return std::string(param.param == Kind::Pty          ? "Pty"
                                              : param.param == Kind::SocketPair ? "SocketPair"
                                                                                : "Tcp");
                         });
INSTANTIATE_TEST_SUITE_P(FilledLines, StopWhileFrozen, ::testing::Values(Kind::Pty, Kind::SocketPair),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           return std::string(param.param == Kind::Pty ? "Pty" : "SocketPair");
                         });

}  // namespace
