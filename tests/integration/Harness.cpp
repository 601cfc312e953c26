/*
 * Runs a program under test as a child process in a temporary directory and collects what it
 * prints and how it ends. MakeScene lays out a directory with a binary record and a configuration
 * file, Spawn forks and execs into a Child, and Finish drains the pipes, reaps or kills the
 * process and returns an Outcome. Child, Pty and TempDir own their resources: a move leaves the
 * source empty, and the destructor releases what is still held. Setup errors are mostly recorded
 * as test failures while the code carries on, so callers still get an object back. The pty, socket
 * and log helpers give tests the other end of a line to talk over, with waits measured on the
 * monotonic clock.
 */
#include "tests/integration/Harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

std::string KelbrantBinary() {
  return KELBRANT_BINARY;
}

// Gives an empty string when the compiled-in path is missing or is not a directory, so a caller
// can tell that there is no art to use.
std::string ArtDir() {
  struct stat st {};
  std::string dir = KELBRANT_ART_DIR;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return dir;
}

TempDir MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelbrant-XXXXXX";
  // mkdtemp writes the final name over the X's in place, so it needs a writable, NUL-terminated
  // buffer. On failure the returned TempDir is empty, which RemoveTempDir ignores.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    return {};
  }
  return TempDir(std::string(buf.data()));
}

namespace {

void RemoveTree(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the tree is unlinked itself and its target
  // is left alone.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken permissions off a directory. Without owner access it could not be
    // listed or emptied.
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      // The names are collected and the directory closed before recursing, so entries are not
      // removed in the middle of a listing and deep trees do not pile up open descriptors.
      std::vector<std::string> names;
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
      }
      closedir(d);
      for (const auto& n : names) RemoveTree(path + "/" + n);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Stores the value low byte first: 0x1234 becomes 0x34, then 0x12. When the record is too short
// for both bytes, neither is written, which lets tests build truncated records.
void Put16(std::string& rec, std::size_t at, std::uint16_t v) {
  if (at + 1 >= rec.size()) return;
  rec[at] = static_cast<char>(v & 0xFF);
  rec[at + 1] = static_cast<char>(v >> 8);
}

// Reads what is there on a non-blocking pipe; closes it at end of file.
void DrainFd(int& fd, std::string& into) {
  if (fd >= 0 && !ReadAvailable(fd, into)) CloseFd(fd);
}

// Lists the descriptors open in this process from /proc. The one used for the listing is left out,
// since it is closed before the list is returned.
std::vector<int> OpenFds() {
  std::vector<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    int self = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      int fd = std::atoi(e->d_name);
      if (fd != self) fds.push_back(fd);
    }
    closedir(d);
  }
  return fds;
}

[[noreturn]] void ChildFail(const char* what) {
  // The text for errno is fetched before the writes, which could change errno themselves.
  const char* msg = std::strerror(errno);
  (void)!write(2, "harness child: ", 15);
  (void)!write(2, what, std::strlen(what));
  (void)!write(2, ": ", 2);
  (void)!write(2, msg, std::strlen(msg));
  (void)!write(2, "\n", 1);
  // _exit skips the exit handlers and stdio buffers copied from the test process, which would
  // otherwise run or be flushed a second time in the child.
  _exit(127);
}

}  // namespace

// The monotonic clock does not jump when the wall clock is set, so deadlines built on it hold.
// Fractions are cut off: 2 s and 345678901 ns give 2345.
long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

double NowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void SleepMs(long long ms) {
  if (ms <= 0) return;
  // 1500 ms splits into 1 s and 500000000 ns. When a signal interrupts nanosleep it stores the
  // time left in t, so the loop sleeps only for the rest.
  timespec t = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Setting the descriptor to -1 makes a second call harmless and keeps a later close from hitting a
// reused number.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // The directory held so far is deleted before the new path is taken over. The source is left
    // with an empty path, so its destructor removes nothing.
    RemoveTempDir(*this);
    Path = std::exchange(other.Path, {});
  }
  return *this;
}

TempDir::~TempDir() {
  RemoveTempDir(*this);
}

void RemoveTempDir(TempDir& dir) {
  if (!dir.Path.empty()) RemoveTree(dir.Path);
  dir.Path.clear();
}

