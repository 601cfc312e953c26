// DOOR.SYS as the host's record, on files that a real host wrote; the
// operator log at every end of a run; the wrapper that hosts start.

#include "tests/integration/Harness.h"
#include "tests/fakes/DoorSysLines.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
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

// Runs the real program as a child process on a drop file and judges it from outside: by its exit
// code, its console text, the bytes of the record it leaves and the lines of its log. A test
// builds a scene (a node folder with a record and a files folder), shapes the record, makes a run
// and compares the result with the input changed in the expected places. A run may rewrite the
// record, so a test that runs twice in one scene puts the bytes back in between. File ages are set
// after the last write, which would renew them. Tests that need a caller hold one end of a socket
// pair and give the other to the child.
const std::string Password = "FIXPASS";

// The drop files that real hosts wrote, kept in the tree as they wrote them.
std::string HostDir(const char* host) {
  return std::string(KELBRANT_HOSTS_DIR) + "/" + host;
}

std::vector<std::pair<std::string, std::string>> Environment(const std::string& line, const std::string& log = "") {
  // KELBRANT_LOG goes into the list even when log is empty, so a run without a log says so
  // outright instead of leaving the variable out.
  EnvList env = LineEnv(line);
  env.emplace_back("KELBRANT_LOG", log);
  return env;
}

// Every display file shows its own name, so that the file shown can be told.
std::vector<std::pair<std::string, std::string>> Displays() {
  // Four names times two extensions give eight files. RatioBad.ans, for example, holds the text
  // "RatioBad.ans" and then a Ctrl-Z, the DOS mark for the end of a text file.
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* name : {"Special", "Exempt", "RatioBad", "Ratio-Ok"})
    for (const char* ext : {".ans", ".ASC"})
      files.emplace_back(std::string(name) + ext, std::string(name) + ext + "\x1a");
  return files;
}

// A scene with DOOR.SYS (and EXITINFO.BBS only when asked for).
Scene DoorScene(const std::string& doorSys, const std::string& config, bool keepExitInfo = false) {
  // MakeScene puts an EXITINFO.BBS of its own into the node folder. It has to go for DOOR.SYS to
  // be the sole record; with keepExitInfo it stays, and the program has to choose between the two.
  Scene scene = MakeScene({}, config, Displays());
  if (!keepExitInfo) unlink((scene.Dir.Path + "/EXITINFO.BBS").c_str());
  WriteFile(scene.Dir.Path + "/DOOR.SYS", doorSys);
  return scene;
}

// A local logon (no line) in the scene's node folder.
Outcome RunLocal(const Scene& scene) {
  // The program looks for its record in the current directory, so Dir must be the node folder; the
  // files folder with the configuration goes in as the second argument. There is no log, so
  // callers of this helper judge by exit code, console and files.
  SpawnSetup s;
  s.Args = {"1", scene.Files};
  s.Env = Environment("none");
  s.Dir = scene.Dir.Path;
  return RunKelbrant(s);
}

// Sets both times of a file to the same moment, secondsAgo before now. Call it after the last
// write to the file. The clock is read anew in each call, so two files given ages 1 and 0 lie a
// hair more than 1 s apart, not exactly 1 s. A failed ASSERT here leaves this helper but not the
// test that called it.
void SetAge(const std::string& path, long secondsAgo) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= secondsAgo;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
}

// ---------------------------------------------------------------------------
// The record, byte for byte.

struct DoorCase {
  // Shown by SCOPED_TRACE with a failure, to tell which row of the table it came from.
  const char* Claim;
  const char* Fixture;  // a file of the host's folder
  // Level, ratio, action within the ratio, action over it. With the fixture's 8 calls and 3
  // messages, "20 10 30 15" gives 10 x 3 = 30, so the caller is within the ratio and gets level
  // 30; "20 2 30 15" gives 2 x 3 = 6, so 8 calls are over it and the level becomes 15.
  const char* Config;
  bool WithExitInfo;  // the host's EXITINFO.BBS beside it
  // Both ages count only in rows with WithExitInfo: the program compares the two files' times just
  // when both are there.
  long ExitInfoAge;   // seconds before now
  long DoorSysAge;
  bool CutLastLineEnd;
  int Code;
  // Compared only when Code is not 0.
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
    // Without this check a fixture that could not be read would be tested as an empty DOOR.SYS,
    // and its row would fail for a misleading reason.
    ASSERT_FALSE(door.empty());
    if (c.CutLastLineEnd) door.resize(door.size() - 2);
    Scene scene = DoorScene(door, c.Config);
    const std::string exitInfo = ReadFile(hosts + "/EXITINFO.BBS.903");
    if (c.WithExitInfo) {
      WriteFile(scene.Dir.Path + "/EXITINFO.BBS", exitInfo);
      // The ages come after both writes, because writing a file sets its time to now. Equal ages
      // stand for a host that wrote both files together; 3600 s between them makes the older one
      // count as another program's.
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
      // Byte 373 holds the security level, and it is the one byte that a run may change here. The
      // expected level is 30 even with ratio 2, because this host leaves the calls in its
      // EXITINFO.BBS unfilled, so the caller counts as within the ratio there, while DOOR.SYS with
      // its 8 calls would give 15.
      if (c.ExitInfoLevel >= 0) wantInfo[373] = static_cast<char>(c.ExitInfoLevel);
      EXPECT_TRUE(after == wantInfo) << "EXITINFO.BBS: " << after.size() << " bytes";
    }
  }
}

// The message has to name the first line that is at fault, and a run that stops while reading must
// not have begun to write.
TEST(DoorSys, ShortOrMalformedFilesStopWithTheirOwnMessageAndStayUntouched) {
  const std::string hosts = HostDir("synchronet");
  const std::string door = ReadFile(hosts + "/DOOR.SYS.52-lf");
  std::string first40;
  // Each pass moves at to just behind the next line end and copies everything up to there, so
  // after 40 passes first40 is 40 whole lines with the last line end included. The file needs at
  // least 40 line ends: when find runs out it returns npos, and npos + 1 is 0, which would start
  // again from the top.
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
    // The exact listing also shows that a stopped run leaves no temporary file in the node folder
    // and creates no EXITINFO.BBS.
    EXPECT_EQ(ListDir(scene.Dir.Path), (std::vector<std::string>{"DOOR.SYS", "files"}));
  }
}

