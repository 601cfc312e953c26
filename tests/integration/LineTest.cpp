// The built program on real caller's lines: pseudo-terminals whose master
// end the test holds (it reads what the caller got, types keys and hangs up
// by closing it), socket pairs, standard input and output, and a second
// pseudo-terminal as the operator's keyboard.

#include "tests/integration/Lines.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

const std::string Large = LargeBody(2u << 20);

// Every byte that is not a control code: line ends of both kinds, the
// upper half of the code page, 0xFF, escape and the other C0 bytes.
std::string AllPlainBytes() {
  std::string s = "CR LF\r\nLF alone\nCR alone\r";
  for (int b = 0; b < 256; ++b)
    if (b != 1 && b != 2 && b != 3 && b != 6 && b != 11 && b != 26) s += static_cast<char>(b);
  s += "\xff\xff\r\n";
  return s;
}

long CpuTicks(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields after the name: state is field 3; utime and stime are 14 and 15.
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < stat.size()) {
    std::size_t end = stat.find(' ', at);
    if (end == std::string::npos) end = stat.size();
    fields.push_back(stat.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 13) return -1;
  return std::atol(fields[11].c_str()) + std::atol(fields[12].c_str());
}

using DisplayFiles = std::vector<std::pair<std::string, std::string>>;
using LineSetup = std::function<SpawnSetup(const Scene&, const Pty&)>;

// One call on a pseudo-terminal line: the scene, the line with its settings
// as they were before the run, and the program started on it, the master
// being the caller's end. setup shapes how the program is started on the
// line. The child is ended, the terminal closed and the folder removed when
// the call goes, however the test ends.
struct PtyCall {
  Scene Set;
  Pty Line;
  termios Before{};
  Live Run;
};

PtyCall CallOnPty(const RecordFields& fields, std::string_view config, const DisplayFiles& files,
                  const LineSetup& setup = PtyRun) {
  PtyCall call;
  call.Set = MakeScene(fields, config, files);
  call.Line = OpenPty();
  call.Before = SettingsOf(call.Line.Slave);
  call.Run = Start(setup(call.Set, call.Line), call.Line.Master);
  return call;
}

// ---------------------------------------------------------------------------

TEST(PtyLine, BannerAndDisplayBytesReachTheCallerAndTheScreenUntranslated) {
  struct Case {
    const char* Claim;
    std::uint8_t Attribute;
    const char* File;
    std::string Banner;
  };
  const Case cases[] = {
      {"an ANSI caller gets each banner text after the colour prefix", 8, "RatioBad.ans", Banner},
      {"a plain caller gets the banner without colours", 0xF7, "RatioBad.ASC", PlainBanner},
  };
  const std::string body = AllPlainBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Claim);
    PtyCall call = CallOnPty({.Attribute = c.Attribute}, Config,
                             {{c.File, body + "\x1a"
                                              "after the end"}});
    Live& l = call.Run;
    Outcome o = Conclude(l, 5000);
    EXPECT_FALSE(o.TimedOut);
    EXPECT_EQ(o.Code, 0);
    EXPECT_TRUE(l.Caller == c.Banner + body) << "caller got " << l.Caller.size() << " bytes";
    EXPECT_TRUE(o.Stdout == c.Banner + body) << "screen got " << o.Stdout.size() << " bytes";
    EXPECT_EQ(o.Stderr, "");
    EXPECT_TRUE(RecordAfter(call.Set) == MakeRecord({.Attribute = c.Attribute, .SecLevel = 15}));
    ExpectSettingsBack(call.Before, call.Line.Slave);
  }
}

// Started as "1 <folder>" for SAM CALLER, level 20, 25 calls, 2 messages,
// ANSI, 2400: level 20 has ratio 10 and levels 30 and 15, so he is over the
// ratio, sees the bad file with his figures and leaves with level 15.
TEST(PtyLine, OneRunOverTheRatioShowsTheBadFileAndWritesLevel15) {
  const std::string file =
      "Hello \x06"
      "A, this is call \x06"
      "P; you posted \x06"
      "M messages.\r\n"
      "Level \x0b"
      "C needs \x0b"
      "B, you have \x0b"
      "A.\r\n"
      "Calls left: \x0b"
      "D. Post \x0b"
      "E more message(s).\r\n\x1a";
  const std::string shown =
      "Hello SAM CALLER, this is call 25; you posted 2 messages.\r\n"
      "Level 20 needs 10:1, you have 12.50.\r\n"
      "Calls left: -5. Post 1 more message(s).\r\n";
  PtyCall call = CallOnPty({}, "; levels\r\n10 5 20 5\r\n20 10 30 15\r\n",
                           {{"RatioBad.ans", file}, {"Ratio-Ok.ans", "ok\r\n"}, {"RatioBad.ASC", "plain\r\n"}});
  Live& l = call.Run;
  Outcome o = Conclude(l, 5000);
  EXPECT_FALSE(o.TimedOut);
  EXPECT_TRUE(o.Exited);
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(l.Caller, Banner + shown);
  EXPECT_EQ(o.Stdout, Banner + shown);
  EXPECT_EQ(o.Stderr, "");
  EXPECT_TRUE(RecordAfter(call.Set) == BadRecord);
}

