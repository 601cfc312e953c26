// The program as hosts run it: the record layouts that hosts write and read
// back, and the ways that hosts connect a door to its caller: a cooked
// pseudo-terminal as standard input and output, a pair of pipes, a raw
// telnet socket handed over, and a socket that the door connects back to.

#include "tests/integration/Harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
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
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string Banner = "\x1b[1;37;40m\r\n\x1b[1;37;40mKelbrant for RA - Ver: 1.20\r\n";
const std::string PlainBanner = "\r\nKelbrant for RA - Ver: 1.20\r\n";
const std::string CarrierLines = "\n\xfe Carrier Lost! Aborting \"Wait for ENTER\" feature\n";
const std::string DriverFailed = "Unable to initialize the FOSSIL driver! Program ABORT!\n";
SpawnSetup RunIn(const Scene& scene, const std::string& line) {
  SpawnSetup s;
  s.Args = {"1", scene.Files};
  s.Env = LineEnv(line);
  s.Dir = scene.Dir.Path;
  return s;
}

// Waits up to ms for the child to end by itself.
bool EndsWithin(Child& c, int ms) {
  const long long deadline = NowMs() + ms;
  while (NowMs() < deadline) {
    DrainNow(c);
    if (Exited(c.Pid)) return true;
    usleep(5000);
  }
  return Exited(c.Pid);
}

// ---------------------------------------------------------------------------
// Record layouts. Hosts write records of 476, 644, 903 and 1493 bytes with
// the same fields at the same offsets, and read back the level at 373 and
// the four flag sets at 361 to 364 after the door has ended.

