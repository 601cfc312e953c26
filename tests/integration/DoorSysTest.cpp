// DOOR.SYS as the host's record, on files that a real host wrote; the
// operator log at every end of a run; the wrapper that hosts start.

#include "tests/integration/Harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string Password = "FIXPASS";

// The drop files that real hosts wrote, kept in the tree as they wrote them.
std::string HostDir(const char* host) {
  return std::string(KELBRANT_HOSTS_DIR) + "/" + host;
}

std::vector<std::pair<std::string, std::string>> Environment(const std::string& line, const std::string& log = "") {
  EnvList env = LineEnv(line);
  env.emplace_back("KELBRANT_LOG", log);
  return env;
}

// Every display file shows its own name, so that the file shown can be told.
std::vector<std::pair<std::string, std::string>> Displays() {
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* name : {"Special", "Exempt", "RatioBad", "Ratio-Ok"})
    for (const char* ext : {".ans", ".ASC"})
      files.emplace_back(std::string(name) + ext, std::string(name) + ext + "\x1a");
  return files;
}

// A scene with DOOR.SYS (and EXITINFO.BBS only when asked for).
Scene DoorScene(const std::string& doorSys, const std::string& config, bool keepExitInfo = false) {
  Scene scene = MakeScene({}, config, Displays());
  if (!keepExitInfo) unlink((scene.Dir.Path + "/EXITINFO.BBS").c_str());
  WriteFile(scene.Dir.Path + "/DOOR.SYS", doorSys);
  return scene;
}

// A local logon (no line) in the scene's node folder.
Outcome RunLocal(const Scene& scene) {
  SpawnSetup s;
  s.Args = {"1", scene.Files};
  s.Env = Environment("none");
  s.Dir = scene.Dir.Path;
  return RunKelbrant(s);
}

void SetAge(const std::string& path, long secondsAgo) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= secondsAgo;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
}

// The file with line n (from 1) replaced, line ends untouched.
std::string WithLine(const std::string& file, std::size_t n, const std::string& text) {
  std::size_t start = 0;
  for (std::size_t i = 1; i < n; ++i) start = file.find('\n', start) + 1;
  std::size_t end = file.find('\n', start);
  if (end == std::string::npos) end = file.size();
  if (end > start && file[end - 1] == '\r') --end;
  return file.substr(0, start) + text + file.substr(end);
}

// ---------------------------------------------------------------------------
// The record, byte for byte.

struct DoorCase {
  const char* Claim;
  const char* Fixture;  // a file of the host's folder
  const char* Config;
  bool WithExitInfo;  // the host's EXITINFO.BBS beside it
  long ExitInfoAge;   // seconds before now
  long DoorSysAge;
  bool CutLastLineEnd;
  int Code;
  const char* Console;
  const char* Line15;  // nullptr: DOOR.SYS stays as written
  const char* Line23;
  int ExitInfoLevel;  // -1: EXITINFO.BBS stays as written
};

