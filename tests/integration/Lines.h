// What the tests of the caller's line share: pseudo-terminals and socket
// pairs whose other end the test holds, a running program with the caller's
// end of its line, and a pump that moves the bytes until a condition holds
// or the time is up.
#pragma once

#include "tests/integration/Harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

const std::string Banner = "\x1b[1;37;40m\r\n\x1b[1;37;40mKelbrant for RA - Ver: 1.20\r\n";
const std::string PlainBanner = "\r\nKelbrant for RA - Ver: 1.20\r\n";
const std::string CarrierLines = "\n\xfe Carrier Lost! Aborting \"Wait for ENTER\" feature\n";
const std::string Config = "20 10 30 15\r\n";

// The terminal behind fd has the settings it had before the run.
inline void ExpectSettingsBack(const termios& before, int fd) {
  const termios after = SettingsOf(fd);
  EXPECT_TRUE(SameSettings(before, after)) << ShowSettings(before) << " before, " << ShowSettings(after) << " after";
}

// A running program and the caller's end of its line.
struct Live {
  Child Kid;
  int Peer = -1;          // pty master or socket; the test's to close
  bool PeerOpen = false;  // still gives bytes
  std::string Caller;     // everything the caller received
  int ScreenPeer = -1;    // the master of a terminal that is standard output
  std::string Screen;     // what that terminal received
};

inline void ReadPeer(Live& l) {
  if (l.ScreenPeer >= 0) ReadAvailable(l.ScreenPeer, l.Screen);
  if (l.Peer >= 0 && l.PeerOpen && !ReadAvailable(l.Peer, l.Caller)) l.PeerOpen = false;
}

// Closes the caller's end; the descriptor is the test's, so it is cleared
// where the test keeps it too.
inline void HangUp(Live& l, int& peer) {
  if (l.Peer >= 0) close(l.Peer);
  l.Peer = peer = -1;
  l.PeerOpen = false;
}

// Moves the caller's bytes and the child's output until done() holds or
// the time is up; true when it held.
template <class Done>
inline bool Pump(Live& l, int ms, Done done) {
  const long long deadline = NowMs() + ms;
  for (;;) {
    DrainNow(l.Kid);
    ReadPeer(l);
    if (done()) return true;
    long long left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd fds[4];
    nfds_t n = 0;
    if (l.Peer >= 0 && l.PeerOpen) fds[n++] = {l.Peer, POLLIN, 0};
    if (l.ScreenPeer >= 0) fds[n++] = {l.ScreenPeer, POLLIN, 0};
    for (int fd : {l.Kid.OutPipe, l.Kid.ErrPipe})
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    int slice = static_cast<int>(std::min<long long>(left, 5));
    if (n > 0)
      poll(fds, n, slice);
    else
      usleep(static_cast<useconds_t>(slice) * 1000);
  }
}

inline bool Received(Live& l, const std::string& text) {
  return l.Caller.find(text) != std::string::npos;
}

// Runs the program to its end, the caller reading all along.
inline Outcome Conclude(Live& l, int ms) {
  Pump(l, ms, [&] { return Exited(l.Kid.Pid); });
  Outcome o = Finish(l.Kid, 500);
  ReadPeer(l);
  return o;
}

inline Live Start(const SpawnSetup& setup, int peer) {
  Live l;
  l.Peer = peer;
  l.PeerOpen = peer >= 0;
  l.Kid = Spawn(setup);
  return l;
}

inline void TypeKey(int fd, char key) {
  ASSERT_EQ(write(fd, &key, 1), 1) << std::strerror(errno);
}

inline SpawnSetup LineRun(const Scene& scene, const std::string& line, std::vector<int> keep = {}) {
  SpawnSetup s;
  s.Args = {"1", scene.Files};
  s.Env = LineEnv(line);
  s.Dir = scene.Dir.Path;
  s.KeepFds = std::move(keep);
  return s;
}

inline SpawnSetup PtyRun(const Scene& scene, const Pty& pty) {
  return LineRun(scene, pty.Path);
}

struct SocketPair {
  int Caller = -1;
  int Door = -1;
};

inline SocketPair MakeSocketPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    return {};
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return {fds[0], fds[1]};
}

const std::string BadRecord = MakeRecord({.SecLevel = 15});

// A long display body of plain text: no byte of it is a control code.
inline std::string LargeBody(std::size_t size) {
  std::string body;
  body.reserve(size + 64);
  for (unsigned n = 0; body.size() < size; ++n) {
    char line[64];
    std::snprintf(line, sizeof line, "line %07u of the long display, \xdb\xb2\xb1\xb0 text\r\n", n);
    body += line;
  }
  return body;
}