// A pseudo-terminal has no modem lines to ask: that is decided once, when
// the line is opened, and the log says so once; the carrier is then known
// from reads and writes, and a hang-up is seen all the same.
TEST(PtyLine, ModemLinesThatCannotBeAskedAreUnavailableOnceForTheRun) {
  Scene scene = MakeScene({}, Config, {{"RatioBad.ans", "first\r\n\x01\x01\x01gone\r\n\x1a"}});
  Pty pty = OpenPty();
  SpawnSetup s = PtyRun(scene, pty);
  const std::string log = scene.Dir.Path + "/door.log";
  s.Env.emplace_back("KELBRANT_LOG", log);
  Live l = Start(s, pty.Master);
  ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, "first\r\n"); }));
  HangUp(l, pty.Master);
  Outcome o = Conclude(l, 5000);
  EXPECT_EQ(o.Code, 0);
  const std::string text = ReadFile(log);
  const std::string said =
      "FOSSIL_COM1=" + pty.Path + ": modem lines unavailable, the carrier is known from reads and writes";
  std::size_t times = 0;
  for (std::size_t at = text.find(said); at != std::string::npos; at = text.find(said, at + 1)) ++times;
  EXPECT_EQ(times, 1u) << text;
  EXPECT_TRUE(RecordAfter(scene) == BadRecord);
  ClosePty(pty);
}

// The rest of the file is long enough to go out in blocks of its own, so
// the time measured is the wait's and not that of the run's end.
TEST(PtyLine, KeyTypedDuringAWaitEndsItAtOnce) {
  const std::string tail = LargeBody(16384);
  PtyCall call = CallOnPty({}, Config,
                           {{"RatioBad.ans",
                             "before\x01"
                             "after" +
                                 tail + "\x1a"}});
  Live& l = call.Run;
  ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, "before"); }));
  usleep(50000);  // well inside the wait
  EXPECT_EQ(l.Caller, Banner + "before");
  const double typed = NowSeconds();
  TypeKey(call.Line.Master, '\r');
  ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, "after"); }));
  const double latency = NowSeconds() - typed;
  Outcome o = Conclude(l, 5000);
  std::printf("key to the rest of the file: %.2f ms\n", latency * 1000);
  EXPECT_LT(latency, 0.1);
  EXPECT_EQ(o.Code, 0);
  EXPECT_TRUE(l.Caller == Banner +
                              "before"
                              "after" +
                              tail)
      << "the key is not echoed; " << l.Caller.size();
  EXPECT_TRUE(o.Stdout == Banner +
                              "before"
                              "after" +
                              tail);
  EXPECT_TRUE(RecordAfter(call.Set) == BadRecord);
}

TEST(PtyLine, HangUpDuringAWaitIsReportedAtEachWaitAndTheRunCompletes) {
  PtyCall call = CallOnPty({}, Config,
                           {{"RatioBad.ans",
                             "before\x01"
                             "after\x02\x01"
                             "end\r\n\x1a"}});
  Live& l = call.Run;
  ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, "before"); }));
  usleep(50000);
  const long long hungUp = NowMs();
  HangUp(l, call.Line.Master);
  Outcome o = Conclude(l, 5000);
  const long long took = NowMs() - hungUp;
  EXPECT_LT(took, 1500) << "the wait ended at the hang-up, and the pause after it was skipped";
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(l.Caller, Banner + "before");
  EXPECT_EQ(o.Stdout, Banner + "before" + CarrierLines + "after" + CarrierLines + "end\r\n");
  EXPECT_EQ(o.Stderr, "");
  EXPECT_TRUE(RecordAfter(call.Set) == BadRecord);
}

TEST(PtyLine, StopKeyEndsALargeDisplayWithinABlockAndOtherKeysDoNot) {
  struct Case {
    char Key;
    bool Stops;
  };
  const Case cases[] = {{'S', true}, {'s', true}, {'x', false}};
  const std::string full = Banner + Large;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("key ") + c.Key);
    PtyCall call = CallOnPty({}, Config, {{"RatioBad.ans", "\x03" + Large + "\x1a"}});
    Live& l = call.Run;
    ASSERT_TRUE(Pump(l, 5000, [&] { return l.Caller.size() >= 65536; }));
    const std::size_t atKey = l.Caller.size();
    TypeKey(call.Line.Master, c.Key);
    Outcome o = Conclude(l, 10000);
    EXPECT_FALSE(o.TimedOut);
    EXPECT_EQ(o.Code, 0);
    EXPECT_EQ(o.Stderr, "");
    EXPECT_TRUE(RecordAfter(call.Set) == BadRecord) << "a stop still writes the record back";
    EXPECT_TRUE(full.compare(0, l.Caller.size(), l.Caller) == 0) << "the caller gets the file in order";
    EXPECT_TRUE(full.compare(0, o.Stdout.size(), o.Stdout) == 0) << "the screen gets the file in order";
    if (c.Stops) {
      const std::size_t after = l.Caller.size() - atKey;
      std::printf("stop key: %zu bytes reached the caller after it, %zu bytes shown locally of %zu\n", after,
                  o.Stdout.size(), full.size());
      EXPECT_LT(after, 65536u);
      // The screen runs ahead of the caller by what the terminal holds.
      EXPECT_LT(o.Stdout.size(), atKey + 262144);
      EXPECT_LE(l.Caller.size(), o.Stdout.size()) << "nothing reaches the caller that the screen did not show";
    } else {
      EXPECT_EQ(l.Caller.size(), full.size());
      EXPECT_EQ(o.Stdout.size(), full.size());
    }
  }
}