namespace {

// Kills a child that is still there and reaps it; one the test reaped itself
// is left alone.
void EndChild(Child& c) {
  if (c.Pid > 0) {
    int status = 0;
    // WNOHANG returns 0 only while the child is still running. If it has ended, this call reaps
    // it; if the test already reaped it, the call fails. Either way no signal goes to a pid that
    // may since belong to another process.
    if (waitpid(c.Pid, &status, WNOHANG) == 0) {
      kill(c.Pid, SIGKILL);
      kill(-c.Pid, SIGKILL);  // its own group, when it made one
      while (waitpid(c.Pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  c.Pid = -1;
  CloseFd(c.OutPipe);
  CloseFd(c.ErrPipe);
}

}  // namespace

Child::Child(Child&& other) noexcept
    : Pid(std::exchange(other.Pid, -1)),
      OutPipe(std::exchange(other.OutPipe, -1)),
      ErrPipe(std::exchange(other.ErrPipe, -1)),
      Out(std::move(other.Out)),
      Err(std::move(other.Err)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The old process must be killed and its pipes closed before the members are overwritten, or
    // nothing would be left to reach them by.
    EndChild(*this);
    Pid = std::exchange(other.Pid, -1);
    OutPipe = std::exchange(other.OutPipe, -1);
    ErrPipe = std::exchange(other.ErrPipe, -1);
    Out = std::move(other.Out);
    Err = std::move(other.Err);
  }
  return *this;
}

Child::~Child() {
  EndChild(*this);
}

// Tells whether a child has ended without reaping it: WNOWAIT leaves it waitable, so Finish can
// still collect its status. waitid also returns 0 when nothing has ended yet, so the zeroed si_pid
// is what tells the two cases apart.
bool Exited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

Pty::Pty(Pty&& other) noexcept
    : Master(std::exchange(other.Master, -1)),
      Slave(std::exchange(other.Slave, -1)),
      Path(std::exchange(other.Path, {})) {}

Pty& Pty::operator=(Pty&& other) noexcept {
  if (this != &other) {
    ClosePty(*this);
    Master = std::exchange(other.Master, -1);
    Slave = std::exchange(other.Slave, -1);
    Path = std::exchange(other.Path, {});
  }
  return *this;
}

Pty::~Pty() {
  ClosePty(*this);
}

Pty OpenPty() {
  Pty p;
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process. A
  // child that should have one gets it through ControllingTty in Spawn.
  p.Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.Master < 0 || grantpt(p.Master) != 0 || unlockpt(p.Master) != 0) {
    ADD_FAILURE() << "posix_openpt: " << std::strerror(errno);
    return p;
  }
  p.Path = ptsname(p.Master);
  p.Slave = open(p.Path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.Slave < 0) ADD_FAILURE() << "open " << p.Path << ": " << std::strerror(errno);
  // ReadAvailable relies on a non-blocking descriptor to stop when the data runs out. The existing
  // flags are read first so that they are kept.
  fcntl(p.Master, F_SETFL, fcntl(p.Master, F_GETFL) | O_NONBLOCK);
  return p;
}

void ClosePty(Pty& p) {
  CloseFd(p.Master);
  CloseFd(p.Slave);
}

termios SettingsOf(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
  return t;
}

// Compares field by field because padding bytes in the struct could differ between equal settings.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetospeed(&a) == cfgetospeed(&b);
}

// Prints the four flag words in octal. Control characters and speed are not shown, so two settings
// that SameSettings tells apart can print the same.
std::string ShowSettings(const termios& t) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "iflag %o oflag %o cflag %o lflag %o", static_cast<unsigned>(t.c_iflag),
                static_cast<unsigned>(t.c_oflag), static_cast<unsigned>(t.c_cflag), static_cast<unsigned>(t.c_lflag));
  return buf;
}

EnvList LineEnv(const std::string& line, int port) {
  EnvList env;
  // Each of the four variables is set, so a port other than the chosen one is explicitly NoDevice.
  // With port 2, FOSSIL_COM2 gets the line and 1, 3 and 4 get NoDevice; a port outside 1 to 4
  // leaves all four without a device.
  for (int n = 1; n <= 4; ++n) env.emplace_back("FOSSIL_COM" + std::to_string(n), n == port ? line : NoDevice);
  return env;
}

std::string RecordAfter(const Scene& scene) {
  return ReadFile(scene.Dir.Path + "/EXITINFO.BBS");
}

