// Line faults on the built program, drawn from fixed seeds: a caller who
// hangs up at a random byte of the display or during a key wait, keys and
// stop keys typed at random points, an operator's key and Ctrl-C on a
// keyboard of the program's own, and the host's SIGHUP, SIGPIPE, SIGINT and
// SIGTERM at random moments; on a pseudo-terminal whose master the test
// holds and on a socket pair. For every run the test works out what the
// program must do and checks the exit code, the caller's bytes, the local
// screen and console, the record, the folder and the terminal settings.
//
// A failure names its seed; KELBRANT_SEED=<seed> replays that run alone.

#include "tests/integration/Harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string AnsiBanner = "\x1b[1;37;40m\r\n\x1b[1;37;40mKelbrant for RA - Ver: 1.20\r\n";
const std::string PlainBanner = "\r\nKelbrant for RA - Ver: 1.20\r\n";
const std::string LostLines = "\n\xfe Carrier Lost! Aborting \"Wait for ENTER\" feature\n";
// The first console line after a break, then the break's own line.
const std::string BreakLines = "\n^C\n";
const std::string Config = "; level ratio ok bad\r\n10 5 20 5\r\n20 10 30 15\r\n";

// How far past the byte at which a stop key was typed the output may go: the
// kernel's buffer between the program and the caller (about 24 KiB on a
// pseudo-terminal, less on the socket pair with its small buffers), the
// driver's own 8 KiB, and one 4 KiB block before the input is looked at.
constexpr std::size_t StopReach = 96 * 1024;

// ---------------------------------------------------------------------------
// Seeded choices. The generator is spelled out so that a seed means the same
// run wherever the test is built.

// ---------------------------------------------------------------------------
// The caller and the display.

struct Macro {
  char Code;
  char Selector;
  const char* Text;
};

// Two callers of level 20 (ratio 10, ok level 30, bad level 15).
struct Caller {
  const char* Who;
  std::uint16_t Calls;
  const char* File;  // for an ANSI caller; the plain form ends in .ASC
  std::uint16_t LevelAfter;
  std::vector<Macro> Macros;
};

const Caller Callers[] = {
    {"25 calls, 2 messages: over the ratio",
     25,
     "RatioBad",
     15,
     {{6, 'A', "SAM CALLER"},
      {6, 'm', "2"},
      {6, 'P', "25"},
      {11, 'a', "12.50"},
      {11, 'B', "10:1"},
      {11, 'c', "20"},
      {11, 'D', "-5"},
      {11, 'e', "1"},
      {6, 'Z', ""},
      {11, '\r', ""}}},
    {"15 calls, 2 messages: within the ratio",
     15,
     "Ratio-Ok",
     30,
     {{6, 'a', "SAM CALLER"},
      {6, 'M', "2"},
      {6, 'p', "15"},
      {11, 'A', "7.50"},
      {11, 'b', "10:1"},
      {11, 'C', "20"},
      {11, 'd', "5"},
      {11, 'E', "0"},
      {11, '9', ""},
      {6, '\x1a', ""}}},
};

enum class ItemKind : std::uint8_t { Text, Macro, Wait, Pause, StopOn };

struct Item {
  ItemKind Kind;
  std::string File;   // the bytes in the display file
  std::string Shown;  // what the program sends for it
};

// What the test does while the program sits in a key wait.
enum class WaitAct : std::uint8_t { Key, HangUp, Hup, Term, LocalKey };
struct WaitPlan {
  WaitAct Act = WaitAct::Key;
  std::string Burst;       // Key: typed in one write; its first byte ends the wait
  bool IntFirst = false;   // a break before the act: kill, or Ctrl-C on the keyboard
  bool PipeFirst = false;  // SIGPIPE before the act
  int DelayMs = 0;         // how long the test lets the wait run first
};

// What the test does once the caller has received a given byte of a stretch
// of the display between two key waits.
enum class TextAct : std::uint8_t { None, HangUp, Hup, Term, Stop, Int, Pipe };
struct TextPlan {
  TextAct Act = TextAct::None;
  std::size_t At = 0;  // shown bytes of the stretch received before acting
};

struct Scenario {
  std::uint64_t Seed = 0;
  bool Socket = false;
  bool Keyboard = false;  // standard input is a terminal of the program's own
  const Caller* Who = nullptr;
  bool Ansi = true;
  std::uint16_t Baud = 2400;
  std::vector<Item> Items;
  std::vector<WaitPlan> Waits;  // one per wait item
  std::vector<TextPlan> Texts;  // one per stretch: before the first wait, after each
  std::string Trailer;          // after the Ctrl-Z, never shown
};

std::string PlainText(Random& rnd, std::size_t size) {
  static const char* const Pieces[] = {"\r\n", "\x1b[1;31m", "\x1b[0m", "\xdb\xb2\xb1\xb0", "\xc9\xcd\xbb", " ", "\t"};
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    std::size_t pick = rnd.Below(20);
    if (pick < 3) {
      s += Pieces[rnd.Below(sizeof Pieces / sizeof Pieces[0])];
    } else if (pick < 5) {
      auto b = static_cast<unsigned char>(rnd.Below(256));
      if (b == 1 || b == 2 || b == 3 || b == 6 || b == 11 || b == 26) b = '.';
      s += static_cast<char>(b);
    } else {
      s += static_cast<char>(' ' + rnd.Below(95));
    }
  }
  s.resize(size);
  return s;
}