void Put16(std::string& r, std::size_t at, std::uint16_t v) {
  r[at] = static_cast<char>(v & 0xFF);
  r[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& r, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) r[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint16_t Get16(const std::string& r, std::size_t at) {
  if (at + 2 > r.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(r[at]) | static_cast<std::uint8_t>(r[at + 1]) << 8);
}

std::uint32_t Get32(const std::string& r, std::size_t at) {
  if (at + 4 > r.size()) return 0;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(r[at + i])) << (8 * i);
  return v;
}

// A text field as hosts keep them: a length byte, the characters, zeros up
// to the room that the field has.
void PutText(std::string& r, std::size_t at, std::size_t room, std::string_view text) {
  r[at] = static_cast<char>(text.size());
  for (std::size_t i = 0; i + 1 < room; ++i) r[at + 1 + i] = i < text.size() ? text[i] : '\0';
}

struct Fields {
  std::uint16_t Baud;
  std::string Name;
  std::uint8_t Attribute;
  std::uint32_t Flags;  // set A in the low byte, set D in the high one
  std::uint16_t MsgsPosted, SecLevel, Calls;
};

// Every byte that no field covers carries the harness's pattern, so that a
// byte written wrongly anywhere shows.
std::string PatternedRecord(std::size_t size, const Fields& f) {
  std::string r(size, '\0');
  for (std::size_t i = 0; i < size; ++i) r[i] = static_cast<char>(PatternByte(i));
  Put16(r, 0, f.Baud);
  r[241] = static_cast<char>(f.Name.size());
  for (std::size_t i = 0; i < f.Name.size(); ++i) r[242 + i] = f.Name[i];
  r[360] = static_cast<char>(f.Attribute);
  Put32(r, 361, f.Flags);
  Put16(r, 369, f.MsgsPosted);
  Put16(r, 373, f.SecLevel);
  Put16(r, 375, f.Calls);
  return r;
}

// A 903-byte record as a host fills it: the caller's name, location, phone
// numbers and dates as text fields inside the user record, numbers beside
// the counts, the flags written as one 32-bit value, Calls left at 0, and a
// tail of the host's own data after byte 476.
std::string HostFilledRecord(std::uint32_t flags, std::uint16_t level, std::uint16_t msgs) {
  std::string r(903, '\0');
  Put16(r, 0, 38400);
  PutText(r, 2, 41, "Harbour Lights Node 2");  // the host's system name
  PutText(r, 43, 36, "Sysop Bill");
  Put16(r, 79, 2);  // node number
  PutText(r, 241, 36, "Marta Quill");
  PutText(r, 277, 26, "Port Ellery");
  PutText(r, 303, 16, "555-0147");
  PutText(r, 319, 16, "555-0183");
  Put32(r, 335, 0x5EC12A7Bu);      // the password's check value
  PutText(r, 339, 9, "03-14-24");  // last call
  PutText(r, 348, 9, "11-02-19");  // first call
  r[357] = 3;                      // screen pages
  r[358] = 0;
  r[359] = 24;                                     // screen length
  r[360] = static_cast<char>(0x08 | 0x20 | 0x80);  // ANSI, with two bits of the host's own
  Put32(r, 361, flags);
  Put32(r, 365, 1250);  // credit
  Put16(r, 369, msgs);
  Put16(r, 371, 47);  // downloads
  Put16(r, 373, level);
  Put16(r, 375, 0);                // Calls: this host leaves it at 0
  Put16(r, 377, 12);               // uploads
  Put32(r, 379, 86016);            // kilobytes downloaded
  Put32(r, 383, 1024);             // kilobytes uploaded
  Put16(r, 387, 90);               // minutes used today
  PutText(r, 389, 6, "19:40");     // time of logon
  PutText(r, 399, 9, "03-15-24");  // today, in the exchange part
  PutText(r, 408, 6, "21:15");
  Put16(r, 414, 60);  // minutes allowed
  PutText(r, 420, 41, "Welcome back to the lighthouse");
  for (std::size_t at = 476; at + 20 <= 903; at += 20) {  // the host's event table
    PutText(r, at, 6, "02:00");
    r[at + 6] = static_cast<char>(at & 0x7F);
    Put16(r, at + 7, static_cast<std::uint16_t>(at * 3));
    PutText(r, at + 9, 11, "NIGHTLY");
  }
  return r;
}

const std::string Figures =
    "\x06"
    "A: \x06"
    "P calls, \x06"
    "M posted\r\n\x1a";

struct LayoutCase {
  const char* Claim;
  std::string Record;  // as the host wrote it
  const char* RecordName;
  std::string Config;
  std::vector<std::pair<std::string, std::string>> Display;
  std::string Screen;       // the local screen: banner and the figures shown
  std::uint16_t LevelRead;  // what the host reads back at 373
  std::uint32_t FlagsRead;  // what the host reads back over 361 to 364
};

std::string ShowDiff(const std::string& want, const std::string& got) {
  std::string out = std::to_string(want.size()) + " bytes wanted, " + std::to_string(got.size()) + " found";
  int shown = 0;
  for (std::size_t i = 0; i < std::min(want.size(), got.size()) && shown < 12; ++i) {
    if (want[i] == got[i] || (i >= 361 && i <= 364) || i == 373 || i == 374) continue;
    char buf[64];
    std::snprintf(buf, sizeof buf, "; offset %zu: 0x%02X wanted, 0x%02X found", i,
                  static_cast<unsigned>(static_cast<std::uint8_t>(want[i])),
                  static_cast<unsigned>(static_cast<std::uint8_t>(got[i])));
    out += buf;
    ++shown;
  }
  return out;
}

bool SameOutsideTheChangedFields(const std::string& want, const std::string& got) {
  if (want.size() != got.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if ((i >= 361 && i <= 364) || i == 373 || i == 374) continue;
    if (want[i] != got[i]) return false;
  }
  return true;
}

TEST(HostRecord, EachLayoutIsDecidedFromItsFieldsAndReadBackWithEveryOtherByteKept) {
  const LayoutCase cases[] = {
      {"a 476-byte record of the oldest layout: over the ratio, the level drops",
       PatternedRecord(476, {2400, "ANNA OLDHOST", 0x08, 0x08040201u, 2, 20, 25}),
       "EXITINFO.BBS",
       "20 10 30 15\r\n",
       {{"RatioBad.ans", Figures}},
       Banner + "ANNA OLDHOST: 25 calls, 2 posted\r\n",
       15,
       0x08040201u},
      {"a 644-byte record without the ANSI bit: within the ratio, the plain file, the level rises",
       PatternedRecord(644, {9600, "BEN PLAIN", 0x01, 0xF0E0D0C0u, 2, 20, 15}),
       "EXITINFO.BBS",
       "20 10 30 15\r\n",
       {{"Ratio-Ok.ans", "wrong form\r\n\x1a"}, {"Ratio-Ok.ASC", Figures}},
       PlainBanner + "BEN PLAIN: 15 calls, 2 posted\r\n",
       30,
       0xF0E0D0C0u},
      {"a 903-byte record as a host fills it, Calls 0: within a ratio of 1, the level rises",
       HostFilledRecord(0x80402010u, 20, 3),
       "EXITINFO.BBS",
       "20 1 30 15\r\n",
       {{"Ratio-Ok.ans", Figures}},
       Banner + "Marta Quill: 0 calls, 3 posted\r\n",
       30,
       0x80402010u},
      {"a 903-byte record as a host fills it, Calls 0 and no message: within the ratio, one flag bit set",
       HostFilledRecord(0x80402010u, 20, 0),
       "EXITINFO.BBS",
       "20 10 C?????X?? C-???????\r\n",
       {{"Ratio-Ok.ans", Figures}},
       Banner + "Marta Quill: 0 calls, 0 posted\r\n",
       20,
       0x80602010u},
      {"a 903-byte record named exitinfo.bbs in lower case is read and rewritten under its own name",
       HostFilledRecord(0x80402010u, 20, 3),
       "exitinfo.bbs",
       "20 2 30 15\r\n",
       {{"Ratio-Ok.ans", Figures}},
       Banner + "Marta Quill: 0 calls, 3 posted\r\n",
       30,
       0x80402010u},
      {"a 1493-byte extended record: one call over the ratio, flag set B marked by the bad mask",
       PatternedRecord(1493, {57600, "CARLA EXTENDED", 0x0A, 0x11223301u, 2, 50, 21}),
       "EXITINFO.BBS",
       "50 10 BX?????\?- B-??????X\r\n",
       {{"RatioBad.ans", Figures}},
       Banner + "CARLA EXTENDED: 21 calls, 2 posted\r\n",
       50,
       0x1122B201u},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.Claim);
    Scene scene = MakeScene({}, c.Config, c.Display);
    unlink((scene.Dir.Path + "/EXITINFO.BBS").c_str());
    const std::string path = scene.Dir.Path + "/" + c.RecordName;
    WriteFile(path, c.Record);
    Outcome o = RunKelbrant(RunIn(scene, "none"), 5000);
    EXPECT_FALSE(o.TimedOut);
    EXPECT_EQ(o.Code, 0);
    EXPECT_EQ(o.Stdout, c.Screen);
    EXPECT_EQ(o.Stderr, "");
    const std::string after = ReadFile(path);
    EXPECT_EQ(Get16(after, 373), c.LevelRead);
    EXPECT_EQ(Get32(after, 361), c.FlagsRead);
    EXPECT_TRUE(SameOutsideTheChangedFields(c.Record, after)) << ShowDiff(c.Record, after);
    EXPECT_EQ(ListDir(scene.Dir.Path), (std::vector<std::string>{c.RecordName, "files"}));
  }
}

