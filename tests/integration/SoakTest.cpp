// A soak: 1,000 whole runs of the built program back to back, each with a
// record, a configuration and display files drawn from a fixed seed: level
// lines good and bad, masks good and bad, display files of random bytes and
// control codes. For every run the test works out the outcome on its own
// (exit code, every byte on the screen and console, the record afterwards)
// and checks it; over the soak, that no run dies of a signal, leaves a file
// behind, holds a descriptor it should not, or needs more memory for a
// bigger file.
//
// Most runs have no line (a local logon); one in five has a socket pair as
// the caller's line, read to the end, or hung up as soon as the first bytes
// come (the program then sits in its first key wait, where the test looks at
// the descriptors it holds).
//
// A failure names its run's seed; KELBRANT_SEED=<seed> replays that run.

#include "tests/integration/Harness.h"

#include "tests/fakes/Reference.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

const std::string AnsiBanner = "\x1b[1;37;40m\r\n\x1b[1;37;40mKelbrant for RA - Ver: 1.20\r\n";
const std::string PlainBanner = "\r\nKelbrant for RA - Ver: 1.20\r\n";
const std::string LostLines = "\n\xfe Carrier Lost! Aborting \"Wait for ENTER\" feature\n";
const char* const DisplayNames[8] = {"Special.ans",  "Special.ASC",  "Exempt.ans",   "Exempt.ASC",
                                     "RatioBad.ans", "RatioBad.ASC", "Ratio-Ok.ans", "Ratio-Ok.ASC"};

std::string Decimal(long long v) {
  return std::to_string(v);
}

// ---------------------------------------------------------------------------
// The records of a run: the numbers, lines, masks and macros follow the
// reference rules that the fuzzers hold the program to as well.

struct Entry {
  std::uint16_t Level = 0;
  std::int16_t Ratio = 0;
  std::string Ok, Bad;
  bool IsLevel = true;
  std::uint16_t OkLevel = 0, BadLevel = 0;
};

struct Fields {
  std::uint16_t Baud = 0;
  std::string Name;
  std::uint8_t Attribute = 0;
  std::uint8_t Flags[4] = {};
  std::uint16_t Msgs = 0, Level = 0, Calls = 0;
};

void Put16(std::string& rec, std::size_t at, std::uint16_t v) {
  rec[at] = static_cast<char>(v & 0xFF);
  rec[at + 1] = static_cast<char>(v >> 8);
}

bool ExactHalf(long long c, long long m) {
  const long long ac = c < 0 ? -c : c, am = m < 0 ? -m : m;
  return (ac * 100) % am * 2 == am;
}

// ---------------------------------------------------------------------------
// One run.

enum class LineKind : std::uint8_t { None, SocketRead, SocketHungUp };

struct SoakRun {
  std::uint64_t Seed = 0;
  LineKind Line = LineKind::None;
  std::string Record;
  std::string Config;
  std::vector<std::pair<std::string, std::string>> Display;
  // The outcome.
  int Code = 0;
  std::string Screen;
  std::string Stream;  // what the caller's line carries
  std::string After;   // the record afterwards
  std::string Kind;    // for the figures: how the run ended
  bool BigFile = false;
  std::string DisplayName;      // the file the run plays
  bool MissingDisplay = false;  // the screen then ends in the message that names it
};

std::string NumberForm(Random& rnd, std::uint16_t level) {
  switch (rnd.Below(8)) {
    case 0: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "$%X", level);
      return buf;
    }
    case 1:
      return "+" + Decimal(level);
    case 2:
      return "00" + Decimal(level);
    case 3:
      return level == 65535 ? "-1" : Decimal(level + 65536);
    default:
      return Decimal(level);
  }
}