TEST(DoorSys, EachHostWrittenFileIsReadAndWrittenBackWithOnlyLevelAndFlagsChanged) {
  const std::string hosts = HostDir("synchronet");
  const DoorCase cases[] = {
      {"CR LF, within the ratio: the ok level", "DOOR.SYS.52-crlf", "20 10 30 15\r\n", false, 0, 0, false, 0, "", "30",
       nullptr, -1},
      {"LF, within the ratio", "DOOR.SYS.52-lf", "20 10 30 15\n", false, 0, 0, false, 0, "", "30", nullptr, -1},
      {"over the ratio: 8 calls against 2 x 3 messages", "DOOR.SYS.52-crlf", "20 2 30 15\r\n", false, 0, 0, false, 0,
       "", "15", nullptr, -1},
      {"an action that keeps the level rewrites nothing", "DOOR.SYS.52-lf", "20 10 20 20\n", false, 0, 0, false, 0, "",
       nullptr, nullptr, -1},
      {"a mask on set C clears Q and sets R", "DOOR.SYS.52-crlf", "20 10 C-X?????? C????????\r\n", false, 0, 0, false,
       0, "", nullptr, "A       I        R        ", -1},
      {"a mask on set D sets Y and Z; its other bits have no letter", "DOOR.SYS.52-lf", "20 10 DXXXXXXXX D--------\n",
       false, 0, 0, false, 0, "", nullptr, "A       I       Q       YZ", -1},
      {"a mask that clears set A leaves a blank in column A", "DOOR.SYS.52-lf", "20 10 A-------- A--------\n", false, 0,
       0, false, 0, "", nullptr, "        I       Q         ", -1},
      {"a missing last line end stays missing", "DOOR.SYS.52-crlf", "20 10 30 15\r\n", false, 0, 0, true, 0, "", "30",
       nullptr, -1},
      {"the 31-line form has no messages line", "DOOR.SYS.31-crlf", "20 10 30 15\r\n", false, 0, 0, false, 1,
       "DOOR.SYS line 52 (messages posted) is not a number.\nProgram ABORT!\n", nullptr, nullptr, -1},
      {"both written together: the host reads EXITINFO.BBS back", "DOOR.SYS.52-crlf", "20 2 30 15\r\n", true, 0, 0,
       false, 0, "", nullptr, nullptr, 30},
      {"EXITINFO.BBS an hour older is another program's: DOOR.SYS is used", "DOOR.SYS.52-crlf", "20 2 30 15\r\n", true,
       3600, 0, false, 0, "", "15", nullptr, -1},
      {"DOOR.SYS an hour older: EXITINFO.BBS is used", "DOOR.SYS.52-crlf", "20 2 30 15\r\n", true, 0, 3600, false, 0,
       "", nullptr, nullptr, 30},
  };
  for (const DoorCase& c : cases) {
    SCOPED_TRACE(c.Claim);
    std::string door = ReadFile(hosts + "/" + c.Fixture);
    ASSERT_FALSE(door.empty());
    if (c.CutLastLineEnd) door.resize(door.size() - 2);
    Scene scene = DoorScene(door, c.Config);
    const std::string exitInfo = ReadFile(hosts + "/EXITINFO.BBS.903");
    if (c.WithExitInfo) {
      WriteFile(scene.Dir.Path + "/EXITINFO.BBS", exitInfo);
      SetAge(scene.Dir.Path + "/EXITINFO.BBS", c.ExitInfoAge);
      SetAge(scene.Dir.Path + "/DOOR.SYS", c.DoorSysAge);
    }
    Outcome o = RunLocal(scene);
    EXPECT_EQ(o.Code, c.Code);
    if (c.Code != 0) {
      EXPECT_EQ(o.Stdout, c.Console);
    }
    std::string want = door;
    if (c.Line15 != nullptr) want = WithLine(want, 15, c.Line15);
    if (c.Line23 != nullptr) want = WithLine(want, 23, c.Line23);
    // The password line is left out of any message: compare, print sizes.
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/DOOR.SYS") == want) << "DOOR.SYS differs from what was expected";
    if (c.WithExitInfo) {
      std::string after = ReadFile(scene.Dir.Path + "/EXITINFO.BBS");
      std::string wantInfo = exitInfo;
      if (c.ExitInfoLevel >= 0) wantInfo[373] = static_cast<char>(c.ExitInfoLevel);
      EXPECT_TRUE(after == wantInfo) << "EXITINFO.BBS: " << after.size() << " bytes";
    }
  }
}