TEST(PtyLine, HangUpDuringALargeOutputEndsTheRunNormallyAndQuickly) {
  PtyCall call = CallOnPty({}, Config, {{"RatioBad.ans", Large + "\x01\x1a"}});
  Live& l = call.Run;
  ASSERT_TRUE(Pump(l, 5000, [&] { return l.Caller.size() >= 65536; }));
  const std::size_t atHangUp = l.Caller.size();
  const long long hungUp = NowMs();
  HangUp(l, call.Line.Master);
  Outcome o = Conclude(l, 5000);
  EXPECT_LT(NowMs() - hungUp, 3000);
  EXPECT_FALSE(o.TimedOut);
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(l.Caller.size(), atHangUp);
  EXPECT_TRUE(o.Stdout == Banner + Large + CarrierLines) << "the screen shows the whole file; " << o.Stdout.size();
  EXPECT_TRUE(RecordAfter(call.Set) == BadRecord);
}

// A caller who types a lot while the line takes no output: the program waits
// for room without burning the processor.
TEST(PtyLine, InputPiledUpWhileTheLineIsFullDoesNotSpin) {
  PtyCall call = CallOnPty({}, Config, {{"RatioBad.ans", Large + "\x1a"}});
  Live& l = call.Run;
  ASSERT_TRUE(Pump(l, 5000, [&] { return l.Caller.size() >= 4096; }));
  // Stop reading; the line fills up and the program waits for room.
  l.PeerOpen = false;
  usleep(200000);
  std::string keys(8192, 'x');
  ssize_t typed = write(call.Line.Master, keys.data(), keys.size());
  EXPECT_GT(typed, 4096) << std::strerror(errno);
  usleep(100000);
  const long ticksBefore = CpuTicks(l.Kid.Pid);
  usleep(500000);
  const long ticksAfter = CpuTicks(l.Kid.Pid);
  std::printf("stalled line with input waiting: %ld clock ticks in 500 ms\n", ticksAfter - ticksBefore);
  EXPECT_LE(ticksAfter - ticksBefore, 5) << "the program spins while it waits for the line";
  l.PeerOpen = true;
  Outcome o = Conclude(l, 10000);
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(l.Caller.size(), Banner.size() + Large.size());
}

// The operator's screen is a UTF-8 terminal: it shows the code page's
// characters as their Unicode forms, console lines included, while the
// caller's line gets the bytes as they are.
TEST(PtyLine, Utf8ScreenShowsUnicodeWhileTheCallerGetsTheCodePage) {
  Pty screen = OpenPty();
  termios raw = SettingsOf(screen.Slave);
  cfmakeraw(&raw);
  tcsetattr(screen.Slave, TCSANOW, &raw);
  PtyCall call = CallOnPty({}, Config,
                           {{"RatioBad.ans",
                             "\xdb\xb0\xfe\xc4 ok\r\n\x01"
                             "end\x1a"}},
                           [&screen](const Scene& scene, const Pty& line) {
                             SpawnSetup s = PtyRun(scene, line);
                             s.StdoutFd = screen.Slave;
                             s.Env.emplace_back("LC_ALL", "C.UTF-8");
                             return s;
                           });
  Live& l = call.Run;
  l.ScreenPeer = screen.Master;
  ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, " ok\r\n"); }));
  usleep(50000);
  HangUp(l, call.Line.Master);
  Outcome o = Conclude(l, 5000);
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(l.Caller, Banner + "\xdb\xb0\xfe\xc4 ok\r\n");
  EXPECT_EQ(l.Screen, Banner +
                          "\u2588\u2591\u25a0\u2500 ok\r\n"
                          "\n\u25a0 Carrier Lost! Aborting \"Wait for ENTER\" feature\n"
                          "end");
}

// Hosts that name the line by its path may also hand the same terminal over
// as the standard descriptors; it is then the caller's, never the operator's.
TEST(PtyLine, ALineThatIsAlsoStandardInputIsNoKeyboardAndGetsItsSettingsBack) {
  PtyCall call = CallOnPty({}, Config,
                           {{"RatioBad.ans",
                             "before\x01"
                             "after\r\n\x1a"}},
                           [](const Scene& scene, const Pty& pty) {
                             SpawnSetup s = PtyRun(scene, pty);
                             s.StdinFd = pty.Slave;
                             s.NewSession = true;
                             s.ControllingTty = pty.Slave;
                             return s;
                           });
  Live& l = call.Run;
  ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, "before"); }));
  usleep(50000);
  TypeKey(call.Line.Master, '\r');
  Outcome o = Conclude(l, 5000);
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(l.Caller, Banner +
                          "before"
                          "after\r\n");
  EXPECT_TRUE(RecordAfter(call.Set) == BadRecord);
  ExpectSettingsBack(call.Before, call.Line.Slave);
}