std::string MaskText(Random& rnd, bool valid) {
  static const char Letters[] = "ABCDabcd";
  static const char Marks[] = "Xx-?";
  std::string m(1, Letters[rnd.Below(8)]);
  for (int i = 0; i < 8; ++i) m += Marks[rnd.Below(4)];
  if (!valid) {
    switch (rnd.Below(4)) {
      case 0:
        m[rnd.Between(1, 8)] = rnd.Chance(50) ? 'Y' : '0';
        break;
      case 1:
        m.resize(rnd.Between(1, 8));
        break;
      case 2:
        m[0] = 'E';
        break;
      default:
        m = Decimal(static_cast<long long>(rnd.Below(300)));
        break;
    }
  } else if (rnd.Chance(20)) {
    m += "-Z";
  }
  return m;
}

std::string ActionText(Random& rnd, bool valid) {
  static const char* const Bad[] = {"x15", "", "2147483648", "$100000000", "1.5", "$", "-", "15x", "$G"};
  if (!valid) return rnd.Pick(Bad);
  static const char* const Good[] = {"15", "30", "$1F", "+7", "-1", "70000", "0", "$FFFFFFFF", "2147483647", "20"};
  return rnd.Pick(Good);
}

std::string ConfigLine(Random& rnd, const std::uint16_t levels[], std::size_t levelCount) {
  const std::uint16_t level = levels[rnd.Below(levelCount)];
  static const char* const Ratios[] = {"10", "-1", "0", "3", "1", "32767", "-5", "five", "$A", "+2", "65535", "40000"};
  std::string ratio = rnd.Pick(Ratios);
  std::string ok, bad;
  const std::size_t kind = rnd.Below(100);
  if (kind < 55) {
    ok = ActionText(rnd, true);
    bad = ActionText(rnd, true);
  } else if (kind < 88) {
    ok = MaskText(rnd, rnd.Chance(85));
    bad = rnd.Chance(15) ? ActionText(rnd, true) : MaskText(rnd, rnd.Chance(80));
  } else if (kind < 91) {
    ok = ActionText(rnd, rnd.Chance(30));
    bad = ActionText(rnd, rnd.Chance(50));
  } else {
    std::string line;
    switch (rnd.Below(10)) {
      case 0:
      case 1:
      case 2:
        return "; level ratio ok bad";
      case 3:
      case 4:
        return "";
      case 5:
        return Decimal(level) + "\t10\t30\t15";
      case 6:
        return " ;" + Decimal(level) + " 10 30 15";
      case 7:
        return Decimal(level) + " 10";
      default:
        return Decimal(level) + " 10 30 15 " + std::string(rnd.Between(250, 400), 'r');
    }
  }
  std::string line = std::string(rnd.Below(3), ' ') + NumberForm(rnd, level) + std::string(rnd.Between(1, 3), ' ') +
                     ratio + " " + ok + std::string(rnd.Between(1, 2), ' ') + bad;
  if (rnd.Chance(20)) line += "  remark " + Decimal(static_cast<long long>(rnd.Below(1000)));
  if (rnd.Chance(3)) line = std::string(rnd.Between(250, 300), '7') + " " + line;
  return line;
}

std::string DisplayBody(Random& rnd, bool waits, bool pauses, bool huge) {
  std::size_t size;
  const std::size_t pick = rnd.Below(1000);
  if (pick < 50)
    size = 0;
  else if (pick < 550)
    size = rnd.Between(1, 300);
  else if (pick < 900)
    size = rnd.Between(300, 4000);
  else
    size = rnd.Between(4000, 70000);
  if (huge) size = rnd.Between(1u << 20, 3u << 20);
  std::string s;
  s.reserve(size + 16);
  int pausesLeft = 3;
  static const char Selectors[] = "AaMmPpBbCcDdEeZ9 \r\x1a\x01";
  while (s.size() < size) {
    const std::size_t k = rnd.Below(1000);
    if (k < 8 && waits) {
      s += '\x01';
    } else if (k < 10 && pauses && pausesLeft > 0) {
      s += '\x02';
      --pausesLeft;
    } else if (k < 14) {
      s += '\x03';
    } else if (k < 40) {
      s += rnd.Chance(50) ? '\x06' : '\x0b';
      s += rnd.Chance(90) ? Selectors[rnd.Below(sizeof Selectors - 1)] : static_cast<char>(rnd.Below(256));
    } else if (k < 41) {
      s += '\x1a';
    } else {
      auto b = static_cast<unsigned char>(rnd.Chance(70) ? ' ' + rnd.Below(95) : rnd.Below(256));
      if (b == 1 || b == 2 || b == 3 || b == 6 || b == 11 || b == 26) b = '#';
      s += static_cast<char>(b);
    }
  }
  if (rnd.Chance(5))
    s += rnd.Chance(50) ? '\x06' : '\x0b';  // a code with no selector left
  else if (rnd.Chance(40))
    s += "\x1a"
         "SAUCE00 \x01\x02 trailer";
  return s;
}