// ---------------------------------------------------------------------------
// A host that runs native doors on a pseudo-terminal: the door's standard
// input, output and error are the terminal's slave, which is the door's
// controlling terminal in a session of its own, in cooked mode with echo and
// newline translation on. The host relays the master to the caller.

// The master stays blocking, as a host's relay has it.
Pty OpenCookedPty() {
  Pty p = OpenPty();
  fcntl(p.Master, F_SETFL, fcntl(p.Master, F_GETFL) & ~O_NONBLOCK);
  termios t{};
  tcgetattr(p.Slave, &t);
  t.c_iflag |= static_cast<tcflag_t>(ICRNL | IXON);
  t.c_oflag |= static_cast<tcflag_t>(OPOST | ONLCR);
  t.c_lflag |= static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
  tcsetattr(p.Slave, TCSANOW, &t);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(p.Slave, TIOCSWINSZ, &size);
  return p;
}

SpawnSetup NativeDoor(const Scene& scene, const Pty& pty) {
  SpawnSetup s = RunIn(scene, "stdio");
  s.StdinFd = s.StdoutFd = s.StderrFd = pty.Slave;
  s.NewSession = true;
  s.ControllingTty = pty.Slave;
  return s;
}

// The keys that such a terminal would act on itself: Ctrl-C would be a
// signal, Ctrl-S would hold the output. Here they are keys like any other.
TEST(CookedPtyHost, CallerGetsTheDisplayUntranslatedAndNoEchoOfKeys) {
  const std::string before = "CR LF\r\nlone LF\nhigh \x80\xb0\xdb\xfe\xff\r\n";
  Scene scene = MakeScene({}, "20 10 30 15\r\n",
                          {{"RatioBad.ans", before + "\x01"
                                                     "middle\r\n\x01"
                                                     "after\r\n\x1a"}});
  Pty pty = OpenCookedPty();
  Child c = Spawn(NativeDoor(scene, pty));
  CloseFd(pty.Slave);
  std::string caller;
  EXPECT_TRUE(ReadFdUntil(pty.Master, caller, before, 5000)) << caller;
  usleep(50000);
  EXPECT_TRUE(WriteFdAll(pty.Master, "\x03"));
  EXPECT_TRUE(ReadFdUntil(pty.Master, caller, "middle\r\n", 3000)) << "Ctrl-C did not end the wait";
  usleep(50000);
  EXPECT_TRUE(WriteFdAll(pty.Master, "\x13"));
  EXPECT_TRUE(ReadFdUntil(pty.Master, caller, "after\r\n", 3000)) << "Ctrl-S did not end the wait, or held the output";
  EXPECT_TRUE(EndsWithin(c, 3000));
  Outcome o = Finish(c, 1000);
  ReadFdFor(pty.Master, caller, 200);
  EXPECT_TRUE(o.Exited) << "signal " << o.Signal;
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(caller, Banner + before +
                        "middle\r\n"
                        "after\r\n");
  EXPECT_TRUE(RecordAfter(scene) == MakeRecord({.SecLevel = 15}));
  CloseFd(pty.Master);
}

// The host notices the caller gone, closes its end of the terminal, and
// ends the door with SIGTERM five seconds later. Long before that the door
// has played the rest locally, skipped its pauses and written the record.
TEST(CookedPtyHost, HangUpEndsTheRunWithTheRecordWrittenBeforeTheHostsSigterm) {
  struct Case {
    const char* Claim;
    std::string Display;  // the caller hangs up once "first\r\n" has arrived
  };
  const Case cases[] = {
      {"a hang-up during a key wait, pauses and waits after it",
       "first\r\n\x01\x02\x02\x02\x02\x02\x01"
       "gone\r\n\x01\x02\x02\x1a"},
      {"a hang-up during a run of pauses",
       "first\r\n\x02\x02\x02\x02\x02\x02"
       "gone\r\n\x02\x02\x1a"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Claim);
    Scene scene = MakeScene({}, "20 10 30 15\r\n", {{"RatioBad.ans", k.Display}});
    Pty pty = OpenCookedPty();
    Child c = Spawn(NativeDoor(scene, pty));
    CloseFd(pty.Slave);
    std::string caller;
    EXPECT_TRUE(ReadFdUntil(pty.Master, caller, "first\r\n", 5000)) << caller;
    CloseFd(pty.Master);
    const long long hungUp = NowMs();
    const bool alone = EndsWithin(c, 5000);
    const long long took = NowMs() - hungUp;
    const std::string atSigterm = RecordAfter(scene);
    if (!alone) kill(c.Pid, SIGTERM);
    Outcome o = Finish(c, 2000);
    EXPECT_TRUE(alone) << "still running five seconds after the hang-up";
    EXPECT_LT(took, 2500);
    EXPECT_TRUE(o.Exited);
    EXPECT_EQ(o.Code, 0);
    EXPECT_TRUE(atSigterm == MakeRecord({.SecLevel = 15})) << "the record was not written back in time";
  }
}