// The target is a complete, valid record, so it is the link alone that makes the program turn the
// name down. Following it would let a run change a file outside the name it was given.
TEST(DoorSys, ALinkUnderTheNameIsNotTheRecordAndItsTargetStaysUntouched) {
  const std::string hosts = HostDir("synchronet");
  const std::string door = ReadFile(hosts + "/DOOR.SYS.52-crlf");
  Scene scene = DoorScene(door, "20 10 30 15\r\n");
  const std::string target = scene.Dir.Path + "/elsewhere";
  ASSERT_EQ(rename((scene.Dir.Path + "/DOOR.SYS").c_str(), target.c_str()), 0);
  // The link text is relative and is resolved from the folder that holds the link, so it points to
  // the file just renamed in the same folder.
  ASSERT_EQ(symlink("elsewhere", (scene.Dir.Path + "/DOOR.SYS").c_str()), 0);
  Outcome o = RunLocal(scene);
  EXPECT_EQ(o.Code, 1);
  // Passed over as no record: with no EXITINFO.BBS either, the run ends as with neither.
  EXPECT_EQ(o.Stdout, "EXITINFO.BBS not found in the current directory.\n");
  EXPECT_TRUE(ReadFile(target) == door) << "the link's target was changed";
  struct stat info {};
  // lstat looks at the link itself, where stat would follow it to the regular file. A record
  // replaced by way of rename would leave a plain file under this name, and the check would catch
  // it.
  EXPECT_EQ(lstat((scene.Dir.Path + "/DOOR.SYS").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// ---------------------------------------------------------------------------
// The operator log.

struct LogCase {
  const char* Claim;
  // The scene's folder has a new path in each run, so the table holds "@F", which Subst replaces
  // once the scene exists. Decision and Console are treated the same way.
  std::vector<std::string> Args;  // "@F" is the files folder
  // The value of FOSSIL_COM1: "none" for no line at all, or the path of a device.
  const char* Line;
  const char* Config;
  bool RemoveRecord;
  // Cuts the file to 300 bytes. The level is at offset 373, so the read runs into the end of the
  // file before the record is complete.
  bool ShortRecord;
  bool RemoveDisplay;
  int Code;
  // A dash stands for a value that was not known when the run ended. The level reads "20 -> 15"
  // once it has been written back, and "20 (kept)" when the run ended before that.
  std::string Decision;  // the decision line, "@F" the files folder
  const char* Console;   // a console line of the log, or ""
};

// Runs each case twice, without and with a log, and wants the same exit code, standard output and
// standard error from both. The log is then checked for its one exact decision line and, where the
// row names one, for the console message with the reason added in brackets.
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
       "decision: port 1 (FOSSIL_COM1=none), record EXITINFO.BBS, caller -, level -, calls -, messages -, ratio -, "
       "class -, display -, outcome early end, exit 100",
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
    // The two setups share arguments and folder and differ in KELBRANT_LOG alone, so any
    // difference in output comes from logging.
    SpawnSetup quiet, logged;
    for (SpawnSetup* s : {&quiet, &logged}) {
      for (const std::string& a : c.Args) s->Args.push_back(Subst(a, scene.Files));
      s->Dir = scene.Dir.Path;
    }
    quiet.Env = Environment(c.Line);
    logged.Env = Environment(c.Line, log);
    const std::string before = ReadFile(scene.Dir.Path + "/EXITINFO.BBS");
    Outcome plain = RunKelbrant(quiet);
    // The quiet run may have written a new level: a normal end turns 20 into 15, and the
    // configuration has a line for level 20 only, so the logged run would stop with a different
    // message. Where the row removed the record it must stay missing, or the second run would find
    // one.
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
      // The whole line is compared, not a part of it, so a message without its reason fails.
      EXPECT_NE(std::find(lines.begin(), lines.end(), Subst(c.Console, scene.Files)), lines.end()) << text;
    }
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    // Masks out the bits that 0640 allows and wants nothing left. A umask may take bits away, so
    // 0600 passes too; 0644 would leave 04, readable by everyone, and fail. The log holds callers'
    // names.
    EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u) << "created 0640 at most";
  }
}

// Reads what the caller gets until want is satisfied or the child ends.
template <class Done>
bool ServeCaller(int fd, std::string& got, Child& child, int ms, Done done) {
  // The limit covers the whole wait, not the time since the last byte, so a child that keeps
  // sending cannot stretch it.
  const long long start = NowMs();
  for (;;) {
    // Asked before the clock is looked at, so bytes that arrived in the last round still count as
    // success.
    if (done()) return true;
    if (NowMs() - start > ms) return false;
    pollfd p = {fd, POLLIN, 0};
    // The wait is kept to 20 ms because the child has to be drained as well in each round. A child
    // stuck on a full output pipe would send nothing more to the caller, and the two sides would
    // wait for each other.
    if (poll(&p, 1, 20) > 0) {
      char buf[65536];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      // A read of 0 means that the child's end is closed. A caller whose done is constantly false
      // uses this to read up to the end of the run and ignores the false it gets back. A failed
      // read adds nothing, and the loop goes on until the time is up.
      if (n == 0) return done();
    }
    DrainNow(child);
  }
}

// The display is far larger than the socket takes in at once, so the program is still sending when
// the key arrives. The level is written back all the same, and the log goes to standard error
// instead of a file, apart from standard output, which leads nowhere.
TEST(OperatorLog, AStopKeyOnASocketWithOutputToNowhereIsLoggedToStandardError) {
  const std::string large(400000, 'x');
  Scene scene = MakeScene({}, "20 10 30 15\n", {{"RatioBad.ans", "\x03" + large + "\x1a"}});
  int pair[2];
  // SOCK_CLOEXEC keeps both ends from leaking through exec; KeepFds names the one that the child
  // is meant to have.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  SpawnSetup s;
  s.Args = {"1", scene.Files};
  s.Env = Environment("socket:" + std::to_string(pair[1]), "stderr");
  s.Dir = scene.Dir.Path;
  s.KeepFds = {pair[1]};
  s.StdoutFd = devNull;
  Child child = Spawn(s);
  // The child must hold the last copy of its end. With another one open here, reading pair[0]
  // would never give the end of the stream after the child ended.
  close(pair[1]);
  close(devNull);
  std::string caller;
  // 64 KiB of the 400,000 bytes show that the display is under way, and with most of it still to
  // come the key falls into the middle of the output.
  ASSERT_TRUE(ServeCaller(pair[0], caller, child, 10000, [&] { return caller.size() >= 65536; }));
  ASSERT_EQ(write(pair[0], "S", 1), 1);
  ServeCaller(pair[0], caller, child, 10000, [] { return false; });
  Outcome o = Finish(child);
  EXPECT_EQ(o.Code, 0);
  // The count includes the banner and what was already in the socket when the key came. Less than
  // the display alone still proves that the output was cut short.
  EXPECT_LT(caller.size(), large.size());
  EXPECT_EQ(DecisionLine(o.Stderr),
            "decision: port 1 (FOSSIL_COM1=socket:" + std::to_string(pair[1]) +
                "), record EXITINFO.BBS, caller \"SAM CALLER\", level 20 -> 15, calls 25, messages 2, ratio 10, "
                "class RatioBad, display RatioBad.ans, outcome stopped by a key, written back")
      << o.Stderr;
  close(pair[0]);
}