void AddText(std::vector<Item>& items, std::string text) {
  items.push_back({ItemKind::Text, text, text});
}

// Builds one run: the display stretch by stretch, with the test's acts.
// Pauses go only where the carrier is already known to be gone, so a run
// that honours one takes two seconds longer than allowed.
Scenario MakeScenario(std::uint64_t seed, bool socket) {
  Random rnd{seed * 0x2545F4914F6CDD1Dull + 1};
  Scenario sc;
  sc.Seed = seed;
  sc.Socket = socket;
  sc.Keyboard = rnd.Chance(35);
  sc.Who = &Callers[rnd.Below(2)];
  sc.Ansi = rnd.Chance(80);
  static const std::uint16_t Bauds[] = {300, 2400, 14400, 33600, 65535};
  sc.Baud = Bauds[rnd.Below(5)];

  const std::size_t waits = rnd.Between(0, 5);
  bool stopOn = false;     // a Ctrl-C has been placed
  bool lossKnown = false;  // the program knows the caller is gone here
  bool synced = true;      // the test can still tell where the program is
  for (std::size_t stretch = 0; stretch <= waits; ++stretch) {
    if (stretch > 0) {
      sc.Items.push_back({ItemKind::Wait, "\x01", ""});
      WaitPlan w;
      w.DelayMs = static_cast<int>(rnd.Below(4) == 0 ? rnd.Between(60, 250) : rnd.Between(0, 40));
      w.IntFirst = rnd.Chance(15);
      w.PipeFirst = rnd.Chance(15);
      std::size_t pick = rnd.Below(100);
      if (pick < 12) {
        w.Act = WaitAct::HangUp;
      } else if (pick < 22) {
        w.Act = WaitAct::Hup;
      } else if (pick < 29) {
        w.Act = WaitAct::Term;
      } else if (pick < 40 && sc.Keyboard) {
        w.Act = WaitAct::LocalKey;
      } else {
        w.Act = WaitAct::Key;
        static const char Keys[] = "\rkqx 7S";
        const std::size_t n = rnd.Between(1, 4);
        for (std::size_t i = 0; i < n; ++i) {
          char k = Keys[rnd.Below(sizeof Keys - 1)];
          if (k == 'S' && !rnd.Chance(40)) k = 'y';
          if (k == 'S' && rnd.Chance(50)) k = 's';
          w.Burst += k;
        }
      }
      if (synced) {
        if (w.Act == WaitAct::HangUp || w.Act == WaitAct::Hup) lossKnown = true;
        if (w.Act != WaitAct::Key) synced = false;
      }
      sc.Waits.push_back(w);
    }

    TextPlan t;
    if (synced && rnd.Chance(40)) {
      static const TextAct Acts[] = {TextAct::HangUp, TextAct::Hup,  TextAct::Term,  TextAct::Stop,
                                     TextAct::Int,    TextAct::Pipe, TextAct::HangUp};
      t.Act = Acts[rnd.Below(sizeof Acts / sizeof Acts[0])];
      // A SIGTERM must find the program alive: a key wait has to follow.
      if (t.Act == TextAct::Term && stretch == waits) t.Act = TextAct::Hup;
    }
    const bool big = t.Act == TextAct::Stop || (t.Act != TextAct::None && rnd.Chance(40));

    // The stretch: it begins with a plain byte, so that the test sees the
    // program leave the key wait before it.
    std::size_t shown = 0;
    auto text = [&](std::size_t size) {
      std::string s = PlainText(rnd, size);
      shown += s.size();
      AddText(sc.Items, std::move(s));
    };
    text(rnd.Between(1, 40));
    if (t.Act == TextAct::Stop && !stopOn) {
      sc.Items.push_back({ItemKind::StopOn, "\x03", ""});
      stopOn = true;
    }
    if (t.Act == TextAct::Stop) t.At = shown + rnd.Below(8192);
    const std::size_t pieces = rnd.Between(0, 6);
    for (std::size_t p = 0; p < pieces; ++p) {
      std::size_t pick = rnd.Below(10);
      if (pick < 4) {
        text(rnd.Between(1, rnd.Chance(20) ? 3000 : 200));
      } else if (pick < 7) {
        const Macro& m = sc.Who->Macros[rnd.Below(sc.Who->Macros.size())];
        sc.Items.push_back({ItemKind::Macro, std::string{m.Code, m.Selector}, m.Text});
        shown += std::strlen(m.Text);
      } else if (pick < 8 && !stopOn && rnd.Chance(60)) {
        sc.Items.push_back({ItemKind::StopOn, "\x03", ""});
        stopOn = true;
      } else if (pick < 9 && lossKnown) {
        sc.Items.push_back({ItemKind::Pause, "\x02", ""});
      } else {
        text(rnd.Between(1, 20));
      }
    }
    if (big) {
      const std::size_t before = shown;
      text(rnd.Between(150 * 1024, 250 * 1024));
      if (t.Act != TextAct::Stop) t.At = before + rnd.Below(shown - before + 1);
    } else if (t.Act != TextAct::None) {
      t.At = rnd.Below(shown + 1);
    }
    if (t.Act != TextAct::None && synced) {
      if (t.Act == TextAct::HangUp || t.Act == TextAct::Hup) {
        synced = false;
        // Known from the next key wait on; pauses after it must be skipped.
        if (stretch < waits) lossKnown = true;
      }
      if (t.Act == TextAct::Term || t.Act == TextAct::Stop) synced = false;
    }
    // Pauses in a stretch after a hang-up in its text would race with the
    // moment the program learns of it, so they come only after a wait.
    sc.Texts.push_back(t);
  }
  sc.Trailer = rnd.Chance(50) ? "\x01\x02 never shown \x06"
                                "A"
                              : "";
  return sc;
}