// The line as standard output as well.
SpawnSetup LineAsStdoutRun(const Scene& scene, const Pty& pty) {
  SpawnSetup s = PtyRun(scene, pty);
  s.StdoutFd = pty.Slave;
  return s;
}

TEST(PtyLine, ALineThatIsAlsoStandardOutputGetsEachByteOnceAndNoConsoleLine) {
  {
    SCOPED_TRACE("a whole run");
    PtyCall call = CallOnPty({}, Config, {{"RatioBad.ans", "shown once\r\n\x1a"}}, LineAsStdoutRun);
    Live& l = call.Run;
    Outcome o = Conclude(l, 5000);
    EXPECT_EQ(o.Code, 0);
    EXPECT_EQ(l.Caller, Banner + "shown once\r\n");
    EXPECT_EQ(o.Stderr, "");
  }
  {
    SCOPED_TRACE("a missing display file");
    PtyCall call = CallOnPty({}, Config, {}, LineAsStdoutRun);
    Live& l = call.Run;
    Outcome o = Conclude(l, 5000);
    EXPECT_EQ(o.Code, 1);
    EXPECT_EQ(l.Caller, Banner);
    EXPECT_EQ(o.Stderr, "Unable to locate " + call.Set.Files + "/RatioBad.ans\nProgram abort!\n");
  }
}

// ---------------------------------------------------------------------------

TEST(SocketLine, BannerAndDisplayArriveAndAClosedPeerIsCarrierLoss) {
  const std::string body = AllPlainBytes();
  {
    SCOPED_TRACE("a whole run");
    Scene scene = MakeScene({}, Config, {{"RatioBad.ans", body + "\x1a"}});
    SocketPair sp = MakeSocketPair();
    SpawnSetup s = LineRun(scene, "socket:" + std::to_string(sp.Door), {sp.Door});
    Live l = Start(s, sp.Caller);
    close(sp.Door);
    Outcome o = Conclude(l, 5000);
    EXPECT_EQ(o.Code, 0);
    EXPECT_TRUE(l.Caller == Banner + body) << l.Caller.size();
    EXPECT_TRUE(o.Stdout == Banner + body) << o.Stdout.size();
    EXPECT_TRUE(RecordAfter(scene) == BadRecord);
    close(sp.Caller);
  }
  {
    SCOPED_TRACE("the peer closes during a large output");
    Scene scene = MakeScene({}, Config, {{"RatioBad.ans", Large + "\x01\x1a"}});
    SocketPair sp = MakeSocketPair();
    SpawnSetup s = LineRun(scene, "socket:" + std::to_string(sp.Door), {sp.Door});
    Live l = Start(s, sp.Caller);
    close(sp.Door);
    ASSERT_TRUE(Pump(l, 5000, [&] { return l.Caller.size() >= 65536; }));
    const long long hungUp = NowMs();
    HangUp(l, sp.Caller);
    Outcome o = Conclude(l, 5000);
    EXPECT_LT(NowMs() - hungUp, 3000);
    EXPECT_EQ(o.Code, 0);
    EXPECT_TRUE(o.Stdout == Banner + Large + CarrierLines) << o.Stdout.size();
    EXPECT_TRUE(RecordAfter(scene) == BadRecord);
  }
}

// ---------------------------------------------------------------------------

SpawnSetup StdioRun(const Scene& scene, const Pty& pty) {
  SpawnSetup s = LineRun(scene, "stdio");
  s.StdinFd = pty.Slave;
  s.StdoutFd = pty.Slave;
  return s;
}

// The same, with the configuration file gone before the start.
SpawnSetup StdioRunWithoutConfig(const Scene& scene, const Pty& pty) {
  unlink((scene.Files + "/KELBRANT.CFG").c_str());
  return StdioRun(scene, pty);
}

TEST(StdioLine, PtyGetsRawBytesNoEchoAndItsSettingsBack) {
  const std::string body = "LF alone\nCR LF\r\n\xb0\xdb\xff";
  PtyCall call = CallOnPty({}, Config,
                           {{"RatioBad.ans", body + "before\x01"
                                                    "after\r\n\x1a"}},
                           StdioRun);
  Live& l = call.Run;
  ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, "before"); }));
  usleep(50000);
  TypeKey(call.Line.Master, 'x');
  Outcome o = Conclude(l, 5000);
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(l.Caller, Banner + body +
                          "before"
                          "after\r\n");
  EXPECT_EQ(o.Stdout, "");
  EXPECT_EQ(o.Stderr, "");
  EXPECT_TRUE(RecordAfter(call.Set) == BadRecord);
  ExpectSettingsBack(call.Before, call.Line.Slave);
}