// ---------------------------------------------------------------------------
// A host that runs doors without a terminal: standard input and output are
// pipes to the caller's connection, standard error is the host's log.

struct PipeHost {
  int ToDoor = -1;    // the host writes the caller's keys here
  int FromDoor = -1;  // the host reads what the door sends
  Child Door;
};

PipeHost StartOnPipes(const Scene& scene) {
  PipeHost h;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return h;
  }
  SpawnSetup s = RunIn(scene, "stdio");
  s.StdinFd = in[0];
  s.StdoutFd = out[1];
  h.Door = Spawn(s);
  close(in[0]);
  close(out[1]);
  h.ToDoor = in[1];
  h.FromDoor = out[0];
  return h;
}

TEST(PipeHost, EndOfInputDuringAWaitIsCarrierLossAndTheRecordIsWrittenBack) {
  Scene scene = MakeScene({}, "20 10 30 15\r\n",
                          {{"RatioBad.ans",
                            "before\r\n\x01"
                            "after\r\n\x02\x02\x02\x1a"}});
  PipeHost h = StartOnPipes(scene);
  std::string caller;
  EXPECT_TRUE(ReadFdUntil(h.FromDoor, caller, "before\r\n", 5000)) << caller;
  CloseFd(h.ToDoor);
  Outcome o = Finish(h.Door, 3000);
  ReadFdFor(h.FromDoor, caller, 200);
  EXPECT_FALSE(o.TimedOut) << "the pauses were played after the carrier had gone";
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(caller, Banner + "before\r\n");
  EXPECT_EQ(o.Stderr, CarrierLines);
  EXPECT_TRUE(RecordAfter(scene) == MakeRecord({.SecLevel = 15}));
  CloseFd(h.FromDoor);
}

TEST(PipeHost, BrokenOutputPipeIsCarrierLossAndTheRecordIsWrittenBack) {
  Scene scene = MakeScene({}, "20 10 30 15\r\n",
                          {{"RatioBad.ans",
                            "before\r\n\x01"
                            "middle\r\n\x01"
                            "after\r\n\x02\x02\x02\x1a"}});
  PipeHost h = StartOnPipes(scene);
  std::string caller;
  EXPECT_TRUE(ReadFdUntil(h.FromDoor, caller, "before\r\n", 5000)) << caller;
  CloseFd(h.FromDoor);
  usleep(50000);
  EXPECT_TRUE(WriteFdAll(h.ToDoor, "k"));
  Outcome o = Finish(h.Door, 3000);
  EXPECT_FALSE(o.TimedOut) << "the pauses were played after the carrier had gone";
  EXPECT_TRUE(o.Exited) << "signal " << o.Signal;
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(o.Stderr, CarrierLines);
  EXPECT_TRUE(RecordAfter(scene) == MakeRecord({.SecLevel = 15}));
  CloseFd(h.ToDoor);
}

// ---------------------------------------------------------------------------
// A caller whose client reads a little at a time and then stops, on a host
// that hands the door its line as standard input and output. The door's
// writes never wait in the kernel: a hang-up is acted on at once and the
// record written, and the host's own descriptions of the terminal or pipe
// keep their status flags, during the run and after it, however it ends.

struct StdioCaller {
  Pty Terminal;       // the native door's terminal, when it is one
  int Reads = -1;     // where the caller's client reads the door's output
  int Keys = -1;      // where the caller's keys go in (a pipe's write end)
  int HostsOut = -1;  // the host's own descriptor of the door's output description
  Child Door;
};

StdioCaller StartStdioCaller(const Scene& scene, bool terminal) {
  StdioCaller c;
  if (terminal) {
    c.Terminal = OpenCookedPty();
    c.Door = Spawn(NativeDoor(scene, c.Terminal));
    c.Reads = c.Terminal.Master;
    c.HostsOut = c.Terminal.Slave;
    return c;
  }
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return c;
  }
  SpawnSetup s = RunIn(scene, "stdio");
  s.StdinFd = in[0];
  s.StdoutFd = out[1];
  c.Door = Spawn(s);
  close(in[0]);
  c.Keys = in[1];
  c.Reads = out[0];
  c.HostsOut = out[1];
  return c;
}

void CloseStdioCaller(StdioCaller& c) {
  if (c.Terminal.Master < 0) {
    CloseFd(c.Reads);
    CloseFd(c.HostsOut);
  }
  CloseFd(c.Keys);
  ClosePty(c.Terminal);
}