std::string DisplayFile(const Scenario& sc) {
  std::string f;
  for (const Item& i : sc.Items) f += i.File;
  return f + "\x1a" + sc.Trailer;
}

std::string FileName(const Scenario& sc) {
  return std::string(sc.Who->File) + (sc.Ansi ? ".ans" : ".ASC");
}

// ---------------------------------------------------------------------------
// What the program must do: the test's steps in order, and the outcome.

struct Step {
  bool AtWait = false;  // else at a byte of a stretch
  std::size_t At = 0;   // bytes of the caller's stream received before acting
  WaitPlan Wait;
  TextAct Text = TextAct::None;
};

struct Expected {
  std::vector<Step> Steps;
  int Code = 0;
  bool Written = true;  // the new record; else the host's
  // The screen: exactly Screen, or (ScreenExact false) a prefix of it of a
  // length from ScreenMin to ScreenMax.
  std::string Screen;
  bool ScreenExact = true;
  std::size_t ScreenMin = 0, ScreenMax = 0;
  // The caller: a prefix of Stream of at least CallerMin bytes; all of it
  // when nothing cut the line or stopped the output.
  std::string Stream;
  std::size_t CallerMin = 0;
  bool CallerAll = true;
  bool LineCut = false;  // the test closes its end
  std::string Problem;   // the scenario cannot be judged: a fault of the generator
};

bool HasStopKey(const std::deque<char>& typed) {
  return std::any_of(typed.begin(), typed.end(), [](char k) { return k == 'S' || k == 's'; });
}

// Walks the display as the program plays it. An act of the test in a stretch
// takes effect where its outcome does not depend on how far ahead of the
// caller the program is: at the next key wait, or (a stop key) somewhere in
// the next StopReach bytes.
Expected Model(const Scenario& sc) {
  Expected e;
  std::string screen = sc.Ansi ? AnsiBanner : PlainBanner;
  std::string stream = screen;
  bool stopCheck = false, lost = false, lossAtNextWait = false, brk = false, localKey = false, synced = true;
  bool keyStop = false, textStop = false, textTerm = false, ended = false;
  std::deque<char> typed;  // the caller's bytes in the driver's buffer
  std::size_t textStopFrom = 0, stretch = 0, stretchShown = 0, waitNo = 0;

  auto finish = [&](int code, bool written) {
    e.Code = code;
    e.Written = written;
    ended = true;
  };
  auto step = [&](Step s) {
    s.At = stream.size();
    e.Steps.push_back(s);
    e.CallerMin = stream.size();
  };
  auto textEvent = [&]() {
    if (!synced || stretch >= sc.Texts.size()) return;
    const TextPlan& t = sc.Texts[stretch];
    if (t.Act == TextAct::None || t.At != stretchShown) return;
    // The program may be past a stop that a typed key makes: SIGTERM would
    // then find it gone.
    if (t.Act == TextAct::Term && HasStopKey(typed)) return;
    Step s;
    s.Text = t.Act;
    step(s);
    switch (t.Act) {
      case TextAct::HangUp:
        e.LineCut = true;
        [[fallthrough]];
      case TextAct::Hup:
        lossAtNextWait = true;
        synced = false;
        break;
      case TextAct::Int:
        brk = true;
        break;
      case TextAct::Stop:
        textStop = true;
        textStopFrom = stream.size();
        synced = false;
        break;
      case TextAct::Term:
        textTerm = true;
        synced = false;
        break;
      default:
        break;
    }
  };
  auto consoleLines = [&]() {
    if (brk) {
      screen += BreakLines;
      finish(255, false);
    } else {
      screen += LostLines;
    }
  };

  for (std::size_t index = 0; index < sc.Items.size() && !ended; ++index) {
    const Item& item = sc.Items[index];
    switch (item.Kind) {
      case ItemKind::Text:
      case ItemKind::Macro:
        for (char b : item.Shown) {
          textEvent();
          if (textStop && stream.size() >= textStopFrom + StopReach) {
            finish(0, true);
            break;
          }
          screen += b;
          stream += b;
          ++stretchShown;
          if (!stopCheck || textStop) continue;
          if (!typed.empty()) {
            char k = typed.front();
            typed.pop_front();
            if (k != 'S' && k != 's') continue;
          } else if (!localKey) {
            continue;
          }
          keyStop = true;
          finish(0, true);
          break;
        }
        break;
      case ItemKind::StopOn:
        stopCheck = true;
        break;
      case ItemKind::Pause:
        if (!lost) {
          e.Problem = "a pause where the carrier may still be up";
          return e;
        }
        break;
      case ItemKind::Wait: {
        textEvent();
        if (textStop) {
          e.Problem = "a stop key typed at byte " + std::to_string(textStopFrom) + " may reach the next key wait";
          return e;
        }
        if (textTerm) {
          finish(255, false);
          break;
        }
        const WaitPlan& w = sc.Waits[waitNo];
        ++waitNo;
        ++stretch;
        stretchShown = 0;
        typed.clear();
        if (lossAtNextWait) lost = true;
        if (lost) {
          consoleLines();
          break;
        }
        if (localKey) break;
        if (!synced) {
          e.Problem = "a key wait that nothing ends";
          return e;
        }
        Step s;
        s.AtWait = true;
        s.Wait = w;
        step(s);
        if (w.IntFirst) brk = true;
        switch (w.Act) {
          case WaitAct::Key:
            typed.assign(w.Burst.begin(), w.Burst.end());
            break;
          case WaitAct::HangUp:
            e.LineCut = true;
            [[fallthrough]];
          case WaitAct::Hup:
            lost = true;
            synced = false;
            consoleLines();
            break;
          case WaitAct::Term:
            finish(255, false);
            break;
          case WaitAct::LocalKey:
            localKey = true;
            synced = false;
            break;
        }
        break;
      }
    }
  }
  if (!ended) {
    textEvent();
    if (textTerm) {
      e.Problem = "a SIGTERM with no key wait after it";
      return e;
    }
    finish(0, true);
  }

  e.Stream = stream;
  e.Screen = screen;
  if (textStop) {
    // The screen shows at least what the caller had when the key was typed.
    e.ScreenExact = false;
    e.ScreenMin = textStopFrom;
    e.ScreenMax = screen.size();
  }
  if (textTerm) {
    e.ScreenExact = false;
    e.ScreenMin = 0;
    e.ScreenMax = screen.size();
  }
  e.CallerAll = !lost && !lossAtNextWait && !keyStop && !textStop && !textTerm;
  if (e.CallerAll) e.CallerMin = stream.size();
  return e;
}