// What the program shows for the display file, and the caller's stream.
void Play(const std::string& file, const Fields& f, const Entry& e, bool lostAtOnce, SoakRun& run) {
  bool lost = lostAtOnce;
  for (std::size_t i = 0; i < file.size(); ++i) {
    const char b = file[i];
    if (b == '\x1a') return;
    if (b == '\x01') {
      lost = true;
      run.Screen += LostLines;
    } else if (b == '\x02') {
      if (!(lost && f.Baud != 0)) ADD_FAILURE() << "a pause that would be honoured";
    } else if (b == '\x03') {
    } else if (b == '\x06' || b == '\x0b') {
      const char selector = i + 1 < file.size() ? file[++i] : '\x1a';
      const std::string text =
          ref::MacroText(static_cast<std::uint8_t>(b), selector, {f.Name, f.Calls, f.Msgs, e.Ratio, e.Level});
      run.Screen += text;
      run.Stream += text;
    } else {
      run.Screen += b;
      run.Stream += b;
    }
  }
}

SoakRun MakeRun(std::uint64_t seed) {
  Random rnd{seed * 0x2545F4914F6CDD1Dull + 7};
  SoakRun run;
  run.Seed = seed;
  if (seed % 10 == 3) run.Line = LineKind::SocketRead;
  if (seed % 10 == 7) run.Line = LineKind::SocketHungUp;

  static const std::uint16_t LevelPool[] = {20, 0, 65535, 100, 15, 30, 7};
  std::uint16_t levels[8];
  for (int i = 0; i < 7; ++i) levels[i] = LevelPool[i];
  levels[7] = static_cast<std::uint16_t>(rnd.Below(65536));

  // The record.
  std::size_t size = 476;
  const std::size_t sizePick = rnd.Below(100);
  if (sizePick < 3)
    size = rnd.Below(476);
  else if (sizePick < 25)
    size = rnd.Between(477, 1200);
  std::string rec(std::max<std::size_t>(size, 476), '\0');
  for (char& c : rec) c = static_cast<char>(rnd.Below(256));
  static const std::uint16_t Counts[] = {0, 1, 2, 9, 10, 11, 25, 120, 121, 32767, 32768, 40000, 65535};
  Fields f;
  f.Baud = rnd.Chance(30) ? 0 : static_cast<std::uint16_t>(rnd.Between(1, 65535));
  if (run.Line != LineKind::None && f.Baud == 0) f.Baud = 2400;
  const std::size_t nameLength = rnd.Below(36);
  for (std::size_t i = 0; i < nameLength; ++i)
    f.Name += static_cast<char>(rnd.Chance(80) ? 'A' + rnd.Below(26) : rnd.Below(256));
  f.Attribute = static_cast<std::uint8_t>(rnd.Below(256));
  for (auto& flag : f.Flags) flag = static_cast<std::uint8_t>(rnd.Below(256));
  f.Msgs = rnd.Chance(70) ? rnd.Pick(Counts) : static_cast<std::uint16_t>(rnd.Below(65536));
  f.Calls = rnd.Chance(70) ? rnd.Pick(Counts) : static_cast<std::uint16_t>(rnd.Below(65536));
  f.Level = levels[rnd.Below(8)];
  // Two decimals of an exact half depend on how the quotient is rounded in
  // binary; such counts are left out.
  while (ExactHalf(static_cast<std::int16_t>(f.Calls == 0 ? 1 : f.Calls),
                   static_cast<std::int16_t>(f.Msgs == 0 ? 1 : f.Msgs)))
    f.Calls = static_cast<std::uint16_t>(f.Calls + 1);
  Put16(rec, OffBaud, f.Baud);
  rec[OffName] = static_cast<char>(f.Name.size());
  for (std::size_t i = 0; i < f.Name.size(); ++i) rec[OffName + 1 + i] = f.Name[i];
  rec[OffAttribute] = static_cast<char>(f.Attribute);
  for (std::size_t i = 0; i < 4; ++i) rec[OffFlags + i] = static_cast<char>(f.Flags[i]);
  Put16(rec, OffMsgsPosted, f.Msgs);
  Put16(rec, OffSecLevel, f.Level);
  Put16(rec, OffCalls, f.Calls);
  rec.resize(size);
  run.Record = rec;
  run.After = rec;

  // The configuration: random lines, the caller's level among them mostly.
  const std::size_t lineCount = rnd.Between(0, 10);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < lineCount; ++i) lines.push_back(ConfigLine(rnd, levels, 8));
  if (rnd.Chance(85)) {
    std::uint16_t mine[1] = {f.Level};
    std::string line;
    do line = ConfigLine(rnd, mine, 1);
    while (line.empty() || line[0] == ';');
    lines.insert(lines.begin() + static_cast<long>(rnd.Below(lines.size() + 1)), line);
  }
  static const char* const Ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (rnd.Chance(3)) run.Config += "\x1a";
    run.Config += lines[i];
    if (i + 1 < lines.size() || rnd.Chance(80)) run.Config += rnd.Pick(Ends);
  }

  // The banner and what follows it.
  const bool ansi = (f.Attribute & 8) != 0;
  run.Screen = ansi ? AnsiBanner : PlainBanner;
  run.Stream = run.Screen;
  const bool pauses = run.Line == LineKind::None && f.Baud != 0;
  const bool waits = run.Line != LineKind::SocketRead;
  for (const char* name : DisplayNames) run.Display.emplace_back(name, "x\r\n");

  if (size < 476) {
    run.Code = 100;
    run.Screen = "Runtime error 100 at 0001:0001.\n";
    run.Stream.clear();
    run.Kind = "short record";
    return run;
  }
  Entry entry;
  bool found = false;
  for (const std::string& line : ref::Lines(run.Config)) {
    if (line.empty() || line[0] == ';') continue;
    Entry e;
    e.Level = static_cast<std::uint16_t>(ref::TextToInt(ref::ExtractWords(line, 1, 1)));
    e.Ratio = ref::TextToInt(ref::ExtractWords(line, 2, 1));
    e.Ok = ref::ExtractWords(line, 3, 1);
    e.IsLevel = e.Ok.empty() || !ref::SetLetter(e.Ok[0]);
    std::uint32_t v = 0;
    bool bad = false;
    if (e.IsLevel) {
      bad = !ref::Number(e.Ok, v);
      e.OkLevel = static_cast<std::uint16_t>(v & 0xFFFF);
    }
    e.Bad = ref::ExtractWords(line, 4, 1);
    if (!bad && e.IsLevel) {
      bad = !ref::Number(e.Bad, v);
      e.BadLevel = static_cast<std::uint16_t>(v & 0xFFFF);
    }
    if (bad) {
      run.Code = 1;
      run.Screen += "Error in the configuration file!\nLine with error: " + line + "\n";
      run.Kind = "configuration error";
      return run;
    }
    if (e.Level == f.Level) {
      entry = e;
      found = true;
      break;
    }
  }
  if (!found) {
    run.Code = 1;
    run.Screen += "Unable to find this users security level in the config file.\nProgram ABORT!\n";
    run.Kind = "level not found";
    return run;
  }

  const long long c = f.Calls == 0 ? 1 : f.Calls, m = f.Msgs == 0 ? 1 : f.Msgs, r = entry.Ratio;
  int cls = r == -1 ? 0 : r == 0 ? 1 : c > r * m ? 2 : 3;
  const bool badAction = cls == 2;
  std::uint8_t flags[4];
  std::memcpy(flags, f.Flags, 4);
  std::uint16_t level = f.Level;
  if (entry.IsLevel) {
    level = badAction ? entry.BadLevel : entry.OkLevel;
  } else if (!ref::ApplyMask(badAction ? entry.Bad : entry.Ok, flags)) {
    run.Code = 0;
    run.Screen += " Command Line Error - Program Terminating!\n";
    run.Kind = "malformed mask";
    return run;
  }
  const std::string name = DisplayNames[cls * 2 + (ansi ? 0 : 1)];
  run.DisplayName = name;
  if (rnd.Chance(6)) {
    run.Display.erase(
        std::find_if(run.Display.begin(), run.Display.end(), [&](const auto& d) { return d.first == name; }));
    run.Code = 1;
    run.MissingDisplay = true;
    run.Kind = "display file missing";
    return run;
  }
  // A few runs play a file of megabytes, to show that memory stays flat.
  const std::string body = DisplayBody(rnd, waits, pauses, seed % 200 == 9);
  run.BigFile = body.size() > (1u << 20);
  for (auto& d : run.Display)
    if (d.first == name) d.second = body;
  Play(body, f, entry, f.Baud != 0 && run.Line == LineKind::None, run);
  run.Code = 0;
  Put16(run.After, OffSecLevel, level);
  for (std::size_t i = 0; i < 4; ++i) run.After[OffFlags + i] = static_cast<char>(flags[i]);
  run.Kind = entry.IsLevel ? "new level" : "flag mask";
  if (f.Baud == 0) run.Stream.clear();
  return run;
}