// The caller hangs up while the program waits for a key, which must still end with code 0, the
// level written back and the outcome logged as carrier lost.
TEST(OperatorLog, CarrierLostOnASocketIsLoggedAndTheRecordWarningsAppear) {
  RecordFields fields;
  // 0 calls can't be over a ratio: 0 stands against 10 x 2 = 20, so the caller gets level 30 and
  // Ratio-Ok.ans, the one display file that this scene has. Calls 0 and Baud 0 also bring on one
  // warning each.
  fields.Calls = 0;
  fields.Baud = 0;
  Scene scene = MakeScene(fields, "20 10 30 15\n", {{"Ratio-Ok.ans", "\x01\x1a"}});
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // A file rather than standard error, because the test has to read the log while the program is
  // still running.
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

// A log is an extra: when it can't be opened, the run must not stop, print anything or leave the
// record different from a run without one. The first path lies in a folder that does not exist,
// the second names an existing file that takes no writes.
TEST(OperatorLog, ALogThatCannotBeWrittenChangesNothing) {
  Scene scene = MakeScene({}, "20 10 30 15\n", Displays());
  SpawnSetup s;
  s.Args = {"1", scene.Files};
  s.Dir = scene.Dir.Path;
  s.Env = Environment("none");
  const std::string before = ReadFile(scene.Dir.Path + "/EXITINFO.BBS");
  Outcome plain = RunKelbrant(s);
  // The record as a run without a log leaves it, with level 15, is the measure for the runs below.
  const std::string after = ReadFile(scene.Dir.Path + "/EXITINFO.BBS");
  for (const char* where : {"/nonexistent/dir/kelbrant.log", "/proc/version"}) {
    SCOPED_TRACE(where);
    // Each run changes level 20 to 15, for which the configuration has no line, so the record is
    // put back before the next one.
    WriteFile(scene.Dir.Path + "/EXITINFO.BBS", before);
    s.Env = Environment("none", where);
    Outcome o = RunKelbrant(s);
    EXPECT_EQ(o.Code, plain.Code);
    EXPECT_EQ(o.Stdout, plain.Stdout);
    EXPECT_EQ(o.Stderr, plain.Stderr);
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") == after);
  }
}

// The 52-line file takes the run through to its normal end, the 31-line one into an error message
// about the file itself. Both ways have to keep the password out of the log and off the console.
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
    // An empty log would pass the searches below without proving anything.
    EXPECT_FALSE(text.empty());
    // The log is not printed: it could hold the secret.
    EXPECT_EQ(text.find(Password), std::string::npos) << "the password is in the log";
    EXPECT_EQ(o.Stdout.find(Password), std::string::npos) << "the password is on the console";
    EXPECT_EQ(text.find("Testville"), std::string::npos) << "a line other than the fields is in the log";
  }
}

// ---------------------------------------------------------------------------
// Every host's DOOR.SYS for what it is, and the record the host meant.

