// Helpers for running the built program in a scratch directory: records,
// temporary folders, child processes with bounded waits.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

std::string KelbrantBinary();  // the built program
std::string ArtDir();          // the art folder, or "" when absent

// The monotonic clock, for deadlines and the time a step took.
long long NowMs();
double NowSeconds();
void SleepMs(long long ms);

// Closes fd when open and marks it closed.
void CloseFd(int& fd);

// A scratch folder, removed with everything in it when the holder goes, so
// that a test that stops at a failed assertion leaves nothing behind.
struct TempDir {
  std::string Path;

  TempDir() = default;
  explicit TempDir(std::string path) : Path(std::move(path)) {}
  TempDir(TempDir&& other) noexcept : Path(std::exchange(other.Path, {})) {}
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
};
TempDir MakeTempDir();
// Removes the folder now; the holder then holds nothing.
void RemoveTempDir(TempDir&);

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// The fields of the exchange record the program looks at. Every other byte
// carries the pattern (i*7+3)&0xFF, so a stray write shows.
struct RecordFields {
  std::uint16_t Baud = 2400;
  std::string Name = "SAM CALLER";
  std::uint8_t Attribute = 8;
  std::uint8_t Flags[4] = {};
  std::uint16_t MsgsPosted = 2, SecLevel = 20, Calls = 25;
  std::size_t Size = 476;
};

// File offsets of the fields, little-endian.
constexpr std::size_t OffBaud = 0;
constexpr std::size_t OffName = 241;  // length byte, then the characters
constexpr std::size_t OffAttribute = 360;
constexpr std::size_t OffFlags = 361;  // four bytes, 361-364
constexpr std::size_t OffMsgsPosted = 369;
constexpr std::size_t OffSecLevel = 373;
constexpr std::size_t OffCalls = 375;

std::string MakeRecord(const RecordFields&);
// The pattern byte that MakeRecord puts at a file offset no field covers.
std::uint8_t PatternByte(std::size_t offset);

struct SpawnSetup {
  std::vector<std::string> Args;                         // after the program name
  std::vector<std::pair<std::string, std::string>> Env;  // added to / replacing the test's environment
  std::string Dir;                                       // the child's working directory; "" keeps the test's
  int StdinFd = -1;                                      // -1: /dev/null
  int StdoutFd = -1;                                     // -1: a pipe the harness captures
  int StderrFd = -1;                                     // -1: a pipe the harness captures
  std::vector<int> KeepFds;                              // stay open in the child at the same numbers
  bool NewSession = false;                               // setsid() in the child
  int ControllingTty = -1;                               // made the controlling terminal (TIOCSCTTY) after setsid
  // Added to the contract: run this program instead of the built one
  // (Args are then its arguments, with no program name prepended).
  std::string Program;
};

// A spawned program. A child that is still running when its holder goes is
// killed and reaped, and its pipes are closed, however the test ended.
struct Child {
  pid_t Pid = -1;
  int OutPipe = -1;
  int ErrPipe = -1;
  std::string Out, Err;

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
};
// The child has ended and is not reaped yet.
bool Exited(pid_t pid);
Child Spawn(const SpawnSetup&);

struct Outcome {
  bool Exited = false;
  int Code = -1;
  int Signal = 0;
  std::string Stdout, Stderr;
  bool TimedOut = false;
};
// Drains the pipes while waiting; on timeout the child gets SIGKILL and
// TimedOut is set.
Outcome Finish(Child&, int timeoutMs = 10000);
Outcome RunKelbrant(const SpawnSetup&, int timeoutMs = 10000);  // Spawn + Finish

// Reads whatever the child's pipes hold now, without waiting.
void DrainNow(Child&);

// A scratch setup: a temp dir holding EXITINFO.BBS made from the fields, and
// a sub-folder "files" with KELBRANT.CFG and the display files (name->bytes).
struct Scene {
  TempDir Dir;
  std::string Files;   // Dir.Path + "/files"
  std::string Record;  // the record's bytes as written
};
Scene MakeScene(const RecordFields&, std::string_view config,
                const std::vector<std::pair<std::string, std::string>>& displayFiles);

// The record as the program left it in the scene.
std::string RecordAfter(const Scene&);
// "@F" in a text stands for the scene's files folder.
std::string Subst(std::string text, const std::string& files);

// A path no test machine has: a port read wrongly lands here and fails the
// driver instead of opening a real device.
constexpr const char* NoDevice = "/nonexistent/kelbrant-line";
using EnvList = std::vector<std::pair<std::string, std::string>>;
// The given port is the line; the other three name nothing that can be
// opened.
EnvList LineEnv(const std::string& line, int port = 1);

// A pseudo-terminal pair: the slave is the program's line or screen, the
// master, non-blocking, the test's end. Both close when the holder goes.
struct Pty {
  int Master = -1;
  int Slave = -1;
  std::string Path;  // the slave's name

  Pty() = default;
  Pty(Pty&& other) noexcept;
  Pty& operator=(Pty&& other) noexcept;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty();
};
Pty OpenPty();
void ClosePty(Pty&);

termios SettingsOf(int fd);
bool SameSettings(const termios& a, const termios& b);
std::string ShowSettings(const termios& t);

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);

// Sockets for tests that play the host or the caller on a network line.
// Every descriptor is close-on-exec; pass one on with SpawnSetup::KeepFds.
int ListenLoopback(std::uint16_t& port);        // TCP on 127.0.0.1, a free port; -1 on failure
int ListenUnixPath(const std::string& path);    // a stream socket listening on a path; -1 on failure
int ConnectLoopback(std::uint16_t port);        // a TCP connection to 127.0.0.1; -1 on failure
int AcceptWithin(int listener, int timeoutMs);  // the accepted connection, or -1 when none came in time
// Reads what a non-blocking fd has now, appending to into; false at the end
// (EIO once no slave is open, 0 for a closed socket or pipe).
bool ReadAvailable(int fd, std::string& into);
// Reads from fd, appending to got, until got holds want; false on end of
// file, an error or the time running out.
bool ReadFdUntil(int fd, std::string& got, std::string_view want, int timeoutMs);
// Reads whatever fd delivers within timeoutMs; false when it reached end of file.
bool ReadFdFor(int fd, std::string& got, int timeoutMs);
bool WriteFdAll(int fd, std::string_view bytes);

// The operator log's lines without their time and process stamp, and
// without the CR that a terminal adds.
std::vector<std::string> LogLines(const std::string& log);
// The log's decision line, or "" when it has none.
std::string DecisionLine(const std::string& log);

// A small seeded generator (splitmix64), so that a run can be replayed from
// its seed.
struct Random {
  std::uint64_t State;
  std::uint64_t Next() {
    State += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = State;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }
  std::size_t Between(std::size_t lo, std::size_t hi) { return lo + Below(hi - lo + 1); }
  bool Chance(unsigned percent) { return Below(100) < percent; }
  template <class T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }
};