std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') fds.push_back(std::atoi(e->d_name));
    closedir(d);
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

// What a child holds, by descriptor, while it sleeps.
std::vector<std::string> ChildDescriptors(pid_t pid) {
  std::vector<std::string> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& n : ListDir(dir)) {
    char target[512];
    ssize_t len = readlink((dir + "/" + n).c_str(), target, sizeof target - 1);
    out.push_back(n + " " + (len > 0 ? std::string(target, static_cast<std::size_t>(len)) : "?"));
  }
  return out;
}

long PeakResidentKb(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  // Until its exec the child is a copy of the test.
  if (status.compare(0, 15, "Name:\tkelbrant\n") != 0) return 0;
  const std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

bool SleepsInPoll(pid_t pid) {
  std::string s = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return std::sscanf(s.c_str(), "%ld", &number) == 1 && (number == 7 || number == 271);
}

struct Result {
  Outcome Out;
  std::string Caller;
  long MaxRssKb = 0;
  long long Ms = 0;
  std::vector<std::string> HeldInWait;  // descriptors seen during a key wait
};

// Spawns, moves the bytes, and reaps with the child's resource use.
Result Execute(const SpawnSetup& setup, int peer, bool hangUpAtFirstByte, int timeoutMs) {
  Result r;
  const long long start = NowMs();
  Child kid = Spawn(setup);
  const long long deadline = start + timeoutMs;
  int status = 0;
  rusage use{};
  bool reaped = false;
  while (!reaped) {
    DrainNow(kid);
    if (peer >= 0) {
      char buf[65536];
      for (;;) {
        ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        r.Caller.append(buf, static_cast<std::size_t>(n));
      }
      if (hangUpAtFirstByte && !r.Caller.empty()) {
        // The program is in its first key wait, or on its way out: a look at
        // what it holds, then the line goes.
        for (long long until = NowMs() + 50; NowMs() < until;) {
          if (SleepsInPoll(kid.Pid)) {
            r.HeldInWait = ChildDescriptors(kid.Pid);
            break;
          }
          usleep(1000);
        }
        close(peer);
        peer = -1;
      }
    }
    // The program's peak resident size so far, as the kernel keeps it; the
    // resource use that wait4 reports would count the test's own pages that
    // the child had before its exec.
    r.MaxRssKb = std::max(r.MaxRssKb, PeakResidentKb(kid.Pid));
    pid_t w = wait4(kid.Pid, &status, WNOHANG, &use);
    if (w == kid.Pid) {
      reaped = true;
      break;
    }
    if (NowMs() > deadline) {
      kill(kid.Pid, SIGKILL);
      while (wait4(kid.Pid, &status, 0, &use) < 0 && errno == EINTR) {
      }
      r.Out.TimedOut = true;
      reaped = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (peer >= 0) fds[n++] = {peer, POLLIN, 0};
    for (int fd : {kid.OutPipe, kid.ErrPipe})
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    poll(fds, n, 2);
  }
  r.Ms = NowMs() - start;
  // The pipes' last bytes, then they are closed.
  for (long long until = NowMs() + 1000; (kid.OutPipe >= 0 || kid.ErrPipe >= 0) && NowMs() < until;) {
    DrainNow(kid);
    pollfd fds[2];
    nfds_t n = 0;
    for (int fd : {kid.OutPipe, kid.ErrPipe})
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    if (n > 0) poll(fds, n, 5);
  }
  for (int* fd : {&kid.OutPipe, &kid.ErrPipe})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  r.Out.Stdout = kid.Out;
  r.Out.Stderr = kid.Err;
  if (peer >= 0) {
    char buf[65536];
    for (;;) {
      ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      r.Caller.append(buf, static_cast<std::size_t>(n));
    }
    close(peer);
  }
  if (WIFEXITED(status) && !r.Out.TimedOut) {
    r.Out.Exited = true;
    r.Out.Code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.Out.Signal = WTERMSIG(status);
  }
  return r;
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// Where two texts part, with a little of each from there.
std::string Difference(const std::string& got, const std::string& want) {
  const std::size_t at =
      static_cast<std::size_t>(std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
  auto show = [&](const std::string& s) {
    std::string out;
    for (std::size_t i = at; i < s.size() && i < at + 40; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      char buf[8];
      std::snprintf(buf, sizeof buf, c >= 32 && c < 127 ? "%c" : "\\x%02x", c);
      out += buf;
    }
    return out;
  };
  return std::to_string(at) + ": \"" + show(got) + "\" found, \"" + show(want) + "\" wanted";
}

struct Figures {
  int Runs = 0, SocketRuns = 0, Valgrind = 0, LongestMs = 0;
  long MaxRssSmallKb = 0, MaxRssBigKb = 0;
  std::vector<std::pair<std::string, int>> Kinds;
  void Count(const std::string& kind) {
    for (auto& k : Kinds)
      if (k.first == kind) {
        ++k.second;
        return;
      }
    Kinds.emplace_back(kind, 1);
  }
};

void CheckRun(const SoakRun& run, Figures& fig, bool underValgrind, const std::string& valgrindLog) {
  SCOPED_TRACE("seed " + std::to_string(run.Seed) + " (replay: KELBRANT_SEED=" + std::to_string(run.Seed) + "), " +
               run.Kind + (underValgrind ? ", under valgrind" : "") +
               (run.Line == LineKind::SocketRead     ? ", socket read to the end"
                : run.Line == LineKind::SocketHungUp ? ", socket hung up"
                                                     : ", no line"));
  Scene scene = MakeScene({}, run.Config, run.Display);
  WriteFile(scene.Dir.Path + "/EXITINFO.BBS", run.Record);
  const std::vector<std::string> fileNames = ListDir(scene.Files);

  SpawnSetup setup;
  setup.Args = {"1", scene.Files};
  setup.Dir = scene.Dir.Path;
  int peer = -1, childEnd = -1;
  std::string line = "none";
  if (run.Line != LineKind::None) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    peer = pair[0];
    childEnd = pair[1];
    setup.KeepFds = {childEnd};
    line = "socket:" + std::to_string(childEnd);
  }
  setup.Env = LineEnv(line);
  if (underValgrind) {
    setup.Program = "/usr/bin/valgrind";
    setup.Args = {"valgrind", "--track-fds=yes", "--error-exitcode=99", "--log-file=" + valgrindLog, KelbrantBinary(),
                  "1",        scene.Files};
  }
  Result r = Execute(setup, peer, run.Line == LineKind::SocketHungUp, underValgrind ? 60000 : 20000);
  if (childEnd >= 0) close(childEnd);

  ++fig.Runs;
  if (run.Line != LineKind::None) ++fig.SocketRuns;
  fig.Count(run.Kind);
  fig.LongestMs = std::max(fig.LongestMs, static_cast<int>(r.Ms));
  if (!underValgrind) {
    long& bound = run.BigFile ? fig.MaxRssBigKb : fig.MaxRssSmallKb;
    bound = std::max(bound, r.MaxRssKb);
  }

  EXPECT_FALSE(r.Out.TimedOut);
  EXPECT_TRUE(r.Out.Exited) << "ended by signal " << r.Out.Signal;
  EXPECT_EQ(r.Out.Code, run.Code);
  const std::string screen =
      run.Screen +
      (run.MissingDisplay ? "Unable to locate " + scene.Files + "/" + run.DisplayName + "\nProgram abort!\n" : "");
  EXPECT_TRUE(r.Out.Stdout == screen) << "screen: " << r.Out.Stdout.size() << " bytes, " << screen.size()
                                      << " wanted; from byte " << Difference(r.Out.Stdout, screen);
  EXPECT_EQ(r.Out.Stderr, "");
  const std::string record = ReadFile(scene.Dir.Path + "/EXITINFO.BBS");
  EXPECT_TRUE(record == run.After) << (record == run.Record ? "the host's record" : "another record");
  EXPECT_EQ(ListDir(scene.Dir.Path), (std::vector<std::string>{"EXITINFO.BBS", "files"}));
  EXPECT_EQ(ListDir(scene.Files), fileNames);
  if (run.Line == LineKind::SocketRead) {
    EXPECT_TRUE(r.Caller == run.Stream) << "caller: " << r.Caller.size() << " bytes, " << run.Stream.size()
                                        << " wanted";
  } else if (run.Line == LineKind::SocketHungUp) {
    EXPECT_TRUE(run.Stream.compare(0, r.Caller.size(), r.Caller) == 0 && r.Caller.size() <= run.Stream.size())
        << "the caller got bytes that are not the display's";
  }
  // Pauses come only after the carrier is known lost, and are skipped.
  if (!underValgrind && !run.BigFile) {
    EXPECT_LT(r.Ms, 1500) << "a run of " << r.Ms << " ms";
  }
  // During a key wait the program holds the standard three, the line and
  // the display file: the configuration is closed by then.
  if (!r.HeldInWait.empty()) {
    const std::string displayPath = scene.Files + "/" + run.DisplayName;
    std::vector<std::string> unexpected;
    // Standard output may be held twice: once as the host gave it, once as
    // a description of the program's own, which never waits.
    std::string standardOut;
    for (const std::string& d : r.HeldInWait)
      if (d.substr(0, d.find(' ')) == "1") standardOut = d.substr(d.find(' ') + 1);
    for (const std::string& d : r.HeldInWait) {
      const std::string fd = d.substr(0, d.find(' '));
      const std::string target = d.substr(d.find(' ') + 1);
      if (fd == "0" || fd == "1" || fd == "2" || fd == std::to_string(childEnd)) continue;
      if (target == displayPath || target == standardOut) continue;
      unexpected.push_back(d);
    }
    EXPECT_TRUE(unexpected.empty()) << "held during a key wait: " << ::testing::PrintToString(unexpected);
  }
  if (underValgrind) {
    ++fig.Valgrind;
    const std::string log = ReadFile(valgrindLog);
    std::vector<std::string> open;
    for (std::size_t at = log.find("Open file descriptor "); at != std::string::npos;
         at = log.find("Open file descriptor ", at + 1)) {
      std::string entry = log.substr(at, log.find('\n', at) - at);
      if (entry.find(valgrindLog) == std::string::npos) open.push_back(entry);
    }
    EXPECT_TRUE(open.empty()) << "open at exit: " << ::testing::PrintToString(open);
    EXPECT_NE(log.find("ERROR SUMMARY: 0 errors"), std::string::npos) << log;
    unlink(valgrindLog.c_str());
  }
}

std::size_t SoakRuns() {
  return 1000;
}

}  // namespace

// The soak. In the sanitizer build the 1,000 runs stay; valgrind, whose
// shadow memory cannot sit beside the sanitizer's, checks descriptors and
// memory in the plain build only.
TEST(Soak, ThousandRandomRunsEachEndAsWorkedOutWithNothingLeftBehind) {
  std::vector<std::uint64_t> seeds;
  if (const char* replay = std::getenv("KELBRANT_SEED"); replay != nullptr && *replay != '\0') {
    seeds.push_back(std::strtoull(replay, nullptr, 10));
  } else {
    for (std::size_t i = 0; i < SoakRuns(); ++i) seeds.push_back(100000 + i);
  }
  const bool valgrind = !Sanitized() && access("/usr/bin/valgrind", X_OK) == 0;
  TempDir logs = MakeTempDir();
  const std::vector<int> fdsBefore = OpenDescriptors();
  const long long start = NowMs();
  Figures fig;
  int playing = 0;
  for (std::uint64_t seed : seeds) {
    const SoakRun run = MakeRun(seed);
    // Every fortieth run with no line that plays its display goes under
    // valgrind as well. (An early end may leave the file it was reading open
    // for the system to close; the check is for runs that go the whole way.)
    const bool plays = run.Line == LineKind::None && run.Code == 0 && !run.DisplayName.empty();
    const bool underValgrind = valgrind && plays && ++playing % 40 == 1;
    CheckRun(run, fig, underValgrind, logs.Path + "/valgrind.log");
  }
  const long long ms = NowMs() - start;
  EXPECT_EQ(OpenDescriptors(), fdsBefore) << "the test itself leaked descriptors over the soak";
  // Memory stays flat: a display file of megabytes takes no more than a small
  // one (a margin for the pages the bigger output touches).
  if (fig.MaxRssBigKb > 0 && fig.MaxRssSmallKb > 0) {
    EXPECT_LE(fig.MaxRssBigKb, fig.MaxRssSmallKb + 2048) << "peak RSS with a big file " << fig.MaxRssBigKb << " KiB";
  }
  EXPECT_LE(fig.MaxRssSmallKb, Sanitized() ? 256 * 1024 : 32 * 1024) << "peak RSS " << fig.MaxRssSmallKb << " KiB";
  std::string kinds;
  for (const auto& k : fig.Kinds) kinds += " " + k.first + " " + std::to_string(k.second) + ";";
  std::printf(
      "soak: %d runs in %lld ms (%d on a socket, %d under valgrind), longest %d ms; peak RSS %ld KiB, %ld KiB with a "
      "file of megabytes;%s\n",
      fig.Runs, ms, fig.SocketRuns, fig.Valgrind, fig.LongestMs, fig.MaxRssSmallKb, fig.MaxRssBigKb, kinds.c_str());
}
