// Under Mystic: the built program on a board laid out as the host lays it
// out, with the DOOR.SYS that a real Mystic 1.12 wrote, and the users.dat
// that the host rereads as soon as the door returns.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/MysticBoard.h"
#include "tests/integration/Harness.h"
#include "tests/fakes/DoorSysLines.h"

namespace {

// Echo Five, record 4: Security 10, 2 calls, no message posted.
constexpr std::size_t CallersSecurity = 3 * 1536 + 1006;

std::string HostDoorSys() {
  return ReadFile(std::string(KELBRANT_HOSTS_DIR) + "/mystic/DOOR.SYS.record4");
}

// A board: data/ with users.dat and security.dat, the node's temp folder
// with the host's DOOR.SYS, and the program's files beside them.
struct Board {
  TempDir Dir;
  std::string Data, Node, Files, UsersDat, DoorSys, Log;
  std::string Users;

  explicit Board(const std::string& config, const std::string& ratioBad = "RatioBad.ans\r\n\x1a") {
    Dir = MakeTempDir();
    Data = Dir.Path + "/data";
    Node = Dir.Path + "/temp1";
    Files = Dir.Path + "/kelbrant";
    UsersDat = Data + "/users.dat";
    DoorSys = Node + "/DOOR.SYS";
    Log = Dir.Path + "/kelbrant.log";
    for (const std::string& folder : {Data, Node, Files}) mkdir(folder.c_str(), 0755);
    Users = mysticboard::UsersDat(mysticboard::Users());
    WriteFile(UsersDat, Users);
    WriteFile(Data + "/security.dat", mysticboard::SecurityDat());
    WriteFile(DoorSys, HostDoorSys());
    WriteFile(Files + "/KELBRANT.CFG", config);
    WriteFile(Files + "/RatioBad.ans", ratioBad);
    WriteFile(Files + "/Ratio-Ok.ans", "Ratio-Ok.ans\r\n\x1a");
  }

  SpawnSetup Setup(const std::string& line, bool mystic = true) const {
    SpawnSetup s;
    s.Args = {"1", Files};
    s.Env = LineEnv(line);
    s.Env.emplace_back("KELBRANT_LOG", Log);
    s.Env.emplace_back("KELBRANT_RECORD", "DOOR.SYS");
    if (mystic) s.Env.emplace_back("KELBRANT_MYSTIC", Data);
    s.Dir = Node;
    return s;
  }
  int Security() const {
    std::string now = ReadFile(UsersDat);
    return static_cast<unsigned char>(now[CallersSecurity]) | static_cast<unsigned char>(now[CallersSecurity + 1]) << 8;
  }
};

struct MysticCase {
  const char* Claim;
  const char* Config;
  bool Mystic;
  std::string DoorSys;       // empty: the host's
  int Security;              // record 4's Security after the run
  const char* DoorSysLevel;  // line 15 after the run
  const char* LogLine;       // the user file's log line, "" for none
};

TEST(MysticHost, TheDecidedLevelGoesIntoTheCallersSecurityAloneAndLine15) {
  const MysticCase cases[] = {
      {"over the ratio", "10 1 20 30\r\n", true, "", 30, "30",
       "user file: @U: record 4 \"Echo Five\": Security 10 -> 30, written"},
      {"within the ratio", "10 10 20 30\r\n", true, "", 20, "20",
       "user file: @U: record 4 \"Echo Five\": Security 10 -> 20, written"},
      {"a level the host does not define", "10 10 15 30\r\n", true, "", 10, "15",
       "user file: @U: nothing written: record 4 \"Echo Five\": security.dat gives level 15 no minutes a day: the "
       "caller would have no time left at the next logon"},
      {"line 26 names a deleted record", "10 10 20 30\r\n", true, WithLine(HostDoorSys(), 26, "3"), 10, "20",
       "user file: @U: nothing written: record 3 \"Delta Four\" is marked deleted"},
      {"a flag action", "10 10 AX??????? A-???????\r\n", true, "", 10, "10",
       "user file: nothing written: a flag action: the program's 32 flags have no one-for-one place in Mystic's "
       "record (its flag sets AF1 and AF2 hold the letters A to Z each, and its DOOR.SYS line 23 carries none of "
       "them)"},
      {"without the data folder", "10 1 20 30\r\n", false, "", 10, "30", ""},
  };
  for (const MysticCase& c : cases) {
    SCOPED_TRACE(c.Claim);
    Board board(c.Config);
    if (!c.DoorSys.empty()) WriteFile(board.DoorSys, c.DoorSys);
    std::string doorSys = ReadFile(board.DoorSys);
    Outcome out = RunKelbrant(board.Setup("none", c.Mystic));
    EXPECT_TRUE(out.Exited && out.Code == 0) << out.Stdout << out.Stderr;
    std::string expected = board.Users;
    expected[CallersSecurity] = static_cast<char>(c.Security);
    EXPECT_TRUE(ReadFile(board.UsersDat) == expected) << "the Security of record 4 and nothing else";
    std::string lineAfter = ReadFile(board.DoorSys);
    if (std::string(c.DoorSysLevel) != "10") {
      EXPECT_EQ(lineAfter, WithLine(doorSys, 15, c.DoorSysLevel)) << "line 15 and nothing else";
    }
    std::string log = ReadFile(board.Log);
    std::string line = c.LogLine;
    if (line.empty()) {
      EXPECT_EQ(log.find("user file:"), std::string::npos) << log;
    } else {
      if (line.find("@U") != std::string::npos) line.replace(line.find("@U"), 2, board.UsersDat);
      EXPECT_NE(log.find("]: " + line + "\n"), std::string::npos) << log;
    }
  }
}

TEST(MysticHost, TheHostsSigtermDuringTheDisplayFindsTheSecurityWritten) {
  // The host ends the door with SIGTERM when the caller's connection drops,
  // and rereads the record at once: the Security must be there before the
  // display, which here waits for a key.
  Board board("10 1 20 30\r\n", "WAITING\x01 DONE\r\n\x1a");
  Pty pty = OpenPty();
  ASSERT_GE(pty.Master, 0);
  Child child = Spawn(board.Setup(pty.Path));
  std::string got;
  ASSERT_TRUE(ReadFdUntil(pty.Master, got, "WAITING", 10000)) << got;
  ASSERT_EQ(kill(child.Pid, SIGTERM), 0);
  Outcome out = Finish(child);
  EXPECT_FALSE(out.Exited && out.Code == 0);
  EXPECT_EQ(board.Security(), 30);
  std::string expected = board.Users;
  expected[CallersSecurity] = 30;
  EXPECT_TRUE(ReadFile(board.UsersDat) == expected);
}

// The cells of kelbrant-check --board's CSV by the header's names, each row
// by its record number; the board's names hold no comma.
std::map<std::string, std::map<std::string, std::string>> BoardRows(const std::string& out) {
  std::istringstream lines(out);
  std::string line;
  auto split = [](const std::string& row) {
    std::vector<std::string> cells;
    std::istringstream in(row);
    std::string cell;
    while (std::getline(in, cell, ',')) cells.push_back(cell);
    if (!row.empty() && row.back() == ',') cells.emplace_back();
    return cells;
  };
  std::getline(lines, line);
  std::vector<std::string> header = split(line);
  std::map<std::string, std::map<std::string, std::string>> rows;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells = split(line);
    EXPECT_EQ(cells.size(), header.size()) << line;
    for (std::size_t i = 0; i < cells.size() && i < header.size(); ++i) rows[cells[0]][header[i]] = cells[i];
  }
  return rows;
}

