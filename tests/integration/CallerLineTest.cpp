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
    Scene scene = MakeScene({}, Config, {{"RatioBad.ans", "before\x01" "after\x1a"}});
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
    RemoveTempDir(scene.Dir);
  }
}

// /dev/tty names the terminal that controls us; when that terminal is
// standard output too, it is the caller's line and nothing else.
TEST(StandardLine, DevTtyAsTheLineOfItsOwnTerminalGetsEachByteOnceAndItsSettingsBack) {
  Scene scene = MakeScene({}, Config, {{"RatioBad.ans", "before\x01" "after\r\n\x1a"}});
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
  EXPECT_EQ(l.Caller, Banner + "before" "after\r\n");
  EXPECT_EQ(o.Stderr, "");
  EXPECT_TRUE(RecordAfter(scene) == BadRecord);
  const termios after = SettingsOf(pty.Slave);
  EXPECT_TRUE(SameSettings(before, after)) << ShowSettings(before) << " before, " << ShowSettings(after) << " after";
  ClosePty(pty);
  RemoveTempDir(scene.Dir);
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
  RemoveTempDir(scene.Dir);
}

}  // namespace
