// Every name the program opens, swapped again and again with a link to a
// file that must not show (renameat2 RENAME_EXCHANGE in a loop) while the
// program runs: whatever it reads or writes, it reads and writes through
// the descriptor that it opened and looked at, so no byte of that file
// reaches the console, the screen or the log, and the file stays as it was.

#include "tests/fakes/WwivBoard.h"
#include "tests/integration/Harness.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A file of someone else's: its first line a configuration line that would
// fail with its text on the console, its tenth line a DOOR.SYS name, and at
// 241 a name as EXITINFO.BBS holds one.
std::string Secret() {
  std::string text = "20 10 SECRETX SECRETY\r\n";
  for (int n = 2; n <= 60; ++n) text += "SECRET-LINE-" + std::to_string(100 + n) + "\r\n";
  const std::string name = "SECRET-NAME-OF-ROOT!";
  text[241] = static_cast<char>(name.size());
  text.replace(242, name.size(), name);
  return text;
}

// Exchanges the two names until it is killed, or the test ends.
pid_t StartSwapping(const std::string& a, const std::string& b) {
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    for (;;) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  }
  return pid;
}

void StopSwapping(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

struct SwapCase {
  const char* Claim;
  const char* Name;    // the name swapped; "@F/" is the files folder
  const char* Named;   // KELBRANT_RECORD, or nullptr
  bool DoorSys;        // DOOR.SYS beside EXITINFO.BBS
  bool LinkOfAnother;  // the link belongs to another user than the folder's and ours
  bool Check;          // kelbrant-check --record reads the name, not the program
};

}  // namespace

TEST(SwappedNames, NoByteOfALinksTargetShowsWhateverNameIsSwapped) {
  const SwapCase cases[] = {
      {"EXITINFO.BBS, the record", "EXITINFO.BBS", nullptr, false, false, false},
      {"DOOR.SYS, the record", "DOOR.SYS", "DOOR.SYS", true, false, false},
      {"EXITINFO.BBS, read for its caller's name", "EXITINFO.BBS", "DOOR.SYS", true, false, false},
      {"DOOR.SYS, read for its caller's name", "DOOR.SYS", "EXITINFO.BBS", true, false, false},
      {"KELBRANT.CFG, another user's link", "@F/KELBRANT.CFG", nullptr, false, true, false},
      {"the display file, another user's link", "@F/RatioBad.ans", nullptr, false, true, false},
      {"the log", "log", nullptr, false, false, false},
      {"the record that kelbrant-check reads", "DOOR.SYS", nullptr, true, false, true},
  };
  const std::string door = ReadFile(std::string(KELBRANT_HOSTS_DIR) + "/synchronet/DOOR.SYS.52-crlf");
  ASSERT_FALSE(door.empty());
  const std::string secret = Secret();
  constexpr int Runs = 40;
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.Claim);
    if (c.LinkOfAnother && geteuid() != 0) {
      std::printf("skipped %s: only root can make a link of another user's\n", c.Claim);
      continue;
    }
    // Both records keep level 20 whatever the class, so every run is alike.
    Scene scene = MakeScene({}, "20 10 20 20\r\n", {{"RatioBad.ans", "Bad\x1a"}, {"Ratio-Ok.ans", "Ok\x1a"}});
    if (c.DoorSys) WriteFile(scene.Dir.Path + "/DOOR.SYS", door);
    const std::string log = scene.Dir.Path + "/log";
    WriteFile(log, "");
    const std::string target = scene.Dir.Path + "/secret";
    WriteFile(target, secret);
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    const std::string name = Subst(c.Name[0] == '@' ? c.Name : scene.Dir.Path + "/" + c.Name, scene.Files);
    const std::string link = name + ".swap";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link << ": " << std::strerror(errno);
    if (c.LinkOfAnother) {
      ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0) << std::strerror(errno);
    }
    SpawnSetup s;
    s.Args = {"1", scene.Files};
    s.Env = LineEnv("none");
    s.Env.emplace_back("KELBRANT_LOG", log);
    if (c.Named != nullptr) s.Env.emplace_back("KELBRANT_RECORD", c.Named);
    s.Dir = scene.Dir.Path;
    if (c.Check) {
      s.Program = KELBRANT_CHECK;
      s.Args = {"--record", name, scene.Files};
    }
    int shown = 0;
    pid_t swapper = StartSwapping(name, link);
    ASSERT_GT(swapper, 0);
    for (int run = 0; run < Runs; ++run) {
      Outcome o = RunKelbrant(s);
      EXPECT_TRUE(o.Exited) << "run " << run;
      // The log swapped may be the link itself just now: its text is not read.
      std::string seen = o.Stdout + o.Stderr + (std::string(c.Name) == "log" ? "" : ReadFile(log));
      bool written = ReadFile(target) != secret;
      if (seen.find("SECRET") != std::string::npos || written) ++shown;
      if (written) WriteFile(target, secret);
    }
    StopSwapping(swapper);
    std::printf("%s: %d of %d runs showed or wrote the link's target\n", c.Claim, shown, Runs);
    EXPECT_EQ(shown, 0) << shown << " of " << Runs << " runs showed or wrote the link's target";
  }
}