// Reads as clients read, 4 KiB at a time, until at least `want` bytes have
// come; false when they did not come in time.
bool ReadInBlocks(int fd, std::size_t want, int timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  std::size_t got = 0;
  while (got < want) {
    const long long left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char block[4096];
    ssize_t n = read(fd, block, sizeof block);
    if (n > 0) got += static_cast<std::size_t>(n);
    if (n == 0) return false;
  }
  return true;
}

TEST(StdioHost, ACallerWhoReadsALittleAndStopsCannotHoldTheRunPastTheHostsSignal) {
  struct Case {
    const char* Claim;
    bool Terminal;
    int Signal;  // what the host sends once the caller has stopped reading
    int Code;    // SIGHUP is carrier loss; SIGTERM ends the run before the write-back
  };
  const Case cases[] = {
      {"a terminal, hung up", true, SIGHUP, 0},
      {"a terminal, terminated", true, SIGTERM, 255},
      {"pipes, hung up", false, SIGHUP, 0},
      {"pipes, terminated", false, SIGTERM, 255},
  };
  std::string body;
  while (body.size() < 400000) body += "a long display line of plain text, more than any kernel holds\r\n";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Claim);
    Scene scene = MakeScene({}, "20 10 30 15\r\n", {{"RatioBad.ans", body + "end\x1a"}});
    StdioCaller c = StartStdioCaller(scene, k.Terminal);
    ASSERT_GE(c.HostsOut, 0);
    const int flags = fcntl(c.HostsOut, F_GETFL);
    ASSERT_TRUE(ReadInBlocks(c.Reads, 20000, 5000)) << "the display did not come";
    // The caller stops reading; the door fills what the kernel holds. Then
    // one more block is read, which a pipe's writer sees as room.
    usleep(300000);
    char block[4096];
    EXPECT_GT(read(c.Reads, block, sizeof block), 0);
    usleep(300000);
    ASSERT_FALSE(Exited(c.Door.Pid)) << "the display did not fill the line";
    EXPECT_EQ(fcntl(c.HostsOut, F_GETFL), flags) << "the host's description was changed during the run";
    kill(c.Door.Pid, k.Signal);
    const long long signalled = NowMs();
    const bool ended = EndsWithin(c.Door, 3000);
    const long long took = NowMs() - signalled;
    const std::string atEnd = RecordAfter(scene);
    Outcome o = Finish(c.Door, 1000);
    EXPECT_TRUE(ended) << "still running three seconds after the signal";
    EXPECT_LT(took, 1000) << "the signal was acted on late";
    EXPECT_TRUE(o.Exited) << "signal " << o.Signal;
    EXPECT_EQ(o.Code, k.Code);
    EXPECT_TRUE(atEnd == (k.Code == 0 ? MakeRecord({.SecLevel = 15}) : scene.Record));
    EXPECT_EQ(fcntl(c.HostsOut, F_GETFL), flags) << "the host's description was left changed";
    CloseStdioCaller(c);
  }
}

// The same caller, and no signal: a minute after the line last took a byte
// the caller counts as gone, on a terminal and on pipes as on every line,
// and the run ends by itself with the record written. Real time: a minute.
class FrozenStdioCaller : public ::testing::TestWithParam<bool> {};

TEST_P(FrozenStdioCaller, TheRunEndsAMinuteAfterTheLineLastTookAByte) {
  std::string body;
  while (body.size() < 400000) body += "a long display line of plain text, more than any kernel holds\r\n";
  {
    const bool terminal = GetParam();
    Scene scene = MakeScene({}, "20 10 30 15\r\n", {{"RatioBad.ans", body + "end\x1a"}});
    StdioCaller c = StartStdioCaller(scene, terminal);
    ASSERT_TRUE(ReadInBlocks(c.Reads, 20000, 5000)) << "the display did not come";
    const long long frozen = NowMs();
    const bool ended = EndsWithin(c.Door, 70000);
    const long long took = NowMs() - frozen;
    Outcome o = Finish(c.Door, 1000);
    std::printf("%s: the run ended %.1f s after the caller froze\n", terminal ? "terminal" : "pipes",
                static_cast<double>(took) / 1000);
    EXPECT_TRUE(ended);
    EXPECT_GE(took, 59500) << "given up before a minute without progress";
    EXPECT_EQ(o.Code, 0);
    EXPECT_TRUE(RecordAfter(scene) == MakeRecord({.SecLevel = 15}));
    CloseStdioCaller(c);
  }
}

INSTANTIATE_TEST_SUITE_P(StdioLines, FrozenStdioCaller, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Terminal" : "Pipes");
                         });