// A run in the scene's node folder with a log, and more of the environment.
Outcome RunLogged(const Scene& scene, const std::string& log, const EnvList& more = {}) {
  SpawnSetup s;
  s.Args = {"1", scene.Files};
  s.Env = Environment("none", log);
  // Added behind the line and the log, for variables such as KELBRANT_RECORD and KELBRANT_HOST
  // that only some tests set.
  for (const auto& pair : more) s.Env.push_back(pair);
  s.Dir = scene.Dir.Path;
  return RunKelbrant(s);
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasLineStarting(const std::vector<std::string>& lines, const std::string& start) {
  // rfind with position 0 can match at the very start and nowhere else, which makes it a test for
  // a prefix without a search through the line.
  for (const std::string& line : lines)
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

TEST(DoorSys, WwivsFileIsReadForWhatItIsAndOnlyItsLevelLineChanges) {
  const std::string door = ReadFile(HostDir("wwiv") + "/door.sys");
  const struct {
    const char* Claim;
    const char* Config;
    const char* Line15;  // nullptr: the file stays as the host wrote it
    const char* Logged;  // a log line that must be there, or ""
  } cases[] = {
      {"20 calls against 10 x 4 messages: the ok level", "30 10 50 20\n", "50", ""},
      {"over the ratio: the bad level", "30 2 50 20\n", "20", ""},
      {"a flag action on the conference list changes nothing in the file", "30 10 AXXXXXXXX A--------\n", nullptr,
       "DOOR.SYS line 23 is a conference list (\"1,2,3\"), not flag letters: the flag action changes nothing in the "
       "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Claim);
    Scene scene = MakeScene({}, c.Config, Displays());
    unlink((scene.Dir.Path + "/EXITINFO.BBS").c_str());
    // Written in lower case, as the host does, so the run also shows that the program finds the
    // record whatever the case of its name.
    WriteFile(scene.Dir.Path + "/door.sys", door);
    const std::string log = scene.Dir.Path + "/log";
    Outcome o = RunLogged(scene, log);
    EXPECT_EQ(o.Code, 0);
    const std::string want = c.Line15 != nullptr ? WithLine(door, 15, c.Line15) : door;
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/door.sys") == want) << ReadFile(scene.Dir.Path + "/door.sys");
    const std::vector<std::string> lines = LogLines(ReadFile(log));
    if (*c.Logged != '\0') {
      EXPECT_TRUE(HasLine(lines, c.Logged)) << ReadFile(log);
    }
    EXPECT_TRUE(HasLineStarting(lines, "record: door.sys, since there is no EXITINFO.BBS file")) << ReadFile(log);
  }
}

// A line 23 with a dash for each flag that is off is no flag line: no flag is
// read from it, the log says so, and a flag action leaves the file as the
// host wrote it. Synchronet's own line keeps its letters and is rewritten.
TEST(DoorSys, ALine23OfOtherTextGivesNoFlagsAndIsNeverRewritten) {
  const std::string door = ReadFile(HostDir("synchronet") + "/DOOR.SYS.52-crlf");
  const std::string dashes = "A-C-----------------------";
  const struct {
    const char* Claim;
    std::string Line23;
    const char* Written;  // line 23 after the run, or nullptr for the file as it was
    std::vector<std::string> Logged;
  } cases[] = {
      {"a dash for each flag that is off",
       dashes,
       nullptr,
       {"warning: DOOR.SYS line 23 (\"" + dashes +
            "\") is neither flag letters, each in its own column, nor a conference list: no flags are read from it, "
            "and it is never rewritten",
        "DOOR.SYS line 23 (\"" + dashes +
            "\") holds no flag letters that the program knows: the flag action changes nothing in the file"}},
      {"Synchronet's letters", "A       I       Q         ", "A       IJKLMNOPQ         ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Claim);
    const std::string file = WithLine(door, 23, c.Line23);
    Scene scene = MakeScene({}, "20 10 BXXXXXXXX BXXXXXXXX\n", Displays());
    unlink((scene.Dir.Path + "/EXITINFO.BBS").c_str());
    WriteFile(scene.Dir.Path + "/DOOR.SYS", WithLine(file, 15, "20"));
    const std::string log = scene.Dir.Path + "/log";
    Outcome o = RunLogged(scene, log);
    EXPECT_EQ(o.Code, 0);
    const std::string before = WithLine(file, 15, "20");
    const std::string want = c.Written != nullptr ? WithLine(before, 23, c.Written) : before;
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/DOOR.SYS") == want) << ReadFile(scene.Dir.Path + "/DOOR.SYS");
    const std::vector<std::string> lines = LogLines(ReadFile(log));
    for (const std::string& line : c.Logged) EXPECT_TRUE(HasLine(lines, line)) << line << "\n" << ReadFile(log);
    EXPECT_FALSE(HasLineStarting(lines, "warning: DOOR.SYS line 23") && c.Logged.empty()) << ReadFile(log);
  }
}

// Line 1 as WWIV writes it: COM1 for a caller, COM0 for a local logon, no
// colon. A local logon sends nothing to the line.
TEST(DoorSys, ComZeroWithoutAColonIsALocalLogon) {
  const std::string door = ReadFile(HostDir("wwiv") + "/door.sys");
  for (const char* port : {"COM1", "COM0", "COM0:"}) {
    SCOPED_TRACE(port);
    Scene scene = MakeScene({}, "30 10 50 20\n", Displays());
    unlink((scene.Dir.Path + "/EXITINFO.BBS").c_str());
    WriteFile(scene.Dir.Path + "/door.sys", WithLine(door, 1, port));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    SpawnSetup s;
    s.Args = {"1", scene.Files};
    s.Env = Environment("socket:" + std::to_string(pair[1]));
    s.Dir = scene.Dir.Path;
    s.KeepFds = {pair[1]};
    Child child = Spawn(s);
    // From here on the child alone holds the other end, and what it sent stays readable after it
    // has ended. Nothing is read during the run, so the output has to fit into the socket's
    // buffer; the short display files see to that.
    close(pair[1]);
    Outcome o = Finish(child);
    EXPECT_EQ(o.Code, 0);
    std::string caller;
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    ReadAvailable(pair[0], caller);
    close(pair[0]);
    // COM1 is the cross-check: it shows that this setup does carry output to the caller, so that
    // an empty result for COM0 means something.
    if (std::string(port) == "COM1") {
      EXPECT_NE(caller.find("Kelbrant for RA - Ver: 1.20"), std::string::npos) << caller;
    } else {
      EXPECT_EQ(caller, "") << "a local logon sends nothing to the line";
    }
  }
}

TEST(DoorSys, ALevelThatStaysComesBackAsTheHostWroteIt) {
  const std::string door = ReadFile(HostDir("synchronet") + "/DOOR.SYS.52-crlf");
  const struct {
    const char* Line15;
    const char* Config;
  } cases[] = {{"020", "20 10 20 20\r\n"},
               {" 20", "20 10 20 20\r\n"},
               {"20 ", "20 2 20 20\r\n"},
               {"70000", "65535 10 65535 65535\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("line 15 \"") + c.Line15 + "\"");
    const std::string file = WithLine(door, 15, c.Line15);
    Scene scene = DoorScene(file, c.Config);
    Outcome o = RunLocal(scene);
    EXPECT_EQ(o.Code, 0) << o.Stdout;
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/DOOR.SYS") == file) << "line 15 was rewritten";
  }
}

// Bits 2 to 7 of set D have no letter: a mask that changes only them
// changes nothing that the file can show, whatever form line 23 has.
TEST(DoorSys, ASetDMaskOnBitsWithoutLettersLeavesTheFlagLineAsItWas) {
  const std::string door = ReadFile(HostDir("synchronet") + "/DOOR.SYS.52-lf");
  // Letters in their columns, packed letters, a single letter and an empty line: the packed forms
  // would show at once if the program wrote the line anew in its own layout.
  for (const char* flags : {"A", "AIQ", "", "A       I       Q"}) {
    SCOPED_TRACE(std::string("line 23 \"") + flags + "\"");
    const std::string file = WithLine(door, 23, flags);
    Scene scene = DoorScene(file, "20 10 D?\?XXXXXX D?\?------\n");
    Outcome o = RunLocal(scene);
    EXPECT_EQ(o.Code, 0) << o.Stdout;
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/DOOR.SYS") == file) << ReadFile(scene.Dir.Path + "/DOOR.SYS");
  }
}

// A DOS editor's end of file right after the last value ends the file, and
// the write-back keeps it.
TEST(DoorSys, ACtrlZAfterTheLastValueEndsTheFileAndStays) {
  std::string door = ReadFile(HostDir("synchronet") + "/DOOR.SYS.52-crlf");
  door.resize(door.size() - 2);  // "3" on line 52, no line end
  for (const std::string& file : {door + "\x1a", door + "\r\n\x1a", door + "\x1a\x1a junk\r\n"}) {
    SCOPED_TRACE(file.substr(file.size() - 4));
    Scene scene = DoorScene(file, "20 10 30 15\r\n");
    Outcome o = RunLocal(scene);
    EXPECT_EQ(o.Code, 0) << o.Stdout;
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/DOOR.SYS") == WithLine(file, 15, "30")) << "8 calls, 3 messages: ok";
  }
}

// Of names that differ only in case, the exact name is the record; without
// it, the first in byte order (upper case before lower). The others stay.
TEST(RecordChoice, NamesThatDifferOnlyInCaseGiveTheExactNameOrTheFirstInByteOrder) {
  // All the files of a row hold the same bytes, so the one taken shows by its new level alone. In
  // byte order D (0x44) comes before d (0x64), which puts Door.Sys before door.sys; dOOR.SYS comes
  // before door.sys by its second letter.
  const std::string door = ReadFile(HostDir("synchronet") + "/DOOR.SYS.52-lf");
  const struct {
    std::vector<std::string> Names;
    std::string Taken;
  } cases[] = {
      {{"DOOR.SYS", "door.sys"}, "DOOR.SYS"},
      {{"door.sys", "Door.Sys"}, "Door.Sys"},
      {{"door.sys", "dOOR.SYS"}, "dOOR.SYS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Taken);
    Scene scene = MakeScene({}, "20 10 30 15\n", Displays());
    unlink((scene.Dir.Path + "/EXITINFO.BBS").c_str());
    for (const std::string& name : c.Names) WriteFile(scene.Dir.Path + "/" + name, door);
    Outcome o = RunLocal(scene);
    EXPECT_EQ(o.Code, 0) << o.Stdout;
    for (const std::string& name : c.Names)
      EXPECT_TRUE(ReadFile(scene.Dir.Path + "/" + name) == (name == c.Taken ? WithLine(door, 15, "30") : door)) << name;
  }
  // The same rule for EXITINFO.BBS.
  Scene scene = MakeScene({}, "20 10 30 15\n", Displays());
  const std::string info = ReadFile(scene.Dir.Path + "/EXITINFO.BBS");
  WriteFile(scene.Dir.Path + "/exitinfo.bbs", info);
  Outcome o = RunLocal(scene);
  EXPECT_EQ(o.Code, 0);
  EXPECT_TRUE(ReadFile(scene.Dir.Path + "/exitinfo.bbs") == info) << "the other name was written";
  // Checked along with the other name: a run that wrote neither file would pass the check above.
  EXPECT_FALSE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") == info) << "the exact name was not written";
}

// Goes through the ways to a choice: files written close together, one clearly older, a record
// named by KELBRANT_RECORD, and a name that is no file. Each row checks the log line that gives
// the reason and then the files, where the record taken may change its level and the other must
// stay as it was.
TEST(RecordChoice, TheRecordTakenAndWhyAsTheLogTellsIt) {
  const std::string door = ReadFile(HostDir("synchronet") + "/DOOR.SYS.52-crlf");
  const std::string hostInfo = ReadFile(HostDir("synchronet") + "/EXITINFO.BBS.903");
  enum class Door { None, File, Folder, Fifo };
  const struct {
    const char* Claim;
    bool ExitInfo;  // Synchronet's EXITINFO.BBS, the same caller
    Door DoorSys;
    long ExitInfoAge;
    long DoorSysAge;
    const char* Named;  // KELBRANT_RECORD, or nullptr
    int Code;
    // Decides which file is expected to change; with "" both must come through the run untouched.
    const char* Taken;  // "DOOR.SYS", "EXITINFO.BBS" or "" for none
    const char* Logged;
  } cases[] = {
      {"both written 1 s apart", true, Door::File, 1, 0, nullptr, 0, "EXITINFO.BBS",
       "record: EXITINFO.BBS, since both are here, written 1.0 s apart: a host that writes both writes them "
       "together and reads EXITINFO.BBS back"},
      {"DOOR.SYS written 30 s later", true, Door::File, 30, 0, nullptr, 0, "DOOR.SYS",
       "record: DOOR.SYS, since both are here, DOOR.SYS written 30 s after EXITINFO.BBS: the older one is another "
       "program's or an earlier caller's"},
      {"EXITINFO.BBS written a day later", true, Door::File, 0, 97200, nullptr, 0, "EXITINFO.BBS",
       "record: EXITINFO.BBS, since both are here, EXITINFO.BBS written 97200 s after DOOR.SYS: the older one is "
       "another program's or an earlier caller's"},
      {"named DOOR.SYS though both were written together", true, Door::File, 0, 0, "DOOR.SYS", 0, "DOOR.SYS",
       "record: DOOR.SYS, since KELBRANT_RECORD names it"},
      {"named EXITINFO.BBS where there is none", false, Door::File, 0, 0, "exitinfo.bbs", 1, "",
       "record: EXITINFO.BBS, since KELBRANT_RECORD names it"},
      {"a folder named door.sys is passed over", true, Door::Folder, 0, 0, nullptr, 0, "EXITINFO.BBS",
       "DOOR.SYS is a folder, not a file: passed over"},
      {"a FIFO named DOOR.SYS is passed over and never opened", false, Door::Fifo, 0, 0, nullptr, 1, "",
       "DOOR.SYS is a FIFO, not a file: passed over"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Claim);
    Scene scene = DoorScene(door, "20 2 30 15\r\n", true);
    const std::string path = scene.Dir.Path + "/DOOR.SYS";
    // DoorScene has already written a regular file under this name, and neither mkdir nor mkfifo
    // can take a name that is in use.
    if (c.DoorSys != Door::File) unlink(path.c_str());
    if (c.DoorSys == Door::Folder) {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    if (c.DoorSys == Door::Fifo) {
      // Opening a FIFO for reading normally waits until somebody opens it for writing, and nobody
      // does here, so a program that opened it could hang instead of ending with code 1.
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    }
    if (c.ExitInfo)
      WriteFile(scene.Dir.Path + "/EXITINFO.BBS", hostInfo);
    else
      unlink((scene.Dir.Path + "/EXITINFO.BBS").c_str());
    // The times are set once both files have their final contents. The 97200 s of one row are 27
    // hours, far beyond what files written together could differ by.
    if (c.ExitInfo) SetAge(scene.Dir.Path + "/EXITINFO.BBS", c.ExitInfoAge);
    if (c.DoorSys == Door::File) SetAge(path, c.DoorSysAge);
    const std::string log = scene.Dir.Path + "/log";
    EnvList more;
    if (c.Named != nullptr) more.emplace_back("KELBRANT_RECORD", c.Named);
    Outcome o = RunLogged(scene, log, more);
    EXPECT_EQ(o.Code, c.Code) << o.Stdout;
    if (c.Code == 1) {
      // Even where a record was named or something was passed over, the console keeps to this one
      // message. The details are for the log.
      EXPECT_EQ(o.Stdout, "EXITINFO.BBS not found in the current directory.\n");
    }
    const std::string text = ReadFile(log);
    EXPECT_TRUE(HasLine(LogLines(text), c.Logged)) << text;
    EXPECT_EQ(text.find("names another caller"), std::string::npos) << "the same caller in both";
    // Over the ratio: the record taken gets level 15.
    if (c.DoorSys == Door::File) {
      EXPECT_TRUE(ReadFile(path) == (std::string(c.Taken) == "DOOR.SYS" ? WithLine(door, 15, "15") : door));
    }
    if (c.ExitInfo) {
      std::string want = hostInfo;
      // This host never fills the calls there: the caller is within the ratio.
      if (std::string(c.Taken) == "EXITINFO.BBS") want[373] = 30;
      // Compared in full, so an EXITINFO.BBS that was not taken has to match the host's file byte
      // for byte.
      EXPECT_TRUE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") == want);
    }
  }
}

// A record named by the host that is no regular file ends the run as a
// missing one does, and the log names what the name holds instead of the
// error that turning it away gave.
TEST(RecordChoice, ANamedRecordThatIsNoFileIsNamedForWhatItIs) {
  enum class Kind { Folder, Fifo, Link };
  const struct {
    const char* Named;
    Kind What;
    const char* Console;
    // Appears in the log alone, in brackets after the console message; the console line stays
    // without it.
    const char* Reason;
  } cases[] = {
      {"DOOR.SYS", Kind::Fifo, "DOOR.SYS cannot be opened for reading and writing.", "DOOR.SYS: a FIFO, not a file"},
      {"DOOR.SYS", Kind::Folder, "DOOR.SYS cannot be opened for reading and writing.",
       "DOOR.SYS: a folder, not a file"},
      {"DOOR.SYS", Kind::Link, "DOOR.SYS cannot be opened for reading and writing.",
       "DOOR.SYS: a symbolic link, not a file"},
      {"EXITINFO.BBS", Kind::Fifo, "EXITINFO.BBS not found in the current directory.",
       "EXITINFO.BBS: a FIFO, not a file"},
      {"EXITINFO.BBS", Kind::Link, "EXITINFO.BBS not found in the current directory.",
       "EXITINFO.BBS: a symbolic link, not a file"},
  };
  const std::string door = ReadFile(HostDir("synchronet") + "/DOOR.SYS.52-crlf");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Named) + " as " + c.Reason);
    Scene scene = DoorScene(door, "20 10 30 15\r\n", true);
    const std::string path = scene.Dir.Path + "/" + c.Named;
    // The real record is moved aside rather than deleted, so the link of the Link rows leads to a
    // valid record. The program has to refuse it for being a link, not for what it points to.
    const std::string kept = scene.Dir.Path + "/kept";
    ASSERT_EQ(rename(path.c_str(), kept.c_str()), 0);
    int made = c.What == Kind::Fifo     ? mkfifo(path.c_str(), 0644)
               : c.What == Kind::Folder ? mkdir(path.c_str(), 0755)
                                        : symlink("kept", path.c_str());
    ASSERT_EQ(made, 0);
    const std::string log = scene.Dir.Path + "/log";
    Outcome o = RunLogged(scene, log, {{"KELBRANT_RECORD", c.Named}});
    EXPECT_EQ(o.Code, 1);
    // The two records end with different messages, DOOR.SYS as one that cannot be opened and
    // EXITINFO.BBS as one not found, and the kind of thing under the name makes no difference to
    // them.
    EXPECT_EQ(o.Stdout, std::string(c.Console) + "\n");
    EXPECT_TRUE(HasLine(LogLines(ReadFile(log)), "console: " + std::string(c.Console) + " (" + c.Reason + ")"))
        << ReadFile(log);
  }
}

TEST(RecordChoice, TwoRecordsThatNameDifferentCallersAreWarnedOf) {
  // MakeScene's EXITINFO.BBS is SAM CALLER's, Synchronet's DOOR.SYS Fix Tester's.
  // A record named by the host is the one taken; the other is still read for
  // its caller's name, and left as it was.
  const struct {
    const char* Named;
    const char* Warning;
  } cases[] = {
      {nullptr,
       "warning: DOOR.SYS names another caller, \"Fix Tester\", than the record taken: one of them is not "
       "this call's"},
      {"DOOR.SYS",
       "warning: EXITINFO.BBS names another caller, \"SAM CALLER\", than the record taken: one of them is "
       "not this call's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Named == nullptr ? "no record named" : c.Named);
    Scene scene = DoorScene(ReadFile(HostDir("synchronet") + "/DOOR.SYS.52-crlf"), "20 10 30 15\r\n", true);
    // Equal ages count as written together, so with no record named EXITINFO.BBS is taken and the
    // warning is about DOOR.SYS. Naming DOOR.SYS turns the two around.
    SetAge(scene.Dir.Path + "/EXITINFO.BBS", 0);
    SetAge(scene.Dir.Path + "/DOOR.SYS", 0);
    const std::string exitInfo = ReadFile(scene.Dir.Path + "/EXITINFO.BBS");
    const std::string log = scene.Dir.Path + "/log";
    EnvList more;
    if (c.Named != nullptr) more.emplace_back("KELBRANT_RECORD", c.Named);
    Outcome o = RunLogged(scene, log, more);
    EXPECT_EQ(o.Code, 0);
    EXPECT_TRUE(HasLine(LogLines(ReadFile(log)), c.Warning)) << ReadFile(log);
    if (c.Named != nullptr) {
      EXPECT_TRUE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") == exitInfo) << "the record not named is left alone";
    }
  }
}

// A name that differs from the record taken only in case or in the blanks
// after it is the same caller: no warning.
TEST(RecordChoice, ANameThatDiffersOnlyInCaseOrTrailingBlanksIsTheSameCaller) {
  const std::string door = ReadFile(HostDir("synchronet") + "/DOOR.SYS.52-crlf");
  const struct {
    const char* Claim;
    const char* Named;     // the record taken
    std::string ExitInfo;  // the name in EXITINFO.BBS
    std::string DoorSys;   // line 10 of DOOR.SYS
  } cases[] = {
      {"EXITINFO.BBS's name padded with blanks", "DOOR.SYS", "Fix Tester   ", "Fix Tester"},
      {"DOOR.SYS's line 10 padded with blanks", "EXITINFO.BBS", "Fix Tester", "Fix Tester    "},
      {"the name of the record taken padded with blanks", "DOOR.SYS", "Fix Tester", "Fix Tester  "},
      {"names in other cases", "DOOR.SYS", "FIX TESTER", "fix tester"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Claim);
    RecordFields fields;
    fields.Name = c.ExitInfo;
    Scene scene = MakeScene(fields, "20 10 30 15\r\n", Displays());
    WriteFile(scene.Dir.Path + "/DOOR.SYS", WithLine(door, 10, c.DoorSys));
    const std::string log = scene.Dir.Path + "/log";
    Outcome o = RunLogged(scene, log, {{"KELBRANT_RECORD", c.Named}});
    EXPECT_EQ(o.Code, 0) << o.Stdout;
    const std::string text = ReadFile(log);
    // Makes sure that the run took the record the row is about. Otherwise the missing warning
    // below would say nothing about the comparison meant.
    EXPECT_TRUE(HasLineStarting(LogLines(text), "record: " + std::string(c.Named))) << text;
    EXPECT_EQ(text.find("names another caller"), std::string::npos) << text;
  }
}

// Once a record is chosen the decision line names it, whatever then keeps
// it from being read.
TEST(OperatorLog, TheDecisionLineNamesTheRecordChosenWhateverStopsItsRead) {
  const std::string door = ReadFile(HostDir("synchronet") + "/DOOR.SYS.52-lf");
  // What the decision line says after the record's name when nothing could be read from it: the
  // record is known, and each value that would come from it is a dash.
  const std::string unread = ", caller -, level -, calls -, messages -, ratio -, class -, display -";
  std::size_t fortyLines = 0;
  // After 40 passes this is the offset just behind the 40th line end, so a substr up to it gives
  // 40 whole lines.
  for (int n = 0; n < 40; ++n) fortyLines = door.find('\n', fortyLines) + 1;
  enum class Make { File, Fifo };
  const struct {
    const char* Claim;
    std::string DoorSys;
    Make What;
    const char* Named;
    int Code;
    std::string Decision;
  } cases[] = {
      {"a DOOR.SYS of 40 lines", door.substr(0, fortyLines), Make::File, nullptr, 1,
       "decision: port 1 (FOSSIL_COM1=none), record DOOR.SYS" + unread + ", outcome early end, exit 1"},
      {"a level that is not a number", WithLine(door, 15, "twenty"), Make::File, nullptr, 1,
       "decision: port 1 (FOSSIL_COM1=none), record DOOR.SYS" + unread + ", outcome early end, exit 1"},
      {"the 31-line form", ReadFile(HostDir("synchronet") + "/DOOR.SYS.31-crlf"), Make::File, nullptr, 1,
       "decision: port 1 (FOSSIL_COM1=none), record DOOR.SYS" + unread + ", outcome early end, exit 1"},
      {"a named DOOR.SYS that is a FIFO", "", Make::Fifo, "DOOR.SYS", 1,
       "decision: port 1 (FOSSIL_COM1=none), record DOOR.SYS" + unread + ", outcome early end, exit 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Claim);
    Scene scene = DoorScene(c.DoorSys, "20 10 30 15\n");
    if (c.What == Make::Fifo) {
      unlink((scene.Dir.Path + "/DOOR.SYS").c_str());
      ASSERT_EQ(mkfifo((scene.Dir.Path + "/DOOR.SYS").c_str(), 0644), 0);
    }
    const std::string log = scene.Dir.Path + "/log";
    EnvList more;
    if (c.Named != nullptr) more.emplace_back("KELBRANT_RECORD", c.Named);
    Outcome o = RunLogged(scene, log, more);
    EXPECT_EQ(o.Code, c.Code) << o.Stdout;
    EXPECT_EQ(DecisionLine(ReadFile(log)), c.Decision) << ReadFile(log);
  }
}

// DOOR32.SYS and its kind carry no counts: the console message stays the
// program's own, and the log names what was found.
TEST(RecordChoice, TheOtherDropFilesAreNamedInTheLogAndTheRunEndsAsWithNoRecord) {
  // With EXITINFO.BBS gone and no DOOR.SYS, the folder holds no record that the program can decide
  // from. The three files are the host's own, under the lower-case names that it gives them.
  Scene scene = MakeScene({}, "20 10 30 15\n", Displays());
  unlink((scene.Dir.Path + "/EXITINFO.BBS").c_str());
  for (const char* name : {"door32.sys", "chain.txt", "dorinfo1.def"})
    WriteFile(scene.Dir.Path + "/" + name, ReadFile(HostDir("wwiv") + "/" + name));
  const std::string log = scene.Dir.Path + "/log";
  Outcome o = RunLogged(scene, log);
  EXPECT_EQ(o.Code, 1);
  EXPECT_EQ(o.Stdout, "EXITINFO.BBS not found in the current directory.\n");
  EXPECT_TRUE(HasLine(LogLines(ReadFile(log)),
                      "found door32.sys, chain.txt, dorinfo1.def: the host's other drop files carry no counts "
                      "of calls and messages, so the program cannot decide from them; it needs EXITINFO.BBS or the "
                      "52-line DOOR.SYS"))
      << ReadFile(log);
}

TEST(OperatorLog, NoMessagesPostedFromACallerOverTheRatioNamesTheHostsThatNeverFillTheLine) {
  // With 0 messages the allowance is 2 x 0 = 0, so the caller's 8 calls are over the ratio. It is
  // the same doubt with any ratio of 1 or more, which is why the row with ratio 0, an exempt
  // caller, expects no warning.
  const std::string door = WithLine(ReadFile(HostDir("synchronet") + "/DOOR.SYS.52-lf"), 52, "0");
  const std::string warning =
      "warning: DOOR.SYS line 52 says 0 messages posted for a caller over the ratio: ENiGMA\xC2\xBD, Magicka, Envy "
      "and ViSiON/3 never fill that line, and under them every caller of a ratio is over it after enough calls";
  // A named host that fills the line from its own count (Synchronet, WWIV,
  // Mystic) gives the caller's own 0: nothing to warn of. ENiGMA's never
  // fills it, and with no base named its counts stay those of DOOR.SYS.
  struct Case {
    const char* Config;
    const char* Host;  // KELBRANT_HOST, or null
    bool Warns;
  };
  const Case cases[] = {
      {"20 2 30 15\n", nullptr, true},       {"20 0 30 15\n", nullptr, false},  // ratio 0 is exempt
      {"20 2 30 15\n", "synchronet", false}, {"20 2 30 15\n", "wwiv", false},
      {"20 2 30 15\n", "mystic", false},     {"20 2 30 15\n", "enigma", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Config) + (c.Host != nullptr ? c.Host : "no host"));
    Scene scene = DoorScene(door, c.Config);
    const std::string log = scene.Dir.Path + "/log";
    EnvList more;
    if (c.Host != nullptr) more.emplace_back("KELBRANT_HOST", c.Host);
    Outcome o = RunLogged(scene, log, more);
    EXPECT_EQ(o.Code, 0);
    // Compares presence with the expected answer, so a warning that appears where it should not
    // fails just as a missing one does.
    EXPECT_EQ(HasLine(LogLines(ReadFile(log)), warning), c.Warns) << ReadFile(log);
  }
}

// ---------------------------------------------------------------------------
// DOOR.SYS in bounded memory.

struct Measured {
  // Stays -1 when the child had to be killed for taking too long, which no real exit code can be.
  int Code = -1;
  // Linux gives ru_maxrss in KiB, so no conversion is needed.
  long MaxRssKiB = 0;
};

// The program or a tool in dir, with no line, its peak memory taken from the kernel.
Measured RunMeasured(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
  // Forks and execs by hand because the peak has to come from wait4, which reports on the one
  // child it waited for. On Linux that peak includes the forked copy before execv, so the test
  // process has to stay small itself: a 256 MiB string held here would show up in the child's
  // figure.
  Measured m;
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // _exit leaves without running the exit handlers or flushing the buffers that the child copied
    // from the test. 90 stands for a folder that cannot be entered and 127 for a failed execv, so
    // neither passes for a result of the program.
    if (chdir(dir.c_str()) != 0) _exit(90);
    setenv("FOSSIL_COM1", "none", 1);
    // A log set in the environment of the test run would be inherited through execv and have the
    // child write one.
    unsetenv("KELBRANT_LOG");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv reads the list up to a null pointer. The entries point into program and args, which
    // stay alive in the child until the exec replaces it.
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // 6000 rounds of 10 ms make the minute named in the failure text. WNOHANG lets the loop give up
  // on a child that hangs.
  for (int i = 0; i < 6000; ++i) {
    pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done == child) {
      // A child ended by a signal gives 128 plus the signal's number, as a shell reports it, so a
      // crash never looks like code 0.
      m.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      m.MaxRssKiB = usage.ru_maxrss;
      return m;
    }
    usleep(10000);
  }
  kill(child, SIGKILL);
  // Reaps the killed child, so it does not stay behind as a zombie for the rest of the tests.
  wait4(child, &status, 0, &usage);
  ADD_FAILURE() << program << " did not end within a minute";
  return m;
}

// Each huge file is the host's file with one part repeated, next to an expected copy with level
// 30. The checking tool and the program both run on it, and neither may need much more memory than
// the program needs for the small file.
TEST(DoorSys, AHugeFileRunsInBoundedMemoryAndComesBackByteForByte) {
  const std::string door = ReadFile(HostDir("synchronet") + "/DOOR.SYS.52-lf");
  const std::string check = KELBRANT_CHECK;
  // The program's peak on the host's own file is the floor it stands on.
  Scene small = DoorScene(door, "20 10 30 15\n");
  const Measured floor = RunMeasured(KelbrantBinary(), {"1", small.Files}, small.Dir.Path);
  ASSERT_EQ(floor.Code, 0);
  // "20" and "30" have the same length, so offsets found in door, such as name and line30, are
  // also right in door30.
  const std::string door30 = WithLine(door, 15, "30");
  const std::size_t name = door.find("Fix Tester");  // line 10
  std::size_t line30 = 0;
  for (int n = 1; n < 30; ++n) line30 = door.find('\n', line30) + 1;
  const struct {
    const char* Claim;
    std::string Before, WantBefore;  // what comes before the long part
    std::size_t Repeat;
    char Part;
    std::string After, WantAfter;
  } cases[] = {
      {"ten million empty lines after line 52", door, door30, 10'000'000, '\n', "", ""},
      {"a 256 MiB line 30", door.substr(0, line30), door30.substr(0, line30), 256u << 20, '#', door.substr(line30),
       door30.substr(line30)},
      {"a 32 MiB name on line 10", door.substr(0, name), door30.substr(0, name), 32u << 20, 'x', door.substr(name + 10),
       door30.substr(name + 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Claim);
    Scene scene = DoorScene("", "20 10 30 15\n");
    const std::string path = scene.Dir.Path + "/DOOR.SYS";
    const std::string expected = scene.Dir.Path + "/expected";
    {
      // Both files are written in blocks.
      FILE* file = fopen(path.c_str(), "wb");
      FILE* want = fopen(expected.c_str(), "wb");
      ASSERT_TRUE(file != nullptr && want != nullptr);
      fwrite(c.Before.data(), 1, c.Before.size(), file);
      fwrite(c.WantBefore.data(), 1, c.WantBefore.size(), want);
      // One block of 64 KiB serves for the whole long part, and the last write is shorter: ten
      // million line ends are 152 full blocks and 38,528 bytes more.
      const std::string block(1 << 16, c.Part);
      for (std::size_t left = c.Repeat; left > 0;) {
        std::size_t n = std::min(left, block.size());
        fwrite(block.data(), 1, n, file);
        fwrite(block.data(), 1, n, want);
        left -= n;
      }
      fwrite(c.After.data(), 1, c.After.size(), file);
      fwrite(c.WantAfter.data(), 1, c.WantAfter.size(), want);
      ASSERT_EQ(fclose(file), 0);
      ASSERT_EQ(fclose(want), 0);
    }
    // The tool runs first, while DOOR.SYS is still as it was written above; the program then
    // rewrites it.
    const Measured checked = RunMeasured(check, {"--record", path, scene.Files}, scene.Dir.Path);
    EXPECT_EQ(checked.Code, 0);
    const Measured run = RunMeasured(KelbrantBinary(), {"1", scene.Files}, scene.Dir.Path);
    EXPECT_EQ(run.Code, 0);
    // A limit of 2 MiB above the floor is tiny beside the data: the 256 MiB line alone is 262,144
    // KiB, so a program that held the line, or even a hundredth of it, would go past the limit.
    EXPECT_LT(run.MaxRssKiB - floor.MaxRssKiB, 2048) << run.MaxRssKiB << " KiB against " << floor.MaxRssKiB;
    EXPECT_LT(checked.MaxRssKiB - floor.MaxRssKiB, 2048) << checked.MaxRssKiB << " KiB";
#if !defined(__SANITIZE_ADDRESS__)
    // The absolute limit is left out under AddressSanitizer, whose shadow memory and redzones
    // raise the peak on their own. The comparison with the floor still holds there, as the floor
    // is measured under the same conditions.
    EXPECT_LE(run.MaxRssKiB, 8192);
    EXPECT_LE(checked.MaxRssKiB, 8192);
#endif
    // cmp reads the two files piece by piece. Loading them into strings here would take half a
    // gigabyte and, through fork, raise the peak measured for the next case.
    EXPECT_EQ(system(("cmp -s " + path + " " + expected).c_str()), 0) << "the file written back differs";
    // Removed at once, because the largest pair takes up more than 512 MiB.
    unlink(path.c_str());
    unlink(expected.c_str());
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
  // A plain copy that is handed to sh as a script, so it needs no execute permission. The program
  // stands beside it as a link under the name kelbrant.
  WriteFile(bin + "/kelbrant-door", ReadFile(KELBRANT_DOOR_WRAPPER));
  ASSERT_EQ(symlink(KelbrantBinary().c_str(), (bin + "/kelbrant").c_str()), 0);
  SpawnSetup s;
  s.Program = "/bin/sh";
  // No Dir is set for the child, so the wrapper itself has to change to the node folder, its first
  // argument after the options; otherwise the program would not find EXITINFO.BBS. Port 2 shows
  // that the line goes into the variable of the port asked for and not always into that of port 1.
  s.Args = {"sh",     bin + "/kelbrant-door", "--port",   "2", "--line", "socket:" + std::to_string(pair[1]), "--log",
            "stderr", scene.Dir.Path,         scene.Files};
  // KELBRANT_LOG starts out empty, so a decision line on standard error can come from the --log
  // option alone.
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
  // readlink adds no terminating zero. One byte of the zeroed buffer is held back, so exe is a
  // proper string whatever the length.
  ssize_t n = readlink(("/proc/" + std::to_string(child.Pid) + "/exe").c_str(), exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  char want[4096] = {};
  // The kernel shows the program's path with links resolved, and the wrapper started it through
  // one, so the expected path has to be resolved too before the two are compared.
  ASSERT_NE(realpath(KelbrantBinary().c_str(), want), nullptr);
  EXPECT_STREQ(exe, want) << "the wrapper's process became the program";
  // The kernel lists the process IDs of a thread's children in this file. Empty means that the
  // wrapper left nothing running, such as a helper of its own.
  std::string children =
      ReadFile("/proc/" + std::to_string(child.Pid) + "/task/" + std::to_string(child.Pid) + "/children");
  EXPECT_EQ(children, "") << "no process of the wrapper's stays";
  // exec keeps the process ID, so a signal sent to the process that the host started arrives at
  // the program with no shell in between. The run must still end with code 0 below, not by the
  // signal.
  kill(child.Pid, SIGHUP);  // the host's signal reaches the program
  ASSERT_EQ(write(pair[0], "\r", 1), 1);
  close(pair[0]);
  Outcome o = Finish(child);
  EXPECT_EQ(o.Code, 0);
  // The value comes all the way from the options: port 2 turned into FOSSIL_COM2, with the socket
  // given to --line.
  EXPECT_NE(DecisionLine(o.Stderr).find("port 2 (FOSSIL_COM2=socket:"), std::string::npos) << o.Stderr;
  EXPECT_TRUE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") != scene.Record) << "the record in NODEDIR was written";
}

}  // namespace