// KELBRANT.CFG and the display files are the sysop's, and may be links that
// the sysop made: a link of root's, of the user the program runs as or of
// the folder's owner is followed; anyone else's is not, and the run ends as
// without the file, the log saying why.
TEST(SysopLinks, ALinkMadeByRootTheDoorsUserOrTheFoldersOwnerIsFollowedAndNoOneElses) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a link of another user's";
  const std::string refused = "a symbolic link that neither root, this user nor the folder's owner made: not followed";
  const struct {
    const char* Claim;
    const char* Name;
    uid_t LinkOwner;
    uid_t FolderOwner;
    int Code;
    std::string Console;  // the log's console line, "@F" the files folder; "" for none
  } cases[] = {
      {"the configuration, linked by root", "KELBRANT.CFG", 0, 0, 0, ""},
      {"a display file, linked by root", "RatioBad.ans", 0, 0, 0, ""},
      {"the configuration, linked by the folder's owner", "KELBRANT.CFG", 65534, 65534, 0, ""},
      {"the configuration, linked by another user", "KELBRANT.CFG", 65534, 0, 1,
       "console: Unable to find @F/KELBRANT.CFG ! (@F/KELBRANT.CFG (the folder argument): " + refused + ")"},
      {"a display file, linked by another user", "RatioBad.ans", 65534, 0, 1,
       "console: Unable to locate @F/RatioBad.ans (@F/RatioBad.ans: " + refused + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Claim);
    Scene scene = MakeScene({}, "20 10 30 15\r\n", {{"RatioBad.ans", "Bad!\x1a"}});
    const std::string name = scene.Files + "/" + c.Name;
    const std::string real = scene.Dir.Path + "/real-" + c.Name;
    ASSERT_EQ(rename(name.c_str(), real.c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), name.c_str()), 0);
    ASSERT_EQ(lchown(name.c_str(), c.LinkOwner, c.LinkOwner), 0) << std::strerror(errno);
    ASSERT_EQ(chown(scene.Files.c_str(), c.FolderOwner, c.FolderOwner), 0) << std::strerror(errno);
    const std::string log = scene.Dir.Path + "/log";
    SpawnSetup s;
    s.Args = {"1", scene.Files};
    s.Env = LineEnv("none");
    s.Env.emplace_back("KELBRANT_LOG", log);
    s.Dir = scene.Dir.Path;
    Outcome o = RunKelbrant(s);
    EXPECT_EQ(o.Code, c.Code) << o.Stdout;
    const std::vector<std::string> lines = LogLines(ReadFile(log));
    if (c.Code == 0) {
      EXPECT_NE(o.Stdout.find("Bad!"), std::string::npos) << o.Stdout;
      EXPECT_EQ(static_cast<unsigned char>(RecordAfter(scene)[373]), 15) << "25 calls against 10 x 2: level 15";
    } else {
      EXPECT_NE(std::find(lines.begin(), lines.end(), Subst(c.Console, scene.Files)), lines.end()) << ReadFile(log);
      EXPECT_TRUE(RecordAfter(scene) == scene.Record);
    }
  }
}