// A host that runs the program on pipes: standard output is the caller's,
// the end of standard input is the hang-up.
TEST(StdioLine, PipesCarryTheLineAndTheEndOfInputIsAHangUp) {
  Scene scene = MakeScene({}, Config,
                          {{"RatioBad.ans",
                            "one\x01"
                            "two\x01"
                            "three\x1a"}});
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  SpawnSetup s = LineRun(scene, "stdio");
  s.StdinFd = keys[0];
  Live l = Start(s, -1);
  close(keys[0]);
  ASSERT_TRUE(Pump(l, 5000, [&] { return l.Kid.Out.find("one") != std::string::npos; }));
  usleep(50000);
  TypeKey(keys[1], 'k');
  ASSERT_TRUE(Pump(l, 5000, [&] { return l.Kid.Out.find("two") != std::string::npos; }));
  usleep(50000);
  EXPECT_EQ(l.Kid.Err, "") << "the first wait ended by the key";
  close(keys[1]);
  Outcome o = Conclude(l, 5000);
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(o.Stdout, Banner +
                          "one"
                          "two")
      << "nothing goes to a line that has hung up";
  EXPECT_EQ(o.Stderr, CarrierLines);
  EXPECT_TRUE(RecordAfter(scene) == BadRecord);
}

TEST(StdioLine, EarlyEndAndTerminationGiveThePtySettingsBack) {
  {
    SCOPED_TRACE("a configuration error after the banner");
    PtyCall call = CallOnPty({}, Config, {{"RatioBad.ans", "x\x1a"}}, StdioRunWithoutConfig);
    Live& l = call.Run;
    Outcome o = Conclude(l, 5000);
    EXPECT_EQ(o.Code, 1);
    EXPECT_EQ(l.Caller, Banner);
    EXPECT_EQ(o.Stderr, "Unable to find " + call.Set.Files + "/KELBRANT.CFG !\nProgram ABORT!\n");
    EXPECT_TRUE(RecordAfter(call.Set) == call.Set.Record);
    EXPECT_TRUE(SameSettings(call.Before, SettingsOf(call.Line.Slave)));
  }
  {
    SCOPED_TRACE("SIGTERM during a key wait");
    PtyCall call = CallOnPty({}, Config,
                             {{"RatioBad.ans",
                               "before\x01"
                               "after\x1a"}},
                             StdioRun);
    Live& l = call.Run;
    ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, "before"); }));
    kill(l.Kid.Pid, SIGTERM);
    Outcome o = Conclude(l, 5000);
    EXPECT_TRUE(o.Exited);
    EXPECT_EQ(o.Code, 255);
    EXPECT_EQ(l.Caller, Banner + "before");
    EXPECT_TRUE(RecordAfter(call.Set) == call.Set.Record);
    EXPECT_TRUE(SameSettings(call.Before, SettingsOf(call.Line.Slave)));
  }
}

TEST(StdioLine, StandardErrorOnTheLineKeepsConsoleLinesFromTheCaller) {
  PtyCall call = CallOnPty({}, Config, {{"RatioBad.ans", "x\x1a"}}, [](const Scene& scene, const Pty& pty) {
    SpawnSetup s = StdioRunWithoutConfig(scene, pty);
    s.StderrFd = pty.Slave;
    return s;
  });
  Live& l = call.Run;
  Outcome o = Conclude(l, 5000);
  EXPECT_EQ(o.Code, 1);
  EXPECT_EQ(l.Caller, Banner);
  EXPECT_TRUE(RecordAfter(call.Set) == call.Set.Record);
}

// A host may hand over the master of a pseudo-terminal, holding the slave
// itself. Opening a master again, by any name, makes a new pair that nobody
// reads: the program writes through the master it was given, and puts its
// flags back.
TEST(StdioLine, APtyMasterAsStandardOutputOrAsTheLineGetsTheBytesItself) {
  struct Case {
    const char* Claim;
    const char* Line;
    bool Stdin;  // the master is standard input too
  };
  const Case cases[] = {
      {"standard output, the screen", "none", false},
      {"standard input and output, the stdio line", "stdio", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Claim);
    Scene scene = MakeScene({}, Config, {{"RatioBad.ans", "on the master\x1a"}});
    // The program's end is the master, as the host gave it: blocking. The
    // test's end is the slave, raw and not blocking.
    Pty pty = OpenPty();
    fcntl(pty.Master, F_SETFL, fcntl(pty.Master, F_GETFL) & ~O_NONBLOCK);
    fcntl(pty.Slave, F_SETFL, fcntl(pty.Slave, F_GETFL) | O_NONBLOCK);
    termios raw = SettingsOf(pty.Slave);
    cfmakeraw(&raw);
    tcsetattr(pty.Slave, TCSANOW, &raw);
    const int flagsBefore = fcntl(pty.Master, F_GETFL);
    const std::string log = scene.Dir.Path + "/kelbrant.log";
    SpawnSetup s = LineRun(scene, c.Line);
    s.Env.emplace_back("KELBRANT_LOG", log);
    s.Env.emplace_back("KELBRANT_SCREEN", "cp437");
    s.StdoutFd = pty.Master;
    if (c.Stdin) s.StdinFd = pty.Master;
    Live l = Start(s, -1);
    l.ScreenPeer = pty.Slave;
    Outcome o = Conclude(l, 5000);
    EXPECT_EQ(o.Code, 0) << o.Stderr;
    EXPECT_NE(l.Screen.find("Kelbrant for RA"), std::string::npos) << l.Screen.size() << " bytes came";
    EXPECT_NE(l.Screen.find("on the master"), std::string::npos) << l.Screen.size() << " bytes came";
    EXPECT_EQ(fcntl(pty.Master, F_GETFL), flagsBefore) << "the host's flags were not put back";
    EXPECT_NE(ReadFile(log).find("written back"), std::string::npos) << ReadFile(log);
    EXPECT_TRUE(RecordAfter(scene) == BadRecord);
  }
}