TEST(DoorSys, ShortOrMalformedFilesStopWithTheirOwnMessageAndStayUntouched) {
  const std::string hosts = HostDir("synchronet");
  const std::string door = ReadFile(hosts + "/DOOR.SYS.52-lf");
  std::string first40;
  for (std::size_t at = 0, n = 0; n < 40; ++n) at = door.find('\n', at) + 1, first40 = door.substr(0, at);
  const struct {
    const char* Claim;
    std::string File;
    const char* Console;
  } cases[] = {
      {"40 lines", first40, "DOOR.SYS ends before line 41: all 52 lines are needed.\nProgram ABORT!\n"},
      {"an empty file", "", "DOOR.SYS ends before line 1: all 52 lines are needed.\nProgram ABORT!\n"},
      {"a level that is not a number", WithLine(door, 15, "twenty"),
       "DOOR.SYS line 15 (security level) is not a number.\nProgram ABORT!\n"},
      {"calls that are not a number", WithLine(door, 16, "8x"),
       "DOOR.SYS line 16 (number of calls) is not a number.\nProgram ABORT!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Claim);
    Scene scene = DoorScene(c.File, "20 10 30 15\n");
    Outcome o = RunLocal(scene);
    EXPECT_EQ(o.Code, 1);
    EXPECT_EQ(o.Stdout, c.Console);
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/DOOR.SYS") == c.File);
    EXPECT_EQ(ListDir(scene.Dir.Path), (std::vector<std::string>{"DOOR.SYS", "files"}));
  }
}

TEST(DoorSys, ALinkUnderTheNameIsNotTheRecordAndItsTargetStaysUntouched) {
  const std::string hosts = HostDir("synchronet");
  const std::string door = ReadFile(hosts + "/DOOR.SYS.52-crlf");
  Scene scene = DoorScene(door, "20 10 30 15\r\n");
  const std::string target = scene.Dir.Path + "/elsewhere";
  ASSERT_EQ(rename((scene.Dir.Path + "/DOOR.SYS").c_str(), target.c_str()), 0);
  ASSERT_EQ(symlink("elsewhere", (scene.Dir.Path + "/DOOR.SYS").c_str()), 0);
  Outcome o = RunLocal(scene);
  EXPECT_EQ(o.Code, 1);
  // Passed over as no record: with no EXITINFO.BBS either, the run ends as with neither.
  EXPECT_EQ(o.Stdout, "EXITINFO.BBS not found in the current directory.\n");
  EXPECT_TRUE(ReadFile(target) == door) << "the link's target was changed";
  struct stat info {};
  EXPECT_EQ(lstat((scene.Dir.Path + "/DOOR.SYS").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// ---------------------------------------------------------------------------
// The operator log.

struct LogCase {
  const char* Claim;
  std::vector<std::string> Args;  // "@F" is the files folder
  const char* Line;
  const char* Config;
  bool RemoveRecord;
  bool ShortRecord;
  bool RemoveDisplay;
  int Code;
  std::string Decision;  // the decision line, "@F" the files folder
  const char* Console;   // a console line of the log, or ""
};

TEST(OperatorLog, EveryEndWritesOneDecisionLineAndTheConsoleLinesWithTheirReasons) {
  const std::string record = "record EXITINFO.BBS, caller \"SAM CALLER\"";
  const LogCase cases[] = {
      {"a normal end",
       {"1", "@F"},
       "none",
       "20 10 30 15\n",
       false,
       false,
       false,
       0,
       "decision: port 1 (FOSSIL_COM1=none), record EXITINFO.BBS, caller \"SAM CALLER\", level 20 -> 15, calls 25, "
       "messages 2, ratio 10, class RatioBad, display RatioBad.ans, outcome carrier lost, written back",
       ""},
      {"the usage text",
       {"1"},
       "none",
       "20 10 30 15\n",
       false,
       false,
       false,
       1,
       "decision: port -, record -, outcome early end, exit 1",
       "console: Program syntax is as follows:"},
      {"an invalid port",
       {"5", "@F"},
       "none",
       "20 10 30 15\n",
       false,
       false,
       false,
       1,
       "decision: port -, record -, outcome early end, exit 1",
       "console: Invalid Comm Port specified!"},
      {"no record",
       {"1", "@F"},
       "none",
       "20 10 30 15\n",
       true,
       false,
       false,
       1,
       "decision: port 1 (FOSSIL_COM1=none), record -, outcome early end, exit 1",
       "console: EXITINFO.BBS not found in the current directory. (EXITINFO.BBS: no such file or directory)"},
      {"a record too short",
       {"1", "@F"},
       "none",
       "20 10 30 15\n",
       false,
       true,
       false,
       100,
       "decision: port 1 (FOSSIL_COM1=none), record -, outcome early end, exit 100",
       "console: Runtime error 100 at 0001:0001. (the file ends early)"},
      {"a line that cannot be opened",
       {"1", "@F"},
       NoDevice,
       "20 10 30 15\n",
       false,
       false,
       false,
       1,
       "decision: port 1 (FOSSIL_COM1=/nonexistent/kelbrant-line), record EXITINFO.BBS, caller \"SAM CALLER\", level "
       "20 (kept), calls 25, messages 2, ratio -, class -, display -, outcome early end, exit 1",
       "console: Unable to initialize the FOSSIL driver! Program ABORT! (FOSSIL_COM1=/nonexistent/kelbrant-line: "
       "cannot open it for reading and writing: No such file or directory)"},
      {"no configuration line",
       {"1", "@F"},
       "none",
       "30 10 30 15\n",
       false,
       false,
       false,
       1,
       "decision: port 1 (FOSSIL_COM1=none), " + record +
           ", level 20 (kept), calls 25, messages 2, ratio -, class -, display -, outcome early end, exit 1",
       "console: Unable to find this users security level in the config file."},
      {"a bad configuration line",
       {"1", "@F"},
       "none",
       "20 10 x 15\n",
       false,
       false,
       false,
       1,
       "decision: port 1 (FOSSIL_COM1=none), " + record +
           ", level 20 (kept), calls 25, messages 2, ratio -, class -, display -, outcome early end, exit 1",
       "console: Line with error: 20 10 x 15"},
      {"a flag mask that is not one",
       {"1", "@F"},
       "none",
       "20 10 AX AX\n",
       false,
       false,
       false,
       0,
       "decision: port 1 (FOSSIL_COM1=none), " + record +
           ", flag set A -------- (kept), calls 25, messages 2, ratio 10, class RatioBad, display RatioBad.ans, "
           "outcome early end, exit 0",
       "console:  Command Line Error - Program Terminating!"},
      {"a missing display file",
       {"1", "@F"},
       "none",
       "20 10 30 15\n",
       false,
       false,
       true,
       1,
       "decision: port 1 (FOSSIL_COM1=none), " + record +
           ", level 20 (kept), calls 25, messages 2, ratio 10, class RatioBad, display RatioBad.ans, outcome early "
           "end, exit 1",
       "console: Unable to locate @F/RatioBad.ans (@F/RatioBad.ans: no such file or directory)"},
      {"no configuration file",
       {"1", "@F/nowhere"},
       "none",
       "20 10 30 15\n",
       false,
       false,
       false,
       1,
       "decision: port 1 (FOSSIL_COM1=none), " + record +
           ", level 20 (kept), calls 25, messages 2, ratio -, class -, display -, outcome early end, exit 1",
       "console: Unable to find @F/nowhere/KELBRANT.CFG ! (@F/nowhere/KELBRANT.CFG (the folder argument): no such "
       "file or directory)"},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.Claim);
    Scene scene = MakeScene({}, c.Config, Displays());
    if (c.RemoveRecord) unlink((scene.Dir.Path + "/EXITINFO.BBS").c_str());
    if (c.ShortRecord) WriteFile(scene.Dir.Path + "/EXITINFO.BBS", scene.Record.substr(0, 300));
    if (c.RemoveDisplay) unlink((scene.Files + "/RatioBad.ans").c_str());
    const std::string log = scene.Dir.Path + "/kelbrant.log";
    SpawnSetup quiet, logged;
    for (SpawnSetup* s : {&quiet, &logged}) {
      for (const std::string& a : c.Args) s->Args.push_back(Subst(a, scene.Files));
      s->Dir = scene.Dir.Path;
    }
    quiet.Env = Environment(c.Line);
    logged.Env = Environment(c.Line, log);
    const std::string before = ReadFile(scene.Dir.Path + "/EXITINFO.BBS");
    Outcome plain = RunKelbrant(quiet);
    if (!c.RemoveRecord) WriteFile(scene.Dir.Path + "/EXITINFO.BBS", before);
    Outcome o = RunKelbrant(logged);
    EXPECT_EQ(o.Code, c.Code);
    EXPECT_EQ(plain.Code, c.Code);
    EXPECT_EQ(o.Stdout, plain.Stdout) << "the log leaves the console as it is";
    EXPECT_EQ(o.Stderr, plain.Stderr);
    const std::string text = ReadFile(log);
    EXPECT_EQ(DecisionLine(text), Subst(c.Decision, scene.Files)) << text;
    std::vector<std::string> lines = LogLines(text);
    if (*c.Console != '\0') {
      EXPECT_NE(std::find(lines.begin(), lines.end(), Subst(c.Console, scene.Files)), lines.end()) << text;
    }
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u) << "created 0640 at most";
  }
}

// Reads what the caller gets until want is satisfied or the child ends.
template <class Done>
bool ServeCaller(int fd, std::string& got, Child& child, int ms, Done done) {
  const long long start = NowMs();
  for (;;) {
    if (done()) return true;
    if (NowMs() - start > ms) return false;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buf[65536];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      if (n == 0) return done();
    }
    DrainNow(child);
  }
}

TEST(OperatorLog, AStopKeyOnASocketWithOutputToNowhereIsLoggedToStandardError) {
  const std::string large(400000, 'x');
  Scene scene = MakeScene({}, "20 10 30 15\n", {{"RatioBad.ans", "\x03" + large + "\x1a"}});
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  SpawnSetup s;
  s.Args = {"1", scene.Files};
  s.Env = Environment("socket:" + std::to_string(pair[1]), "stderr");
  s.Dir = scene.Dir.Path;
  s.KeepFds = {pair[1]};
  s.StdoutFd = devNull;
  Child child = Spawn(s);
  close(pair[1]);
  close(devNull);
  std::string caller;
  ASSERT_TRUE(ServeCaller(pair[0], caller, child, 10000, [&] { return caller.size() >= 65536; }));
  ASSERT_EQ(write(pair[0], "S", 1), 1);
  ServeCaller(pair[0], caller, child, 10000, [] { return false; });
  Outcome o = Finish(child);
  EXPECT_EQ(o.Code, 0);
  EXPECT_LT(caller.size(), large.size());
  EXPECT_EQ(DecisionLine(o.Stderr),
            "decision: port 1 (FOSSIL_COM1=socket:" + std::to_string(pair[1]) +
                "), record EXITINFO.BBS, caller \"SAM CALLER\", level 20 -> 15, calls 25, messages 2, ratio 10, "
                "class RatioBad, display RatioBad.ans, outcome stopped by a key, written back")
      << o.Stderr;
  close(pair[0]);
}

TEST(OperatorLog, CarrierLostOnASocketIsLoggedAndTheRecordWarningsAppear) {
  RecordFields fields;
  fields.Calls = 0;
  fields.Baud = 0;
  Scene scene = MakeScene(fields, "20 10 30 15\n", {{"Ratio-Ok.ans", "\x01\x1a"}});
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string log = scene.Dir.Path + "/log";
  SpawnSetup s;
  s.Args = {"1", scene.Files};
  s.Env = Environment("socket:" + std::to_string(pair[1]), log);
  s.Dir = scene.Dir.Path;
  s.KeepFds = {pair[1]};
  Child child = Spawn(s);
  close(pair[1]);
  // Nothing reaches the caller at Baud 0: the log tells when the line is open.
  for (int i = 0; i < 1000 && ReadFile(log).find("warning: Baud") == std::string::npos; ++i) usleep(10000);
  close(pair[0]);  // the caller hangs up during the key wait
  Outcome o = Finish(child);
  EXPECT_EQ(o.Code, 0);
  std::vector<std::string> lines = LogLines(ReadFile(log));
  const std::vector<std::string> warnings = {
      "warning: Calls is 0 with 2 messages posted: the host may not count calls, and then every caller of a ratio "
      "of 1 or more keeps the ratio",
      "warning: Baud is 0 (a local logon) while a line is attached: nothing reaches the caller"};
  for (const std::string& w : warnings) EXPECT_NE(std::find(lines.begin(), lines.end(), w), lines.end()) << w;
  EXPECT_EQ(DecisionLine(ReadFile(log)),
            "decision: port 1 (FOSSIL_COM1=socket:" + std::to_string(pair[1]) +
                "), record EXITINFO.BBS, caller \"SAM CALLER\", level 20 -> 30, calls 0, messages 2, ratio 10, "
                "class RatioOk, display Ratio-Ok.ans, outcome carrier lost, written back");
}

TEST(OperatorLog, ALogThatCannotBeWrittenChangesNothing) {
  Scene scene = MakeScene({}, "20 10 30 15\n", Displays());
  SpawnSetup s;
  s.Args = {"1", scene.Files};
  s.Dir = scene.Dir.Path;
  s.Env = Environment("none");
  const std::string before = ReadFile(scene.Dir.Path + "/EXITINFO.BBS");
  Outcome plain = RunKelbrant(s);
  const std::string after = ReadFile(scene.Dir.Path + "/EXITINFO.BBS");
  for (const char* where : {"/nonexistent/dir/kelbrant.log", "/proc/version"}) {
    SCOPED_TRACE(where);
    WriteFile(scene.Dir.Path + "/EXITINFO.BBS", before);
    s.Env = Environment("none", where);
    Outcome o = RunKelbrant(s);
    EXPECT_EQ(o.Code, plain.Code);
    EXPECT_EQ(o.Stdout, plain.Stdout);
    EXPECT_EQ(o.Stderr, plain.Stderr);
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") == after);
  }
}

TEST(OperatorLog, ThePasswordOfDoorSysNeverReachesTheLog) {
  const std::string hosts = HostDir("synchronet");
  for (const char* fixture : {"DOOR.SYS.52-crlf", "DOOR.SYS.31-crlf"}) {
    SCOPED_TRACE(fixture);
    Scene scene = DoorScene(ReadFile(hosts + "/" + fixture), "20 10 30 15\r\n");
    const std::string log = scene.Dir.Path + "/log";
    SpawnSetup s;
    s.Args = {"1", scene.Files};
    s.Env = Environment("none", log);
    s.Dir = scene.Dir.Path;
    Outcome o = RunKelbrant(s);
    const std::string text = ReadFile(log);
    EXPECT_FALSE(text.empty());
    // The log is not printed: it could hold the secret.
    EXPECT_EQ(text.find(Password), std::string::npos) << "the password is in the log";
    EXPECT_EQ(o.Stdout.find(Password), std::string::npos) << "the password is on the console";
    EXPECT_EQ(text.find("Testville"), std::string::npos) << "a line other than the fields is in the log";
  }
}

// ---------------------------------------------------------------------------
// The wrapper for hosts whose command lines cannot set the environment.

TEST(DoorWrapper, ExecsTheProgramInTheNodeFolderWithTheLineAndTheLogSet) {
  Scene scene = MakeScene({}, "20 10 30 15\n", {{"RatioBad.ans", "\x01\x1a"}});
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // Installed as a package installs it: the wrapper beside the program.
  const std::string bin = scene.Dir.Path + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  WriteFile(bin + "/kelbrant-door", ReadFile(KELBRANT_DOOR_WRAPPER));
  ASSERT_EQ(symlink(KelbrantBinary().c_str(), (bin + "/kelbrant").c_str()), 0);
  SpawnSetup s;
  s.Program = "/bin/sh";
  s.Args = {"sh",     bin + "/kelbrant-door", "--port",   "2", "--line", "socket:" + std::to_string(pair[1]), "--log",
            "stderr", scene.Dir.Path,         scene.Files};
  s.Env = {{"PATH", "/usr/bin:/bin"}, {"KELBRANT_LOG", ""}};
  s.KeepFds = {pair[1]};
  Child child = Spawn(s);
  close(pair[1]);
  std::string caller;
  // The program waits for a key: by then the wrapper must be gone, its
  // process being the program itself, with no child of its own.
  ASSERT_TRUE(ServeCaller(pair[0], caller, child, 10000, [&] {
    return caller.find("Kelbrant for RA") != std::string::npos;
  })) << Finish(child).Stderr;
  char exe[4096] = {};
  ssize_t n = readlink(("/proc/" + std::to_string(child.Pid) + "/exe").c_str(), exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  char want[4096] = {};
  ASSERT_NE(realpath(KelbrantBinary().c_str(), want), nullptr);
  EXPECT_STREQ(exe, want) << "the wrapper's process became the program";
  std::string children =
      ReadFile("/proc/" + std::to_string(child.Pid) + "/task/" + std::to_string(child.Pid) + "/children");
  EXPECT_EQ(children, "") << "no process of the wrapper's stays";
  kill(child.Pid, SIGHUP);  // the host's signal reaches the program
  ASSERT_EQ(write(pair[0], "\r", 1), 1);
  close(pair[0]);
  Outcome o = Finish(child);
  EXPECT_EQ(o.Code, 0);
  EXPECT_NE(DecisionLine(o.Stderr).find("port 2 (FOSSIL_COM2=socket:"), std::string::npos) << o.Stderr;
  EXPECT_TRUE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") != scene.Record) << "the record in NODEDIR was written";
}

}  // namespace