// The hosts' own files, each swapped with a link while the door runs with
// the host's mode on: the link leads to a copy of what the name held (or, for
// WWIV's configuration, to one that names a folder no byte of which may
// show), so that a write through the link changes the copy.
TEST(SwappedNames, NoHostFileIsReadOrWrittenThroughALinkSwappedIn) {
  const std::string sql = "PRAGMA journal_mode = WAL;" +
                          ReadFile(std::string(KELBRANT_HOSTS_DIR) + "/enigma/user.sqlite3.schema.sql") +
                          "INSERT INTO user VALUES (1, 'sysop'), (2, 'alice');"
                          "INSERT INTO user_property VALUES (2, 'real_name', 'Alice Ratio'),"
                          " (2, 'login_count', '40'), (2, 'post_count', '1');"
                          "INSERT INTO user_group_member VALUES ('users', 1), ('sysops', 1), ('users', 2);";
  const struct {
    const char* Claim;
    bool Enigma;
    const char* Name;  // under the board's root
  } cases[] = {
      {"WWIV's config.json", false, "config.json"}, {"WWIV's data folder", false, "data"},
      {"WWIV's user file", false, "data/user.lst"}, {"ENiGMA's user base", true, "db/user.sqlite3"},
      {"ENiGMA's db folder", true, "db"},
  };
  constexpr int Runs = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Claim);
    TempDir dir = MakeTempDir();
    const std::string root = dir.Path, node = root + "/node", files = root + "/kelbrant", log = root + "/log";
    for (const std::string& folder : {root + (c.Enigma ? "/db" : "/data"), node, files}) mkdir(folder.c_str(), 0755);
    // Whatever the counts, the caller goes to level 50: every run writes.
    WriteFile(files + "/KELBRANT.CFG", "30 10 50 50\r\n");
    WriteFile(files + "/RatioBad.ans", "Bad\x1a");
    WriteFile(files + "/Ratio-Ok.ans", "Ok\x1a");
    std::string base, users = wwivboard::UserFile(wwivboard::Users());
    const std::string doorSys = node + (c.Enigma ? "/DOOR.SYS" : "/door.sys");
    const std::string door =
        ReadFile(std::string(KELBRANT_HOSTS_DIR) + (c.Enigma ? "/enigma/DOOR.SYS.52-crlf" : "/wwiv/door.sys"));
    if (c.Enigma) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((root + "/db/user.sqlite3").c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
      base = ReadFile(root + "/db/user.sqlite3");
    } else {
      WriteFile(root + "/config.json", wwivboard::Config("data"));
      WriteFile(root + "/data/user.lst", users);
    }
    // What the link leads to, and what it must still hold after each run.
    const std::string name = root + "/" + c.Name, link = name + ".swap", target = root + "/secret";
    std::string file, held;  // target's file, and its bytes
    if (std::string(c.Name) == "config.json") {
      file = target;
      held = wwivboard::Config("SECRET-DATA");
    } else if (std::string(c.Name) == "data" || std::string(c.Name) == "db") {
      mkdir(target.c_str(), 0755);
      file = target + (c.Enigma ? "/user.sqlite3" : "/user.lst");
      held = c.Enigma ? base : users;
    } else {
      file = target;
      held = c.Enigma ? base : users;
    }
    WriteFile(file, held);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << std::strerror(errno);
    SpawnSetup s;
    s.Args = {"1", files};
    s.Env = LineEnv("none");
    s.Env.emplace_back("KELBRANT_LOG", log);
    if (c.Enigma) s.Env.emplace_back("KELBRANT_RECORD", "DOOR.SYS");
    s.Env.emplace_back(c.Enigma ? "KELBRANT_ENIGMA" : "KELBRANT_WWIV", root);
    s.Dir = node;
    const std::string own = root + (c.Enigma ? "/db/user.sqlite3" : "/data/user.lst");
    int shown = 0, wrote = 0;
    for (int run = 0; run < Runs; ++run) {
      // The board as it was, its names in their places, before each run.
      struct stat info;
      if (lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      if (c.Enigma) {
        for (const char* end : {"-wal", "-shm"}) unlink((root + "/db/user.sqlite3" + end).c_str());
        WriteFile(root + "/db/user.sqlite3", base);
      } else {
        WriteFile(root + "/data/user.lst", users);
      }
      WriteFile(doorSys, door);
      WriteFile(log, "");
      pid_t swapper = StartSwapping(name, link);
      ASSERT_GT(swapper, 0);
      Outcome o = RunKelbrant(s);
      StopSwapping(swapper);
      EXPECT_TRUE(o.Exited) << "run " << run;
      bool seen = (o.Stdout + o.Stderr + ReadFile(log)).find("SECRET") != std::string::npos;
      // A write through the link changes the file, or leaves sqlite's log of
      // it beside the file.
      struct stat wal;
      bool written = ReadFile(file) != held || stat((file + "-wal").c_str(), &wal) == 0;
      if (seen || written) ++shown;
      if (ReadFile(own) != (c.Enigma ? base : users)) ++wrote;
      if (written) {
        WriteFile(file, held);
        for (const char* end : {"-wal", "-shm"}) unlink((file + end).c_str());
      }
    }
    std::printf("%s: %d of %d runs showed or wrote the link's target; %d wrote the board's own file\n", c.Claim, shown,
                Runs, wrote);
    EXPECT_EQ(shown, 0) << shown << " of " << Runs << " runs showed or wrote the link's target";
  }
}