// ---------------------------------------------------------------------------
// The live run.

// The program sleeps in the 100 ms poll of a key wait, which comes after the
// wait has purged the caller's input: a key typed now ends that wait. Where
// the kernel does not show the call, a quiet line for a while stands in.
enum class WaitSeen : std::uint8_t { Yes, No, Unknown };
WaitSeen InKeyWait(pid_t pid) {
#ifdef SYS_poll
  std::string s = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
  if (s.empty()) return WaitSeen::Unknown;
  long number = -1;
  unsigned long long fds = 0, count = 0, timeout = 0;
  if (std::sscanf(s.c_str(), "%ld %llx %llx %llx", &number, &fds, &count, &timeout) != 4) return WaitSeen::No;
  (void)fds;
  (void)count;
  return number == SYS_poll && timeout >= 1 && timeout <= 100 ? WaitSeen::Yes : WaitSeen::No;
#else
  (void)pid;
  return WaitSeen::Unknown;
#endif
}

struct Live {
  Child Kid;
  bool Socket = false;
  int Line = -1;  // the test's end: pty master or socket
  std::string Caller;
  long long LastByteMs = 0;
};

// Reads from the caller's end, at most limit bytes.
void ReadLine(Live& l, std::size_t limit) {
  if (l.Line < 0) return;
  char buf[65536];
  while (limit > 0) {
    std::size_t want = std::min(limit, sizeof buf);
    ssize_t n = l.Socket ? recv(l.Line, buf, want, MSG_DONTWAIT) : read(l.Line, buf, want);
    if (n > 0) {
      l.Caller.append(buf, static_cast<std::size_t>(n));
      limit -= static_cast<std::size_t>(n);
      l.LastByteMs = NowMs();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// Moves bytes until the caller has `at` of them (never more), the program has
// ended, or the time is up.
bool ReadUpTo(Live& l, std::size_t at, long long deadline) {
  for (;;) {
    DrainNow(l.Kid);
    if (l.Caller.size() < at) ReadLine(l, at - l.Caller.size());
    if (l.Caller.size() >= at) return true;
    if (Exited(l.Kid.Pid) || NowMs() > deadline) {
      DrainNow(l.Kid);
      ReadLine(l, at - l.Caller.size());
      return l.Caller.size() >= at;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (l.Line >= 0) fds[n++] = {l.Line, POLLIN, 0};
    for (int fd : {l.Kid.OutPipe, l.Kid.ErrPipe})
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    poll(fds, n, 5);
  }
}

// Waits, bytes moving, until the program sleeps in its key wait.
bool ReachWait(Live& l, long long deadline) {
  const long long since = NowMs();
  for (;;) {
    DrainNow(l.Kid);
    WaitSeen seen = InKeyWait(l.Kid.Pid);
    if (seen == WaitSeen::Yes) return true;
    if (seen == WaitSeen::Unknown && NowMs() - std::max(since, l.LastByteMs) > 300) return true;
    if (Exited(l.Kid.Pid) || NowMs() > deadline) return false;
    SleepMs(1);
  }
}

void Write(int fd, bool socket, const std::string& bytes) {
  ssize_t n = socket ? send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : write(fd, bytes.data(), bytes.size());
  EXPECT_EQ(n, static_cast<ssize_t>(bytes.size())) << std::strerror(errno);
}

struct Figures {
  int Runs = 0, PtyRuns = 0, SocketRuns = 0, KeyboardRuns = 0;
  int HangUpsInText = 0, HangUpsInWaits = 0, Keys = 0, StopKeys = 0, LocalKeys = 0;
  int Hup = 0, Pipe = 0, Int = 0, Term = 0;
  int Exit0 = 0, Exit255 = 0;
};

std::string Describe(const Scenario& sc, const Expected& e) {
  std::string d = "seed " + std::to_string(sc.Seed) + " (replay: KELBRANT_SEED=" + std::to_string(sc.Seed) + ")";
  d += sc.Socket ? ", socket" : ", pseudo-terminal";
  if (sc.Keyboard) d += ", keyboard";
  d += std::string(", ") + sc.Who->Who + ", " + FileName(sc) + ", baud " + std::to_string(sc.Baud) + "; steps:";
  for (const Step& s : e.Steps) {
    d += " [" + std::to_string(s.At) + " ";
    if (s.AtWait) {
      static const char* const Names[] = {"key", "hang-up", "SIGHUP", "SIGTERM", "local key"};
      d += "wait";
      if (s.Wait.IntFirst) d += sc.Keyboard ? " +^C" : " +SIGINT";
      if (s.Wait.PipeFirst) d += " +SIGPIPE";
      d += std::string(" ") + Names[static_cast<int>(s.Wait.Act)];
      if (s.Wait.Act == WaitAct::Key) {
        d += " \"";
        for (char c : s.Wait.Burst) d += c == '\r' ? std::string("\\r") : std::string(1, c);
        d += "\"";
      }
      d += " after " + std::to_string(s.Wait.DelayMs) + " ms";
    } else {
      static const char* const Names[] = {"", "hang-up", "SIGHUP", "SIGTERM", "S", "SIGINT", "SIGPIPE"};
      d += std::string("text ") + Names[static_cast<int>(s.Text)];
    }
    d += "]";
  }
  d += "; exit " + std::to_string(e.Code) + (e.Written ? ", new record" : ", host's record");
  return d;
}

void Count(Figures& f, const Scenario& sc, const Step& s) {
  if (s.AtWait) {
    if (s.Wait.IntFirst) ++f.Int;
    if (s.Wait.PipeFirst) ++f.Pipe;
    switch (s.Wait.Act) {
      case WaitAct::Key:
        ++f.Keys;
        if (s.Wait.Burst.find_first_of("Ss") != std::string::npos) ++f.StopKeys;
        break;
      case WaitAct::HangUp:
        ++f.HangUpsInWaits;
        break;
      case WaitAct::Hup:
        ++f.Hup;
        break;
      case WaitAct::Term:
        ++f.Term;
        break;
      case WaitAct::LocalKey:
        ++f.LocalKeys;
        break;
    }
  } else {
    switch (s.Text) {
      case TextAct::HangUp:
        ++f.HangUpsInText;
        break;
      case TextAct::Hup:
        ++f.Hup;
        break;
      case TextAct::Term:
        ++f.Term;
        break;
      case TextAct::Stop:
        ++f.StopKeys;
        break;
      case TextAct::Int:
        ++f.Int;
        break;
      case TextAct::Pipe:
        ++f.Pipe;
        break;
      case TextAct::None:
        break;
    }
  }
  (void)sc;
}

void RunScenario(const Scenario& sc, Figures& figures) {
  const Expected e = Model(sc);
  const std::string described = Describe(sc, e);
  SCOPED_TRACE(described);
  ASSERT_EQ(e.Problem, "") << "the generator made a run that cannot be judged";

  RecordFields fields{.Baud = sc.Baud, .Attribute = static_cast<std::uint8_t>(sc.Ansi ? 8 : 0), .Calls = sc.Who->Calls};
  Scene scene = MakeScene(fields, Config, {{FileName(sc), DisplayFile(sc)}, {"Exempt.ans", "exempt\r\n"}});
  RecordFields after = fields;
  after.SecLevel = sc.Who->LevelAfter;
  const std::string newRecord = MakeRecord(after);
  const std::vector<std::string> fileNames = ListDir(scene.Files);

  Pty line, keyboard;
  int childEnd = -1;
  Live l;
  l.Socket = sc.Socket;
  SpawnSetup setup;
  setup.Args = {"1", scene.Files};
  setup.Dir = scene.Dir.Path;
  std::string setting;
  if (sc.Socket) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0) << std::strerror(errno);
    // Small buffers, so that a stop key is not a whole buffer behind.
    int size = 8192;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    l.Line = pair[0];
    childEnd = pair[1];
    setup.KeepFds = {childEnd};
    setting = "socket:" + std::to_string(childEnd);
  } else {
    line = OpenPty();
    ASSERT_GE(line.Slave, 0);
    l.Line = line.Master;
    setting = line.Path;
  }
  setup.Env = LineEnv(setting);
  termios keyboardBefore{}, lineBefore{};
  if (sc.Keyboard) {
    keyboard = OpenPty();
    ASSERT_GE(keyboard.Slave, 0);
    ASSERT_EQ(tcgetattr(keyboard.Slave, &keyboardBefore), 0);
    setup.StdinFd = keyboard.Slave;
    setup.NewSession = true;
    setup.ControllingTty = keyboard.Slave;
  }
  if (!sc.Socket) {
    ASSERT_EQ(tcgetattr(line.Slave, &lineBefore), 0);
  }

  const long long start = NowMs();
  const long long deadline = start + 30000;
  l.Kid = Spawn(setup);
  CloseFd(childEnd);
  bool lineClosed = false;
  bool inTime = true;
  long long lastStepMs = start;
  for (const Step& s : e.Steps) {
    Count(figures, sc, s);
    if (!ReadUpTo(l, s.At, deadline)) {
      ADD_FAILURE() << "the caller never got byte " << s.At << "; got " << l.Caller.size();
      inTime = false;
      break;
    }
    if (s.AtWait) {
      if (!ReachWait(l, deadline)) {
        ADD_FAILURE() << "the program was not seen in the key wait at byte " << s.At;
        inTime = false;
        break;
      }
      SleepMs(s.Wait.DelayMs);
      ReadLine(l, 0);
      if (l.Caller.size() != s.At || Exited(l.Kid.Pid)) {
        ADD_FAILURE() << "the program left the key wait at byte " << s.At << " by itself";
        inTime = false;
        break;
      }
      if (s.Wait.IntFirst) {
        if (sc.Keyboard) {
          Write(keyboard.Master, false, "\x03");
          SleepMs(30);  // the terminal raises the signal on its own time
        } else {
          kill(l.Kid.Pid, SIGINT);
        }
      }
      if (s.Wait.PipeFirst) kill(l.Kid.Pid, SIGPIPE);
      switch (s.Wait.Act) {
        case WaitAct::Key:
          Write(l.Line, sc.Socket, s.Wait.Burst);
          break;
        case WaitAct::HangUp:
          CloseFd(l.Line);
          lineClosed = true;
          break;
        case WaitAct::Hup:
          kill(l.Kid.Pid, SIGHUP);
          break;
        case WaitAct::Term:
          kill(l.Kid.Pid, SIGTERM);
          break;
        case WaitAct::LocalKey:
          Write(keyboard.Master, false, "k");
          break;
      }
    } else {
      switch (s.Text) {
        case TextAct::HangUp:
          CloseFd(l.Line);
          lineClosed = true;
          break;
        case TextAct::Hup:
          kill(l.Kid.Pid, SIGHUP);
          break;
        case TextAct::Term:
          kill(l.Kid.Pid, SIGTERM);
          break;
        case TextAct::Stop:
          Write(l.Line, sc.Socket, sc.Seed % 2 == 0 ? "S" : "s");
          break;
        case TextAct::Int:
          kill(l.Kid.Pid, SIGINT);
          break;
        case TextAct::Pipe:
          kill(l.Kid.Pid, SIGPIPE);
          break;
        case TextAct::None:
          break;
      }
    }
    lastStepMs = NowMs();
  }
  // To the end, the caller reading all along.
  while (!Exited(l.Kid.Pid) && NowMs() < deadline) {
    ReadUpTo(l, l.Caller.size() + 1, std::min(deadline, NowMs() + 20));
  }
  const long long endMs = NowMs();
  Outcome o = Finish(l.Kid, 1000);
  ReadLine(l, static_cast<std::size_t>(-1));

  figures.Runs++;
  (sc.Socket ? figures.SocketRuns : figures.PtyRuns)++;
  if (sc.Keyboard) figures.KeyboardRuns++;
  if (o.Code == 0) figures.Exit0++;
  if (o.Code == 255) figures.Exit255++;

  EXPECT_TRUE(inTime);
  EXPECT_FALSE(o.TimedOut) << "the run did not end within its time";
  EXPECT_TRUE(o.Exited) << "signal " << o.Signal;
  EXPECT_EQ(o.Code, e.Code);
  EXPECT_EQ(o.Stderr, "");
  if (e.ScreenExact) {
    EXPECT_TRUE(o.Stdout == e.Screen)
        << "screen: " << o.Stdout.size() << " bytes, " << e.Screen.size() << " wanted; they differ from byte "
        << std::mismatch(o.Stdout.begin(), o.Stdout.end(), e.Screen.begin(), e.Screen.end()).first - o.Stdout.begin()
        << "; ends in \"" << o.Stdout.substr(o.Stdout.size() - std::min<std::size_t>(o.Stdout.size(), 60)) << "\"";
  } else {
    EXPECT_TRUE(e.Screen.compare(0, o.Stdout.size(), o.Stdout) == 0 && o.Stdout.size() <= e.Screen.size())
        << "the screen is no prefix of the display";
    EXPECT_GE(o.Stdout.size(), e.ScreenMin) << "the screen misses what the caller had";
    EXPECT_LE(o.Stdout.size(), e.ScreenMax) << "the output went on too long after the stop key";
  }
  // The caller: a prefix of the stream, all of it unless the line or the
  // output was cut, and nothing after a stop that the screen did not show.
  EXPECT_TRUE(l.Caller.size() <= e.Stream.size() && e.Stream.compare(0, l.Caller.size(), l.Caller) == 0)
      << "the caller got bytes that are not the display's: " << l.Caller.size() << " bytes";
  EXPECT_GE(l.Caller.size(), e.CallerMin) << "the caller missed bytes";
  // After a stop the screen shows all that was sent (a SIGTERM ends the
  // program at once, the screen's last block with it).
  if (!e.CallerAll && e.Code == 0) {
    EXPECT_LE(l.Caller.size(), o.Stdout.size()) << "the caller got more than the screen showed";
  }

  const std::string record = ReadFile(scene.Dir.Path + "/EXITINFO.BBS");
  EXPECT_TRUE(record == (e.Written ? newRecord : scene.Record)) << (record == scene.Record ? "the host's record"
                                                                    : record == newRecord  ? "the new record"
                                                                                          : "a record of neither kind");
  EXPECT_EQ(ListDir(scene.Dir.Path), (std::vector<std::string>{"EXITINFO.BBS", "files"}));
  EXPECT_EQ(ListDir(scene.Files), fileNames);
  // Pauses after a hang-up are skipped, and nothing else makes the program
  // linger once the test has done its last act.
  EXPECT_LT(endMs - lastStepMs, 1900) << "the run went on " << endMs - lastStepMs << " ms after the last act";

  if (sc.Keyboard) {
    termios now{};
    ASSERT_EQ(tcgetattr(keyboard.Slave, &now), 0);
    EXPECT_TRUE(SameSettings(keyboardBefore, now))
        << "keyboard: " << ShowSettings(keyboardBefore) << " before, " << ShowSettings(now) << " after";
  }
  if (!sc.Socket && !lineClosed) {
    termios now{};
    ASSERT_EQ(tcgetattr(line.Slave, &now), 0);
    EXPECT_TRUE(SameSettings(lineBefore, now))
        << "line: " << ShowSettings(lineBefore) << " before, " << ShowSettings(now) << " after";
  }
  CloseFd(l.Line);
  CloseFd(line.Slave);
  CloseFd(keyboard.Master);
  CloseFd(keyboard.Slave);
}

std::vector<std::uint64_t> Seeds(std::uint64_t first, std::size_t count) {
  std::vector<std::uint64_t> seeds;
  if (const char* replay = std::getenv("KELBRANT_SEED"); replay != nullptr && *replay != '\0') {
    seeds.push_back(std::strtoull(replay, nullptr, 10));
    return seeds;
  }
  for (std::size_t i = 0; i < count; ++i) seeds.push_back(first + i);
  return seeds;
}

void Report(const char* what, const Figures& f) {
  std::printf(
      "%s: %d runs (%d with a keyboard); hang-ups %d in text, %d in waits; keys %d, stop keys %d, local keys %d; "
      "SIGHUP %d, SIGPIPE %d, SIGINT %d, SIGTERM %d; exit 0: %d, exit 255: %d\n",
      what, f.Runs, f.KeyboardRuns, f.HangUpsInText, f.HangUpsInWaits, f.Keys, f.StopKeys, f.LocalKeys, f.Hup, f.Pipe,
      f.Int, f.Term, f.Exit0, f.Exit255);
}

// ---------------------------------------------------------------------------

// The host's signals that are no end (a hang-up, a break with no console
// line after it, SIGPIPE) keep coming while the program ends: from the moment
// the caller has the last byte, which the program sends on its way out, until
// it is gone. The exit code stays 0 and the new record stays.
TEST(LineFaults, SignalsThatArriveAsTheRunEndsLeaveExitCodeZero) {
  struct Case {
    const char* Claim;
    int Signal;
    bool Socket;
  };
  const Case cases[] = {
      {"SIGHUP on a pseudo-terminal", SIGHUP, false},
      {"SIGINT on a pseudo-terminal", SIGINT, false},
      {"SIGPIPE on a pseudo-terminal", SIGPIPE, false},
      {"SIGHUP on a socket", SIGHUP, true},
      {"SIGINT on a socket", SIGINT, true},
      {"SIGPIPE on a socket", SIGPIPE, true},
  };
  const std::string body = "bye\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Claim);
    for (int round = 0; round < 8; ++round) {
      Scene scene = MakeScene({}, Config, {{"RatioBad.ans", body + "\x1a"}});
      Pty line;
      int childEnd = -1;
      Live l;
      l.Socket = c.Socket;
      SpawnSetup setup;
      setup.Args = {"1", scene.Files};
      setup.Dir = scene.Dir.Path;
      std::string setting;
      if (c.Socket) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        l.Line = pair[0];
        childEnd = pair[1];
        setup.KeepFds = {childEnd};
        setting = "socket:" + std::to_string(childEnd);
      } else {
        line = OpenPty();
        l.Line = line.Master;
        setting = line.Path;
      }
      setup.Env = LineEnv(setting);
      l.Kid = Spawn(setup);
      CloseFd(childEnd);
      const long long deadline = NowMs() + 10000;
      const bool all = ReadUpTo(l, AnsiBanner.size() + body.size(), deadline);
      EXPECT_TRUE(all) << "the caller got " << l.Caller.size() << " bytes";
      int sent = 0;
      while (all && !Exited(l.Kid.Pid) && NowMs() < deadline) {
        kill(l.Kid.Pid, c.Signal);
        ++sent;
        usleep(50);
      }
      Outcome o = Finish(l.Kid, 1000);
      EXPECT_TRUE(o.Exited) << "ended by signal " << o.Signal << " after " << sent << " sent, round " << round;
      EXPECT_EQ(o.Code, 0);
      EXPECT_TRUE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") == MakeRecord({.SecLevel = 15}));
      CloseFd(l.Line);
      CloseFd(line.Slave);
    }
  }
}

