// Under WWIV: the built program on a board laid out as the host lays it
// out, with the DOOR.SYS that a real WWIV wrote, and the user file that
// the host rereads after the door.

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/WwivBoard.h"
#include "tests/integration/Harness.h"
#include "tests/fakes/DoorSysLines.h"

namespace {

constexpr std::size_t CallersLevel = 2 * 1024 + 584;  // record 2, the level byte

std::string HostDoorSys() {
  return ReadFile(std::string(KELBRANT_HOSTS_DIR) + "/wwiv/door.sys");
}

// A board: config.json at the root, data/user.lst, the node's temp folder
// with the host's door.sys, and the program's files beside them.
struct Board {
  TempDir Dir;
  std::string Root, Node, Files, UserFile, DoorSys, Log;
  std::string Users;  // the user file as written

  explicit Board(const std::string& config, const std::string& ratioBad = "RatioBad.ans\r\n\x1a") {
    Dir = MakeTempDir();
    Root = Dir.Path;
    Node = Root + "/e/1/temp";
    Files = Root + "/kelbrant";
    UserFile = Root + "/data/user.lst";
    DoorSys = Node + "/door.sys";
    Log = Root + "/kelbrant.log";
    for (const std::string& folder : {Root + "/data", Root + "/e", Root + "/e/1", Node, Files})
      mkdir(folder.c_str(), 0755);
    WriteFile(Root + "/config.json", wwivboard::Config("data"));
    Users = wwivboard::UserFile(wwivboard::Users());
    WriteFile(UserFile, Users);
    WriteFile(DoorSys, HostDoorSys());
    WriteFile(Files + "/KELBRANT.CFG", config);
    WriteFile(Files + "/RatioBad.ans", ratioBad);
    WriteFile(Files + "/Ratio-Ok.ans", "Ratio-Ok.ans\r\n\x1a");
  }

  SpawnSetup Setup(const std::string& line, bool wwiv = true) const {
    SpawnSetup s;
    s.Args = {"1", Files};
    s.Env = LineEnv(line);
    s.Env.emplace_back("KELBRANT_LOG", Log);
    if (wwiv) s.Env.emplace_back("KELBRANT_WWIV", Root);
    s.Dir = Node;
    return s;
  }
};

// The caller of the host's DOOR.SYS: level 30, 20 calls, 4 messages.
struct WwivCase {
  const char* Claim;
  const char* Config;
  bool Wwiv;
  std::vector<wwivboard::User> Users;  // empty: the board's own
  std::string DoorSys;                 // empty: the host's
  int UserLevel;                       // record 2's level after the run
  const char* DoorSysLevel;            // line 15 after the run
  const char* LogLine;                 // the user file's log line, "" for none
  const char* Outcome;                 // how the decision line ends
};

TEST(WwivHost, TheDecidedLevelGoesIntoTheCallersRecordAloneAndLine15) {
  const WwivCase cases[] = {
      {"over the ratio: lowered",
       "30 2 50 20\r\n",
       true,
       {},
       "",
       20,
       "20",
       "user file: @U: record 2 \"ALICE CALLER\": level 30 -> 20, written",
       "outcome carrier lost, written back; WWIV's user file written, level 20"},
      {"within the ratio: raised",
       "30 10 50 20\r\n",
       true,
       {},
       "",
       50,
       "50",
       "user file: @U: record 2 \"ALICE CALLER\": level 30 -> 50, written",
       "outcome carrier lost, written back; WWIV's user file written, level 50"},
      {"another caller in record 2",
       "30 2 50 20\r\n",
       true,
       {{"THE NEW SYSOP", "", 255}, {"BOB", "Bob Other", 30}},
       "",
       30,
       "20",
       "user file: @U: nothing written: record 2 is \"BOB\", DOOR.SYS line 36 \"ALICE CALLER\"",
       "outcome carrier lost, written back; WWIV's user file not written, the caller keeps what it holds"},
      {"a user number past the file",
       "30 2 50 20\r\n",
       true,
       {},
       WithLine(HostDoorSys(), 26, "7"),
       30,
       "20",
       "user file: @U: nothing written: DOOR.SYS line 26 names user 7, but the file holds records up to 3 (4096 "
       "bytes)",
       "outcome carrier lost, written back; WWIV's user file not written, the caller keeps what it holds"},
      {"a level the byte cannot hold",
       "30 2 50 300\r\n",
       true,
       {},
       "",
       30,
       "300",
       "user file: @U: nothing written: level 300 does not fit in the record's level byte (0 to 255)",
       "outcome carrier lost, written back; WWIV keeps level 30, its user file not written"},
      {"without the board's root", "30 2 50 20\r\n", false, {}, "", 30, "20", "", "outcome carrier lost, written back"},
  };
  for (const WwivCase& c : cases) {
    SCOPED_TRACE(c.Claim);
    Board board(c.Config);
    if (!c.Users.empty()) {
      board.Users = wwivboard::UserFile(c.Users);
      WriteFile(board.UserFile, board.Users);
    }
    if (!c.DoorSys.empty()) WriteFile(board.DoorSys, c.DoorSys);
    std::string doorSys = ReadFile(board.DoorSys);
    Outcome out = RunKelbrant(board.Setup("none", c.Wwiv));
    EXPECT_TRUE(out.Exited && out.Code == 0) << out.Stdout << out.Stderr;
    std::string expected = board.Users;
    expected[CallersLevel] = static_cast<char>(c.UserLevel);
    EXPECT_TRUE(ReadFile(board.UserFile) == expected) << "the level byte of record 2 and nothing else";
    EXPECT_EQ(ReadFile(board.DoorSys), WithLine(doorSys, 15, c.DoorSysLevel)) << "line 15 and nothing else";
    std::string log = ReadFile(board.Log);
    std::string line = c.LogLine;
    if (line.empty()) {
      EXPECT_EQ(log.find("user file:"), std::string::npos) << log;
    } else {
      line.replace(line.find("@U"), 2, board.UserFile);
      EXPECT_NE(log.find("]: " + line + "\n"), std::string::npos) << log;
    }
    std::string decision = DecisionLine(log);
    EXPECT_EQ(decision.rfind("decision: port 1 (FOSSIL_COM1=none), record door.sys, node 1, caller", 0), 0u)
        << decision;
    EXPECT_EQ(decision.substr(decision.find("outcome ")), c.Outcome) << decision;
  }
}

// A test's own hold on the user file, as the host takes it.
struct HeldLock {
  int Fd = -1;
  explicit HeldLock(const std::string& path) : Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (Fd >= 0 && flock(Fd, LOCK_EX) != 0) CloseFd(Fd);
  }
  ~HeldLock() { CloseFd(Fd); }
};