TEST(MysticHost, TheWhatIfAgreesWithTheDoorForEveryCallerAndWhatTheHostKeeps) {
  // Level 15 has no definition in security.dat: a caller sent there keeps
  // the level users.dat holds.
  const std::vector<mysticboard::User> users = {
      {1, 0, "Probe Tester", "Probe Tester", 255, 4, 1}, {3, 0, "Charlie Three", "Charlie Three", 10, 1, 0},
      {4, 0x04, "Delta Four", "Delta Four", 10, 1, 0},   {5, 0, "Echo Five", "Echo Five", 10, 20, 0},
      {6, 0x01, "Fox Six", "Fox Six", 20, 7, 3},         {7, 0, "Golf Seven", "Golf Seven", 20, 8, 1},
  };
  Board board("10 5 20 15\r\n20 10 30 15\r\n255 -1 255 255\r\n");
  WriteFile(board.UsersDat, mysticboard::UsersDat(users));
  WriteFile(board.Files + "/Special.ans", "Special.ans\r\n\x1a");
  SpawnSetup check;
  check.Program = KELBRANT_CHECK;
  check.Args = {KELBRANT_CHECK, "--board", "mystic:" + board.Data, "--format", "csv", board.Files};
  Outcome csv = RunKelbrant(check);
  EXPECT_EQ(csv.Code, 0) << csv.Stdout << csv.Stderr;
  auto rows = BoardRows(csv.Stdout);
  EXPECT_EQ(rows.size(), 4u) << "the deleted and the locked-out caller are left out";
  const std::string template_ = HostDoorSys();
  int kept = 0;
  for (std::size_t i = 0; i < users.size(); ++i) {
    const mysticboard::User& u = users[i];
    if (u.Flags != 0) continue;
    SCOPED_TRACE(u.Handle);
    const std::string number = std::to_string(i + 1);
    auto& row = rows[number];
    ASSERT_FALSE(row.empty());
    // The DOOR.SYS that the host writes for the caller's coming call.
    std::string doorSys = template_;
    doorSys = WithLine(doorSys, 10, u.RealName);
    doorSys = WithLine(doorSys, 15, std::to_string(u.Security));
    doorSys = WithLine(doorSys, 16, std::to_string(u.Calls + 1));
    doorSys = WithLine(doorSys, 26, number);
    doorSys = WithLine(doorSys, 36, u.Handle);
    doorSys = WithLine(doorSys, 52, std::to_string(u.Posts));
    WriteFile(board.DoorSys, doorSys);
    EXPECT_EQ(row["calls"], std::to_string(u.Calls + 1));
    Outcome out = RunKelbrant(board.Setup("none"));
    EXPECT_TRUE(out.Exited && out.Code == 0) << out.Stdout << out.Stderr;
    EXPECT_EQ(WithLine(ReadFile(board.DoorSys), 15, row["new_level"]), ReadFile(board.DoorSys))
        << "line 15 as the what-if says";
    std::string now = ReadFile(board.UsersDat);
    std::size_t at = i * 1536 + 1006;
    int security = static_cast<unsigned char>(now[at]) | static_cast<unsigned char>(now[at + 1]) << 8;
    EXPECT_EQ(std::to_string(security), row["host_keeps"] == "yes" ? row["new_level"] : std::to_string(u.Security));
    kept += row["host_keeps"] == "no";
  }
  EXPECT_EQ(kept, 1) << "Echo Five, over the ratio, to the undefined level 15";
}

}  // namespace