// Keys typed ahead of a key wait are dropped, however many: pipes have no
// purge of their own, and what is left after one read would end the wait.
TEST(PipeHost, AKeyWaitDropsMoreThanABlockTypedAheadAndWaitsForANewKey) {
  Scene scene = MakeScene({}, "20 10 30 15\r\n",
                          {{"RatioBad.ans",
                            "before\r\n\x01"
                            "after\r\n\x1a"}});
  StdioCaller c = StartStdioCaller(scene, false);
  const std::string typed(20000, 'a');
  ASSERT_TRUE(WriteFdAll(c.Keys, typed));
  fcntl(c.Reads, F_SETFL, O_NONBLOCK);
  std::string caller;
  EXPECT_TRUE(ReadFdUntil(c.Reads, caller, "before\r\n", 5000)) << caller;
  ReadFdFor(c.Reads, caller, 300);
  EXPECT_FALSE(Exited(c.Door.Pid)) << "the typed-ahead keys ended the wait";
  EXPECT_EQ(caller.find("after"), std::string::npos);
  ASSERT_TRUE(WriteFdAll(c.Keys, "k"));
  EXPECT_TRUE(ReadFdUntil(c.Reads, caller, "after\r\n", 3000)) << "the new key did not end the wait";
  Outcome o = Finish(c.Door, 3000);
  EXPECT_EQ(o.Code, 0);
  EXPECT_TRUE(RecordAfter(scene) == MakeRecord({.SecLevel = 15}));
  CloseStdioCaller(c);
}

// Where no description of its own can be opened (here a device that is no
// terminal), the door sets its own flag on the host's and puts the flags back
// at every end: the normal one and the host's SIGTERM.
TEST(StdioHost, FlagsOfAnOutputSharedWithTheHostComeBackAtEveryEnd) {
  struct Case {
    const char* Claim;
    const char* Display;
    bool Terminate;
    int Code;
  };
  const Case cases[] = {
      {"the normal end", "shown\x1a", false, 0},
      {"the host's SIGTERM during a key wait", "shown\x01never\x1a", true, 255},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Claim);
    Scene scene = MakeScene({}, "20 10 30 15\r\n", {{"RatioBad.ans", k.Display}});
    int keys[2];
    ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
    int out = open("/dev/zero", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    const int flags = fcntl(out, F_GETFL);
    SpawnSetup s = RunIn(scene, "stdio");
    s.StdinFd = keys[0];
    s.StdoutFd = out;
    Child c = Spawn(s);
    close(keys[0]);
    if (k.Terminate) {
      usleep(300000);
      EXPECT_FALSE(Exited(c.Pid)) << "the key wait did not come";
      kill(c.Pid, SIGTERM);
    }
    Outcome o = Finish(c, 5000);
    EXPECT_TRUE(o.Exited) << "signal " << o.Signal;
    EXPECT_EQ(o.Code, k.Code);
    EXPECT_EQ(fcntl(out, F_GETFL), flags);
    close(out);
    close(keys[1]);
  }
}

// ---------------------------------------------------------------------------
// A native-door host whose door's standard error is the caller's terminal
// too: the operator's messages must never reach the caller. Each case runs
// twice: once so, and once with standard error on a pipe of the host's,
// where the message has to appear.

struct QuietCase {
  const char* Claim;
  std::string Config;
  std::vector<std::pair<std::string, std::string>> Display;
  void (*Prepare)(const Scene&);
  const char* HangUpAfter;  // the host signals a hang-up once the caller has this
  int Code;
  std::string Caller;   // everything the caller receives
  std::string Message;  // what the operator's log gets, "@F" the files folder
};

void NoRecord(const Scene& s) {
  unlink((s.Dir.Path + "/EXITINFO.BBS").c_str());
}
void ShortRecord(const Scene& s) {
  WriteFile(s.Dir.Path + "/EXITINFO.BBS", s.Record.substr(0, 300));
}

TEST(StdioHost, NoOperatorMessageReachesTheCallersTerminal) {
  const QuietCase cases[] = {
      {"a configuration line in error",
       "20 10 30 x15\r\n",
       {{"RatioBad.ans", "x\x1a"}},
       nullptr,
       nullptr,
       1,
       Banner,
       "Error in the configuration file!\nLine with error: 20 10 30 x15\n"},
      {"a level missing from the configuration",
       "10 5 20 5\r\n",
       {{"RatioBad.ans", "x\x1a"}},
       nullptr,
       nullptr,
       1,
       Banner,
       "Unable to find this users security level in the config file.\nProgram ABORT!\n"},
      {"a missing display file",
       "20 10 30 15\r\n",
       {},
       nullptr,
       nullptr,
       1,
       Banner,
       "Unable to locate @F/RatioBad.ans\nProgram abort!\n"},
      {"an invalid flag mask",
       "20 10 A-------- BX-?Y????\r\n",
       {{"RatioBad.ans", "x\x1a"}},
       nullptr,
       nullptr,
       0,
       Banner,
       " Command Line Error - Program Terminating!\n"},
      {"a missing record",
       "20 10 30 15\r\n",
       {{"RatioBad.ans", "x\x1a"}},
       NoRecord,
       nullptr,
       1,
       "",
       "EXITINFO.BBS not found in the current directory.\n"},
      {"a short record",
       "20 10 30 15\r\n",
       {{"RatioBad.ans", "x\x1a"}},
       ShortRecord,
       nullptr,
       100,
       "",
       "Runtime error 100 at 0001:0001.\n"},
      {"the carrier-lost lines after the host's SIGHUP",
       "20 10 30 15\r\n",
       {{"RatioBad.ans",
         "before\r\n\x01"
         "after\r\n\x01\x1a"}},
       nullptr,
       "before\r\n",
       0,
       Banner + "before\r\n",
       CarrierLines + CarrierLines},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(c.Claim);
    for (const bool onTheLine : {true, false}) {
      SCOPED_TRACE(onTheLine ? "standard error on the caller's terminal" : "standard error on the host's log");
      Scene scene = MakeScene({}, c.Config, c.Display);
      if (c.Prepare != nullptr) c.Prepare(scene);
      const std::string recordBefore = ReadFile(scene.Dir.Path + "/EXITINFO.BBS");
      Pty pty = OpenCookedPty();
      SpawnSetup s = NativeDoor(scene, pty);
      if (!onTheLine) s.StderrFd = -1;
      Child child = Spawn(s);
      CloseFd(pty.Slave);
      std::string caller;
      if (c.HangUpAfter != nullptr) {
        EXPECT_TRUE(ReadFdUntil(pty.Master, caller, c.HangUpAfter, 5000)) << caller;
        kill(child.Pid, SIGHUP);
      }
      const long long deadline = NowMs() + 5000;
      while (!Exited(child.Pid) && NowMs() < deadline) ReadFdFor(pty.Master, caller, 10);
      Outcome o = Finish(child, 1000);
      ReadFdFor(pty.Master, caller, 100);
      EXPECT_FALSE(o.TimedOut);
      EXPECT_EQ(o.Code, c.Code);
      EXPECT_EQ(caller, c.Caller);
      EXPECT_EQ(o.Stderr, onTheLine ? "" : Subst(c.Message, scene.Files));
      // An early end leaves the record; a hang-up still writes it back.
      const std::string recordWanted = c.HangUpAfter == nullptr ? recordBefore : MakeRecord({.SecLevel = 15});
      EXPECT_TRUE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") == recordWanted);
      CloseFd(pty.Master);
    }
  }
}