TEST(WwivHost, WhileTheHostHoldsTheLockNothingIsWrittenAndNothingShown) {
  Board board("30 2 50 20\r\n");
  HeldLock lock(board.UserFile);
  ASSERT_GE(lock.Fd, 0);
  Child child = Spawn(board.Setup("none"));
  SleepMs(700);
  DrainNow(child);
  EXPECT_FALSE(Exited(child.Pid)) << "the program waits for the lock";
  EXPECT_TRUE(ReadFile(board.UserFile) == board.Users);
  EXPECT_EQ(child.Out.find("RatioBad.ans"), std::string::npos) << "the display waits behind the user file";
  CloseFd(lock.Fd);
  Outcome out = Finish(child);
  EXPECT_TRUE(out.Exited && out.Code == 0);
  EXPECT_NE(out.Stdout.find("RatioBad.ans"), std::string::npos);
  EXPECT_EQ(static_cast<unsigned char>(ReadFile(board.UserFile)[CallersLevel]), 20);
}

TEST(WwivHost, TheHostsKillDuringTheDisplayFindsTheLevelWritten) {
  // WWIV ends the door at once when the caller hangs up: the level must be
  // in the user file before the display, which here waits for a key.
  Board board("30 2 50 20\r\n", "WAITING\x01 DONE\r\n\x1a");
  Pty pty = OpenPty();
  ASSERT_GE(pty.Master, 0);
  Child child = Spawn(board.Setup(pty.Path));
  std::string got;
  ASSERT_TRUE(ReadFdUntil(pty.Master, got, "WAITING", 10000)) << got;
  ASSERT_EQ(kill(child.Pid, SIGKILL), 0);
  Outcome out = Finish(child);
  EXPECT_EQ(out.Signal, SIGKILL);
  EXPECT_EQ(static_cast<unsigned char>(ReadFile(board.UserFile)[CallersLevel]), 20);
  EXPECT_EQ(ReadFile(board.DoorSys), HostDoorSys()) << "the drop file is written back at the end only";
}

TEST(WwivHost, AHangUpDuringTheDisplayEndsTheRunWithTheUserFileAndLine15Written) {
  // In launch mode none the host waits for the door: the program sees the
  // carrier drop, ends by itself and writes door.sys back as well.
  Board board("30 2 50 20\r\n", "WAITING\x01 DONE\r\n\x1a");
  Pty pty = OpenPty();
  ASSERT_GE(pty.Master, 0);
  Child child = Spawn(board.Setup(pty.Path));
  std::string got;
  ASSERT_TRUE(ReadFdUntil(pty.Master, got, "WAITING", 10000)) << got;
  ClosePty(pty);
  Outcome out = Finish(child);
  EXPECT_TRUE(out.Exited && out.Code == 0) << out.Stderr;
  EXPECT_EQ(static_cast<unsigned char>(ReadFile(board.UserFile)[CallersLevel]), 20);
  EXPECT_EQ(ReadFile(board.DoorSys), WithLine(HostDoorSys(), 15, "20"));
  EXPECT_NE(ReadFile(board.Log).find("outcome carrier lost, written back"), std::string::npos) << ReadFile(board.Log);
}

}  // namespace