std::string Subst(std::string text, const std::string& files) {
  // The search resumes after the inserted text, so a path that itself contains "@F" is not
  // expanded again and the loop ends. With files "/t/files", "@F/a" becomes "/t/files/a" and the
  // search goes on at index 8.
  for (std::size_t at = text.find("@F"); at != std::string::npos; at = text.find("@F", at + files.size()))
    text.replace(at, 2, files);
  return text;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
    return;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes, so the loop continues from what has been accepted.
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "write " << path << ": " << std::strerror(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

std::string ReadFile(const std::string& path) {
  std::string out;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. A file that cannot be
  // opened gives an empty string, the same as an empty file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return out;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

std::uint8_t PatternByte(std::size_t offset) {
  // Offsets 0, 1 and 2 give 3, 10 and 17, and offset 37 wraps round to 6. Since 7 is odd, all 256
  // byte values occur before the sequence repeats.
  return static_cast<std::uint8_t>((offset * 7 + 3) & 0xFF);
}

std::string MakeRecord(const RecordFields& f) {
  std::string rec(f.Size, '\0');
  // Each byte starts as its pattern value, and only the known fields are written over it. A byte
  // changed outside those fields therefore shows up on comparison.
  for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<char>(PatternByte(i));
  Put16(rec, OffBaud, f.Baud);
  if (OffName < rec.size()) {
    // The name is a length byte followed by at most 35 characters. A 40-character name is stored
    // as 35, and after a shorter one the rest of the field keeps its pattern bytes.
    std::size_t len = std::min<std::size_t>(f.Name.size(), 35);
    rec[OffName] = static_cast<char>(len);
    for (std::size_t i = 0; i < len && OffName + 1 + i < rec.size(); ++i) rec[OffName + 1 + i] = f.Name[i];
  }
  if (OffAttribute < rec.size()) rec[OffAttribute] = static_cast<char>(f.Attribute);
  for (std::size_t i = 0; i < 4 && OffFlags + i < rec.size(); ++i) rec[OffFlags + i] = static_cast<char>(f.Flags[i]);
  Put16(rec, OffMsgsPosted, f.MsgsPosted);
  Put16(rec, OffSecLevel, f.SecLevel);
  Put16(rec, OffCalls, f.Calls);
  return rec;
}

Child Spawn(const SpawnSetup& s) {
  Child c;
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argStore;
  // The binary's path is put in as argv[0] only for the default program. When Program is set, Args
  // must begin with argv[0] itself.
  if (s.Program.empty()) argStore.push_back(KelbrantBinary());
  argStore.insert(argStore.end(), s.Args.begin(), s.Args.end());
  const std::string program = s.Program.empty() ? KelbrantBinary() : s.Program;
  std::vector<char*> argv;
  // argv points into the strings of argStore, so argStore must not change from here on. The same
  // holds for envp and envStore.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(s.Env.begin(), s.Env.end(), [&](const auto& kv) { return kv.first == name; });
    // A line setting leaking in from the test's own environment would pick a
    // real device; only what the test names is passed on.
    if (!replaced && name.substr(0, 9) != "FOSSIL_CO") envStore.emplace_back(entry);
  }
  // Added after the filter, so FOSSIL_COM settings the test names itself, such as those from
  // LineEnv, do reach the child. Inherited entries of the same name were dropped above, so they do
  // not appear twice.
  for (const auto& kv : s.Env) envStore.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (s.StdoutFd < 0 && pipe2(outPipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  if (s.StderrFd < 0 && pipe2(errPipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  int devNull = -1;
  if (s.StdinFd < 0) devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);

  // Taken after the pipes and /dev/null are opened, so the child's copies of those are on the list
  // and get closed too.
  const std::vector<int> openFds = OpenFds();
  const std::vector<int> keep = s.KeepFds;
  const int wanted[3] = {s.StdinFd < 0 ? devNull : s.StdinFd, s.StdoutFd < 0 ? outPipe[1] : s.StdoutFd,
                         s.StderrFd < 0 ? errPipe[1] : s.StderrFd};

  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], devNull})
      if (fd >= 0) close(fd);
    return c;
  }
  if (pid == 0) {
    // Ignored signals and the signal mask survive execve. Without this reset the program would
    // inherit whatever the test process had set.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (s.NewSession && setsid() < 0) ChildFail("setsid");
    // TIOCSCTTY works only for a session leader that has no controlling terminal yet, so it has to
    // come after setsid.
    if (s.ControllingTty >= 0 && ioctl(s.ControllingTty, TIOCSCTTY, 0) != 0) ChildFail("TIOCSCTTY");
    // Move the sources out of the way first, so that one landing on 0-2
    // cannot be overwritten before it is used.
    int moved[3];
    for (int i = 0; i < 3; ++i) {
      // Copies at 200 or above are clear of 0-2. If stdout were to come from descriptor 0, for
      // example, the dup2 for stdin would otherwise replace it first. The copies are close-on-exec
      // and vanish at execve, while dup2 clears that flag on 0-2.
      moved[i] = fcntl(wanted[i], F_DUPFD_CLOEXEC, 200);
      if (moved[i] < 0) ChildFail("dup");
    }
    for (int i = 0; i < 3; ++i)
      if (dup2(moved[i], i) < 0) ChildFail("dup2");
    for (int fd : openFds) {
      if (fd <= 2) continue;
      if (std::find(keep.begin(), keep.end(), fd) != keep.end()) {
        int flags = fcntl(fd, F_GETFD);
        // A kept descriptor reaches the program under the same number, but only once its
        // close-on-exec flag is off.
        if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        continue;
      }
      // Also catches descriptors opened without close-on-exec, which would otherwise stay open in
      // the program and could hold back an end of file elsewhere.
      close(fd);
    }
    if (!s.Dir.empty() && chdir(s.Dir.c_str()) != 0) ChildFail("chdir");
    // execve does not search PATH, and a relative program path is resolved from s.Dir, because
    // chdir has already happened.
    execve(program.c_str(), argv.data(), envp.data());
    ChildFail("execve");
  }
  c.Pid = pid;
  // The parent must drop its copies of the write ends. While it held one, the pipes would never
  // reach end of file and Finish would wait until its deadline.
  for (int fd : {outPipe[1], errPipe[1], devNull})
    if (fd >= 0) close(fd);
  c.OutPipe = outPipe[0];
  c.ErrPipe = errPipe[0];
  // Only the read ends become non-blocking. The two ends of a pipe have separate status flags, so
  // the child's writes still block as usual.
  for (int fd : {c.OutPipe, c.ErrPipe})
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return c;
}

void DrainNow(Child& c) {
  DrainFd(c.OutPipe, c.Out);
  DrainFd(c.ErrPipe, c.Err);
}

Outcome Finish(Child& c, int timeoutMs) {
  Outcome o;
  // Reached when fork failed or the child was already finished. The text gathered so far is still
  // handed back.
  if (c.Pid <= 0) {
    o.Stdout = c.Out;
    o.Stderr = c.Err;
    return o;
  }
  long long deadline = NowMs() + timeoutMs;
  bool reaped = false;
  int status = 0;
  for (;;) {
    // Draining on each round keeps a child with a lot of output from blocking on a full pipe and
    // never exiting.
    DrainNow(c);
    if (!reaped) {
      pid_t r = waitpid(c.Pid, &status, WNOHANG);
      if (r == c.Pid) {
        reaped = true;
        // A grandchild may hold the pipes a little longer; not for ever.
        deadline = std::min(deadline, NowMs() + 500);
      }
    }
    // The exit alone is not enough to stop: output may still sit in the pipes, so the loop goes on
    // until both reach end of file or the time is up. With a timeout of 10000 ms and an exit seen
    // at 300, the wait ends by about 800.
    if (reaped && c.OutPipe < 0 && c.ErrPipe < 0) break;
    long long left = deadline - NowMs();
    if (left <= 0) break;
    pollfd fds[2];
    nfds_t n = 0;
    for (int fd : {c.OutPipe, c.ErrPipe})
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    // Short slices, so that an exit with the pipes held elsewhere is seen.
    int slice = static_cast<int>(std::min<long long>(left, 20));
    // With both pipes closed or never made there is nothing to poll, so the loop just sleeps
    // between checks for the exit.
    if (n > 0)
      poll(fds, n, slice);
    else
      usleep(static_cast<useconds_t>(slice) * 1000);
  }
  if (!reaped) {
    o.TimedOut = true;
    // The signals go out before the reaping. Until then the pid stays taken, so neither it nor the
    // group number can have passed to another process.
    kill(c.Pid, SIGKILL);
    kill(-c.Pid, SIGKILL);  // its own group, when it made one
    while (waitpid(c.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    DrainNow(c);
  }
  for (int* fd : {&c.OutPipe, &c.ErrPipe})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  // Marks the child as done, so its destructor sends no signal and a second Finish returns the
  // same text at once.
  c.Pid = -1;
  if (WIFEXITED(status)) {
    // A timed-out run does not count as exited, even if the child ended by itself just before the
    // kill. Normally such a run reports SIGKILL in Signal.
    o.Exited = !o.TimedOut;
    o.Code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    o.Signal = WTERMSIG(status);
  }
  o.Stdout = c.Out;
  o.Stderr = c.Err;
  return o;
}

Outcome RunKelbrant(const SpawnSetup& s, int timeoutMs) {
  Child c = Spawn(s);
  return Finish(c, timeoutMs);
}

Scene MakeScene(const RecordFields& fields, std::string_view config,
                const std::vector<std::pair<std::string, std::string>>& displayFiles) {
  Scene sc;
  sc.Dir = MakeTempDir();
  sc.Files = sc.Dir.Path + "/files";
  if (mkdir(sc.Files.c_str(), 0755) != 0) ADD_FAILURE() << "mkdir " << sc.Files << ": " << std::strerror(errno);
  // Kept in the scene as well as on disk, so the bytes from RecordAfter can be compared with what
  // the program was given.
  sc.Record = MakeRecord(fields);
  WriteFile(sc.Dir.Path + "/EXITINFO.BBS", sc.Record);
  WriteFile(sc.Files + "/KELBRANT.CFG", config);
  // Written after the configuration, so an entry named KELBRANT.CFG would replace it. The names
  // are relative to the files directory.
  for (const auto& [name, bytes] : displayFiles) WriteFile(sc.Files + "/" + name, bytes);
  return sc;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  // readdir returns names in no fixed order, so they are sorted to give tests a stable list. A
  // directory that cannot be opened gives an empty one.
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// Sockets.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>

int ListenLoopback(std::uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in the address is still 0, so bind picks a free one and getsockname reads it back.
  // The caller's port is set only on success.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int ListenUnixPath(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating NUL must both fit in sun_path, so a path exactly as long as the
  // array is refused too.
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // bind creates the socket file and fails if the path already exists. Closing the descriptor
  // later does not remove the file.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectLoopback(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  int on = 1;
  // Sends small writes at once instead of holding them back to be merged, which would disturb
  // tests that depend on timing.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

int AcceptWithin(int listener, int timeoutMs) {
  pollfd p = {listener, POLLIN, 0};
  long long deadline = NowMs() + timeoutMs;
  for (;;) {
    // The time left is worked out anew on each round, so interrupted calls do not stretch the
    // total wait.
    long long left = deadline - NowMs();
    if (left < 0) return -1;
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) return fd;
  }
}

namespace {

// One read of what is there, waiting at most until the deadline: 1 data,
// 0 nothing yet, -1 end of file or an error.
int ReadSome(int fd, std::string& got, long long deadline) {
  long long left = deadline - NowMs();
  pollfd p = {fd, POLLIN, 0};
  // A negative timeout would make poll wait for ever, so a deadline already past is clamped to 0
  // and becomes a single check.
  int r = poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
  if (r < 0 && errno == EINTR) return 0;
  if (r <= 0) return 0;
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    got.append(buf, static_cast<std::size_t>(n));
    return 1;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return -1;
}

}  // namespace

bool ReadFdUntil(int fd, std::string& got, std::string_view want, int timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  // The search covers all of got, including bytes from earlier calls, so text that has already
  // arrived succeeds without a read. Bytes read beyond the wanted text stay in got for the next
  // call.
  while (got.find(want) == std::string::npos) {
    if (NowMs() >= deadline || ReadSome(fd, got, deadline) < 0) return got.find(want) != std::string::npos;
  }
  return true;
}

// Reads until the descriptor has no more for now. It must be non-blocking, or the last read would
// hang. True means it is still open, even if nothing was read; false means end of file or an
// error, on which DrainFd closes it.
bool ReadAvailable(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Collects input for the whole time instead of stopping at the first data. False means the other
// side closed or failed before the time was up.
bool ReadFdFor(int fd, std::string& got, int timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  while (NowMs() < deadline)
    if (ReadSome(fd, got, deadline) < 0) return false;
  return true;
}

bool WriteFdAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. Ptys and pipes are not sockets, so for them send fails with ENOTSOCK
    // and write takes over. When the result is false, part of the bytes may already have been
    // sent.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t body = line.find("]: ");
    // Cuts everything up to and including the first "]: ". A line such as "name[12]: decision: x"
    // becomes "decision: x", and a line without that mark is kept whole.
    lines.push_back(body == std::string::npos ? line : line.substr(body + 3));
    at = end + 1;
  }
  return lines;
}

std::string DecisionLine(const std::string& log) {
  for (const std::string& line : LogLines(log))
    if (line.rfind("decision: ", 0) == 0) return line;
  return "";
}