// ---------------------------------------------------------------------------
// A host that hands the door its raw telnet socket: the far end is the
// caller's telnet client, which sends negotiations and subnegotiations
// whenever it likes. Only the caller's keys are keys, and a 255 of the
// display travels doubled.

const std::string Iac = "\xff";

TEST(TelnetHost, CommandsAreNotKeysAndDisplayBytes255ArriveDoubled) {
  const std::string display =
      "one\xff\r\n\x01"
      "two\r\n\x03\x01"
      "three\xff\xff\r\n\x01"
      "four\r\nLAST\r\n\x1a";
  Scene scene = MakeScene({}, "20 10 30 15\r\n", {{"RatioBad.ans", display}});
  std::uint16_t port = 0;
  int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0) << std::strerror(errno);
  int caller = ConnectLoopback(port);
  int door = AcceptWithin(listener, 2000);
  close(listener);
  ASSERT_GE(caller, 0);
  ASSERT_GE(door, 0);
  // What a client says as soon as it is connected: the host has not read it.
  EXPECT_TRUE(WriteFdAll(
      caller, Iac + "\xfb\x18" + Iac + "\xfb\x1f" + Iac + "\xfa\x1f" + std::string("\0\x50\0\x19", 4) + Iac + "\xf0"));
  SpawnSetup s = RunIn(scene, "telnet:" + std::to_string(door));
  s.KeepFds = {door};
  Child c = Spawn(s);
  close(door);

  std::string got;
  std::string more;
  EXPECT_TRUE(ReadFdUntil(caller, got, Banner + "one\xff\xff\r\n", 5000)) << got;
  usleep(100000);
  {
    SCOPED_TRACE("negotiations, a subnegotiation and other commands during a key wait");
    EXPECT_TRUE(WriteFdAll(caller, Iac + "\xfd\x03" + Iac + "\xfe\x01" + Iac + "\xfa\x18" + std::string("\0", 1) +
                                       "xterm" + Iac + "\xf0" + Iac + "\xf1" + Iac + "\xf6" + Iac + "\xf9"));
    EXPECT_TRUE(ReadFdFor(caller, more, 500));
    EXPECT_EQ(more, "") << "a command ended the wait";
    EXPECT_TRUE(WriteFdAll(caller, "k"));
    EXPECT_TRUE(ReadFdUntil(caller, got, "two\r\n", 3000)) << "the key did not end the wait";
  }
  usleep(100000);
  {
    SCOPED_TRACE("commands holding S bytes, one split across two writes, while stop keys are on");
    EXPECT_TRUE(WriteFdAll(caller, Iac +
                                       "\xfd"
                                       "S" +
                                       Iac +
                                       "\xfb"
                                       "s" +
                                       Iac + "\xfa\x18"));
    usleep(50000);
    EXPECT_TRUE(
        WriteFdAll(caller, std::string("\0", 1) + "SS" + Iac + Iac + "S" + Iac + "\xf0" + Iac + "\xf4" + Iac + "\xf3"));
    more.clear();
    EXPECT_TRUE(ReadFdFor(caller, more, 500));
    EXPECT_EQ(more, "") << "a command ended the wait or stopped the display";
    EXPECT_TRUE(WriteFdAll(caller, Iac + Iac));  // the key 255
    EXPECT_TRUE(ReadFdUntil(caller, got, "three\xff\xff\xff\xff\r\n", 3000)) << "the key 255 did not end the wait";
  }
  usleep(100000);
  {
    SCOPED_TRACE("S after a negotiation stops the display");
    EXPECT_TRUE(WriteFdAll(caller, Iac + "\xfc\x01" + "S"));
    EXPECT_TRUE(EndsWithin(c, 3000));
  }
  Outcome o = Finish(c, 1000);
  ReadFdFor(caller, got, 200);
  EXPECT_EQ(o.Code, 0);
  const std::string shown = Banner +
                            "one\xff\xff\r\n"
                            "two\r\n"
                            "three\xff\xff\xff\xff\r\n";
  EXPECT_TRUE(got == shown || got == shown + "f") << got;
  EXPECT_EQ(o.Stdout, Banner +
                          "one\xff\r\n"
                          "two\r\n"
                          "three\xff\xff\r\n"
                          "f");
  EXPECT_EQ(o.Stderr, "");
  EXPECT_TRUE(RecordAfter(scene) == MakeRecord({.SecLevel = 15}));
  close(caller);
}