// ---------------------------------------------------------------------------

TEST(LineSetting, NoneTakesThePortWithoutALine) {
  Scene scene = MakeScene({}, Config,
                          {{"RatioBad.ans",
                            "a\x01"
                            "b\x1a"}});
  SpawnSetup s = LineRun(scene, "none");
  Outcome o = RunKelbrant(s, 5000);
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(o.Stdout, Banner + "a" + CarrierLines + "b");
  EXPECT_TRUE(RecordAfter(scene) == BadRecord);
}

TEST(LineSetting, ALineThatCannotBeOpenedFailsTheDriverAndLeavesTheRecord) {
  Scene scene = MakeScene({}, Config, {{"RatioBad.ans", "x\x1a"}});
  const std::string plainFile = scene.Dir.Path + "/plain-file";
  WriteFile(plainFile, "not a device");
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int unconnected = socket(AF_UNIX, SOCK_STREAM, 0);
  struct Case {
    const char* Claim;
    std::string Value;
  };
  const Case cases[] = {
      {"a missing device", NoDevice},
      {"a regular file", plainFile},
      {"a folder", scene.Dir.Path},
      {"an empty value", ""},
      {"socket with no number", "socket:"},
      {"socket with a word", "socket:three"},
      {"socket naming a closed descriptor", "socket:987"},
      {"socket naming a pipe", "socket:" + std::to_string(pipeFds[0])},
      {"socket naming an unconnected socket", "socket:" + std::to_string(unconnected)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Claim);
    SpawnSetup s = LineRun(scene, c.Value, {pipeFds[0], unconnected});
    Outcome o = RunKelbrant(s, 5000);
    EXPECT_EQ(o.Code, 1);
    EXPECT_EQ(o.Stdout, "Unable to initialize the FOSSIL driver! Program ABORT!\n");
    EXPECT_EQ(o.Stderr, "");
    EXPECT_TRUE(RecordAfter(scene) == scene.Record);
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
  close(unconnected);
}

// ---------------------------------------------------------------------------

// The operator's keyboard: a second pseudo-terminal, the child's standard
// input and controlling terminal in a session of its own.
LineSetup KeyboardRun(const Pty& keys) {
  return [&keys](const Scene& scene, const Pty& line) {
    SpawnSetup s = PtyRun(scene, line);
    s.StdinFd = keys.Slave;
    s.NewSession = true;
    s.ControllingTty = keys.Slave;
    return s;
  };
}

TEST(LocalKeyboard, KeyStopsTheOutputAndEndsAWaitAndTheSettingsComeBack) {
  {
    SCOPED_TRACE("a key during the output after stop keys are on");
    Pty keys = OpenPty();
    const termios keysBefore = SettingsOf(keys.Slave);
    PtyCall call = CallOnPty({}, Config, {{"RatioBad.ans", "\x03" + Large + "\x1a"}}, KeyboardRun(keys));
    Live& l = call.Run;
    ASSERT_TRUE(Pump(l, 5000, [&] { return l.Caller.size() >= 65536; }));
    const std::size_t atKey = l.Caller.size();
    TypeKey(keys.Master, 'k');
    Outcome o = Conclude(l, 10000);
    EXPECT_EQ(o.Code, 0);
    EXPECT_LT(l.Caller.size() - atKey, 65536u);
    EXPECT_LT(o.Stdout.size(), atKey + 262144);
    EXPECT_TRUE(RecordAfter(call.Set) == BadRecord);
    const termios keysAfter = SettingsOf(keys.Slave);
    EXPECT_TRUE(SameSettings(keysBefore, keysAfter))
        << ShowSettings(keysBefore) << " before, " << ShowSettings(keysAfter) << " after";
    EXPECT_TRUE(SameSettings(call.Before, SettingsOf(call.Line.Slave)));
  }
  {
    SCOPED_TRACE("a key during a wait");
    Pty keys = OpenPty();
    const termios keysBefore = SettingsOf(keys.Slave);
    PtyCall call = CallOnPty({}, Config,
                             {{"RatioBad.ans",
                               "before\x01"
                               "after\x1a"}},
                             KeyboardRun(keys));
    Live& l = call.Run;
    ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, "before"); }));
    usleep(50000);
    const long long typed = NowMs();
    TypeKey(keys.Master, 'k');
    ASSERT_TRUE(Pump(l, 2000, [&] { return Received(l, "after"); }));
    EXPECT_LT(NowMs() - typed, 100);
    Outcome o = Conclude(l, 5000);
    EXPECT_EQ(o.Code, 0);
    EXPECT_EQ(l.Caller, Banner +
                            "before"
                            "after");
    EXPECT_TRUE(SameSettings(keysBefore, SettingsOf(keys.Slave)));
  }
}