// Once the record has been replaced, a signal that ends the run ends it at
// once with exit code 0, also while the program is still waiting for a
// caller who takes no more of the display. The caller's socket holds little,
// so that the last part of a display waits in the driver after the
// write-back.
// A caller who takes nothing holds the run in its final drain, after the
// record has been replaced: what a terminal's kernel buffer takes, and a
// few kilobytes more that wait in the driver. (A socket is paced by its
// caller, so that no more than a few kilobytes ever wait for one who reads
// nothing; a terminal is not.)
TEST(LineFaults, AnEndingSignalAfterTheWriteBackEndsAtOnceWithExitCodeZero) {
  const int signals[] = {SIGTERM, SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                         SIGPOLL, SIGPWR,  SIGSTKFLT, SIGSYS,  SIGTRAP, SIGRTMIN,  SIGRTMAX};
  // What the terminal takes before it blocks, in raw mode as the program has it.
  std::size_t room = 0;
  {
    Pty probe = OpenPty();
    termios raw{};
    ASSERT_EQ(tcgetattr(probe.Slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(probe.Slave, TCSANOW, &raw), 0);
    fcntl(probe.Slave, F_SETFL, fcntl(probe.Slave, F_GETFL) | O_NONBLOCK);
    const std::string block(256, 'x');
    ssize_t n;
    while ((n = write(probe.Slave, block.data(), block.size())) > 0) room += static_cast<std::size_t>(n);
    CloseFd(probe.Slave);
    CloseFd(probe.Master);
  }
  for (int number : signals) {
    SCOPED_TRACE(strsignal(number));
    Pty line = OpenPty();
    const std::string body(room + 8192, 'y');
    Scene scene = MakeScene({}, Config, {{"RatioBad.ans", body + "\x1a"}});
    SpawnSetup setup;
    setup.Args = {"1", scene.Files};
    setup.Dir = scene.Dir.Path;
    setup.Env = LineEnv(line.Path);
    Child kid = Spawn(setup);
    CloseFd(line.Slave);
    const std::string written = MakeRecord({.SecLevel = 15});
    const long long deadline = NowMs() + 10000;
    bool replaced = false;
    while (!replaced && NowMs() < deadline) {
      replaced = ReadFile(scene.Dir.Path + "/EXITINFO.BBS") == written;
      if (!replaced) SleepMs(5);
    }
    EXPECT_TRUE(replaced) << "the record was not written back while the caller took nothing";
    EXPECT_FALSE(Exited(kid.Pid)) << "the program did not wait for the caller";
    const long long sent = NowMs();
    kill(kid.Pid, number);
    Outcome o = Finish(kid, 5000);
    EXPECT_LT(NowMs() - sent, 2000) << "the signal did not end the run at once";
    EXPECT_TRUE(o.Exited) << "ended by signal " << o.Signal;
    EXPECT_EQ(o.Code, 0);
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") == written);
    EXPECT_EQ(ListDir(scene.Dir.Path), (std::vector<std::string>{"EXITINFO.BBS", "files"}));
    CloseFd(line.Master);
  }
}

TEST(LineFaults, PseudoTerminalRunsEndAsDocumentedWhateverTheCallerAndHostDo) {
  Figures f;
  for (std::uint64_t seed : Seeds(1000, 40)) {
    RunScenario(MakeScenario(seed, false), f);
    if (HasFatalFailure()) break;
  }
  Report("pseudo-terminal", f);
}

TEST(LineFaults, SocketRunsEndAsDocumentedWhateverTheCallerAndHostDo) {
  Figures f;
  for (std::uint64_t seed : Seeds(2000, 40)) {
    RunScenario(MakeScenario(seed, true), f);
    if (HasFatalFailure()) break;
  }
  Report("socket", f);
}

}  // namespace