// ---------------------------------------------------------------------------
// A host that listens and waits for the door to connect back to it.

struct Listener {
  int Fd = -1;
  std::string Line;  // the setting that reaches it
};

Listener ListenTcp(const Scene&) {
  std::uint16_t port = 0;
  Listener l;
  l.Fd = ListenLoopback(port);
  l.Line = "tcp:127.0.0.1:" + std::to_string(port);
  return l;
}

Listener ListenUnix(const Scene& scene) {
  Listener l;
  const std::string path = scene.Dir.Path + "/door.sock";
  l.Fd = ListenUnixPath(path);
  l.Line = "unix:" + path;
  return l;
}

TEST(ConnectBackHost, TheDoorConnectsShowsItsDisplayAndTakesAKey) {
  struct Case {
    const char* Claim;
    Listener (*Listen)(const Scene&);
  };
  const Case cases[] = {{"a TCP listener on loopback", ListenTcp}, {"a listener on a socket path", ListenUnix}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Claim);
    Scene scene = MakeScene({}, "20 10 30 15\r\n",
                            {{"RatioBad.ans",
                              "hello\r\n\x01"
                              "bye\r\n\x1a"}});
    Listener l = k.Listen(scene);
    ASSERT_GE(l.Fd, 0) << std::strerror(errno);
    Child c = Spawn(RunIn(scene, l.Line));
    int conn = -1;
    for (const long long deadline = NowMs() + 5000; conn < 0 && NowMs() < deadline && !Exited(c.Pid);)
      conn = AcceptWithin(l.Fd, 20);
    EXPECT_GE(conn, 0) << "the door did not connect";
    std::string got;
    if (conn >= 0) {
      EXPECT_TRUE(ReadFdUntil(conn, got, Banner + "hello\r\n", 5000)) << got;
      usleep(50000);
      EXPECT_TRUE(WriteFdAll(conn, "k"));
      EXPECT_TRUE(ReadFdUntil(conn, got, "bye\r\n", 3000)) << "the key did not end the wait";
    }
    Outcome o = Finish(c, 3000);
    if (conn >= 0) {
      EXPECT_FALSE(ReadFdFor(conn, got, 500)) << "the connection stayed open after the run";
      close(conn);
    }
    EXPECT_FALSE(o.TimedOut);
    EXPECT_EQ(o.Code, 0);
    EXPECT_EQ(got, Banner + "hello\r\nbye\r\n");
    EXPECT_EQ(o.Stdout, Banner + "hello\r\nbye\r\n");
    EXPECT_EQ(o.Stderr, "");
    EXPECT_TRUE(RecordAfter(scene) == MakeRecord({.SecLevel = 15}));
    close(l.Fd);
  }
}

TEST(ConnectBackHost, NoListenerThereFailsTheDriverAndLeavesTheRecord) {
  Scene scene = MakeScene({}, "20 10 30 15\r\n", {{"RatioBad.ans", "x\x1a"}});
  std::uint16_t closedPort = 0;
  close(ListenLoopback(closedPort));
  const std::string stale = scene.Dir.Path + "/stale.sock";
  close(ListenUnixPath(stale));  // the socket file stays, nobody listens on it
  const std::string plain = scene.Dir.Path + "/plain";
  WriteFile(plain, "not a socket");
  struct Case {
    const char* Claim;
    std::string Line;
  };
  const Case cases[] = {
      {"a loopback port nobody listens on", "tcp:127.0.0.1:" + std::to_string(closedPort)},
      {"an address without a port", "tcp:127.0.0.1"},
      {"a socket path that does not exist", "unix:" + scene.Dir.Path + "/nobody.sock"},
      {"a socket file whose host has gone", "unix:" + stale},
      {"a regular file for a socket path", "unix:" + plain},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Claim);
    Outcome o = RunKelbrant(RunIn(scene, k.Line), 5000);
    EXPECT_FALSE(o.TimedOut);
    EXPECT_EQ(o.Code, 1);
    EXPECT_EQ(o.Stdout, DriverFailed);
    EXPECT_EQ(o.Stderr, "");
    EXPECT_TRUE(RecordAfter(scene) == scene.Record);
  }
}

}  // namespace