// The operator's own terminal as keyboard and screen, with the settings a
// terminal starts with. While the program runs, the screen takes the bytes
// as the caller gets them (no CR added before a LF), console lines end in
// CR LF, and the descriptor that the host shares with us never stops
// blocking; the settings come back however the run ends. A screen that
// falls behind holds the run up, and then gets every byte in order.
TEST(OperatorConsole, ScreenGetsTheBytesAsSentAndItsSettingsBackHoweverTheRunEnds) {
  enum class End { Enter, HangUp, Terminate };
  for (End end : {End::Enter, End::HangUp, End::Terminate}) {
    SCOPED_TRACE(end == End::Enter ? "Enter ends the wait" : end == End::HangUp ? "a hang-up in the wait" : "SIGTERM");
    Pty console = OpenPty();
    const termios before = SettingsOf(console.Slave);
    ASSERT_NE(before.c_oflag & OPOST, 0u);
    PtyCall call = CallOnPty({}, Config,
                             {{"RatioBad.ans", Large + "\x01"
                                                       "end\x1a"}},
                             [&console](const Scene& scene, const Pty& line) {
                               SpawnSetup s = PtyRun(scene, line);
                               s.StdinFd = s.StdoutFd = console.Slave;
                               s.NewSession = true;
                               s.ControllingTty = console.Slave;
                               s.Env.emplace_back("KELBRANT_SCREEN", "cp437");
                               return s;
                             });
    Live& l = call.Run;
    // The screen is not read at first: the caller's line soon stops as well.
    Pump(l, 300, [] { return false; });
    EXPECT_LT(l.Caller.size(), Large.size() / 2) << "the run waits for a screen that falls behind";
    l.ScreenPeer = console.Master;
    ASSERT_TRUE(Pump(l, 10000, [&] { return l.Screen.size() >= Banner.size() + Large.size(); }));
    usleep(50000);
    EXPECT_EQ(SettingsOf(console.Slave).c_oflag & OPOST, 0u) << "no output processing while it runs";
    EXPECT_EQ(fcntl(console.Slave, F_GETFL) & O_NONBLOCK, 0) << "the shared descriptor still blocks";
    if (end == End::Enter) TypeKey(call.Line.Master, '\r');
    if (end == End::HangUp) HangUp(l, call.Line.Master);
    if (end == End::Terminate) kill(l.Kid.Pid, SIGTERM);
    Outcome o = Conclude(l, 10000);
    ReadAvailable(console.Master, l.Screen);
    EXPECT_EQ(o.Code, end == End::Terminate ? 255 : 0);
    std::string shown = Banner + Large;
    if (end == End::Enter) shown += "end";
    if (end == End::HangUp) shown += "\r\n\xfe Carrier Lost! Aborting \"Wait for ENTER\" feature\r\nend";
    EXPECT_TRUE(l.Screen == shown) << l.Screen.size() << " bytes against " << shown.size() << "; ends in "
                                   << l.Screen.substr(l.Screen.size() - std::min<std::size_t>(l.Screen.size(), 80));
    ExpectSettingsBack(before, console.Slave);
    EXPECT_EQ(fcntl(console.Slave, F_GETFL) & O_NONBLOCK, 0);
  }
}

// ---------------------------------------------------------------------------

TEST(Signals, TerminationDuringAWaitEndsWith255AndRestoresBothTerminals) {
  Pty keys = OpenPty();
  const termios keysBefore = SettingsOf(keys.Slave);
  PtyCall call = CallOnPty({}, Config,
                           {{"RatioBad.ans",
                             "before\x01"
                             "after\x1a"}},
                           KeyboardRun(keys));
  Live& l = call.Run;
  ASSERT_TRUE(Pump(l, 5000, [&] { return Received(l, "before"); }));
  usleep(50000);
  kill(l.Kid.Pid, SIGTERM);
  Outcome o = Conclude(l, 5000);
  EXPECT_TRUE(o.Exited);
  EXPECT_EQ(o.Code, 255);
  EXPECT_EQ(l.Caller, Banner + "before");
  EXPECT_EQ(o.Stderr, "");
  EXPECT_TRUE(RecordAfter(call.Set) == call.Set.Record) << "no write-back";
  const termios lineAfter = SettingsOf(call.Line.Slave), keysAfter = SettingsOf(keys.Slave);
  EXPECT_TRUE(SameSettings(call.Before, lineAfter)) << ShowSettings(lineAfter);
  EXPECT_TRUE(SameSettings(keysBefore, keysAfter)) << ShowSettings(keysAfter);
}

TEST(Signals, HangupSignalDuringOutputIsCarrierLossNotAnEnd) {
  PtyCall call = CallOnPty({}, Config, {{"RatioBad.ans", Large + "\x02\x01\x1a"}});
  Live& l = call.Run;
  ASSERT_TRUE(Pump(l, 5000, [&] { return l.Caller.size() >= 65536; }));
  const long long sent = NowMs();
  kill(l.Kid.Pid, SIGHUP);
  Outcome o = Conclude(l, 5000);
  EXPECT_LT(NowMs() - sent, 1500) << "the pause after the hang-up is skipped";
  EXPECT_TRUE(o.Exited) << "signal " << o.Signal;
  EXPECT_EQ(o.Code, 0);
  EXPECT_LT(l.Caller.size(), Banner.size() + Large.size());
  EXPECT_TRUE(o.Stdout == Banner + Large + CarrierLines) << o.Stdout.size();
  EXPECT_TRUE(RecordAfter(call.Set) == BadRecord);
}

// A host that keeps signalling while the program ends: hang-ups up to the
// very last moment are carrier loss, never the way the process ends.
TEST(Signals, HangupsUpToTheEndNeverKillTheProcess) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PtyCall call = CallOnPty({}, Config, {{"RatioBad.ans", LargeBody(65536) + "\x1a"}});
    Live& l = call.Run;
    ASSERT_TRUE(Pump(l, 5000, [&] { return l.Caller.size() >= Banner.size(); }));
    const long long deadline = NowMs() + 5000;
    while (!Exited(l.Kid.Pid) && NowMs() < deadline) {
      kill(l.Kid.Pid, SIGHUP);
      DrainNow(l.Kid);
      ReadPeer(l);
    }
    Outcome o = Conclude(l, 5000);
    EXPECT_TRUE(o.Exited) << "signal " << o.Signal;
    EXPECT_EQ(o.Code, 0);
    EXPECT_TRUE(RecordAfter(call.Set) == BadRecord);
  }
}

// ---------------------------------------------------------------------------

// Art that nobody here wrote, played as the bad file to a caller who answers
// every key wait: the caller gets the file up to its first Ctrl-Z, less the
// control codes.
TEST(RealArt, EachFileReachesAPtyCallerUpToItsCtrlZ) {
  const std::string art = ArtDir();
  if (art.empty()) GTEST_SKIP() << "no art folder";
  struct Piece {
    const char* Name;
    std::size_t Waits;
  };
  const Piece pieces[] = {{"nua.ans", 0},       {"callers3.ans", 0},         {"jp!bi1.ans", 0},
                          {"shd-sunr.ans", 0},  {"rad2m-maxtronics.ans", 0}, {"jah-menu.ans", 2},
                          {"bjasc192.ans", 133}};
  for (const Piece& p : pieces) {
    SCOPED_TRACE(p.Name);
    const std::string bytes = ReadFile(art + "/" + p.Name);
    ASSERT_FALSE(bytes.empty());
    // The file's own codes: 1 waits, 2 pauses, 3 turns stop keys on, 6 and
    // 11 take the next byte as a selector (none of these pieces has them).
    std::string expected;
    std::size_t waits = 0;
    const std::string shown = bytes.substr(0, bytes.find('\x1a'));
    for (std::size_t i = 0; i < shown.size(); ++i) {
      char b = shown[i];
      if (b == '\x01') ++waits;
      ASSERT_NE(b, '\x06');
      ASSERT_NE(b, '\x0b');
      if (b != '\x01' && b != '\x02' && b != '\x03') expected += b;
    }
    EXPECT_EQ(waits, p.Waits);
    PtyCall call = CallOnPty({}, Config, {{"RatioBad.ans", bytes}});
    Live& l = call.Run;
    // Whenever the output stands still short of the end, the program is in
    // a wait: answer it. A key typed just before a wait's purge is lost, so
    // the next one follows a few milliseconds later.
    const long long deadline = NowMs() + 15000;
    std::size_t keysTyped = 0;
    while (NowMs() < deadline && !Exited(l.Kid.Pid)) {
      std::size_t had = l.Caller.size();
      Pump(l, 5, [] { return false; });
      // Not before the banner: until the program has the line in raw mode,
      // the terminal would echo the key.
      if (l.Caller.size() == had && l.Caller.size() >= Banner.size() &&
          l.Caller.size() < Banner.size() + expected.size()) {
        TypeKey(call.Line.Master, '\r');
        ++keysTyped;
      }
    }
    Outcome o = Conclude(l, 2000);
    EXPECT_FALSE(o.TimedOut);
    EXPECT_EQ(o.Code, 0);
    EXPECT_TRUE(l.Caller == Banner + expected)
        << "caller got " << l.Caller.size() << " of " << Banner.size() + expected.size();
    EXPECT_TRUE(o.Stdout == Banner + expected) << "no carrier was lost; " << o.Stdout.size();
    EXPECT_GE(keysTyped, p.Waits);
    EXPECT_TRUE(RecordAfter(call.Set) == BadRecord);
  }
}

}  // namespace
