// Under ENiGMA: the built program with the DOOR.SYS that a real ENiGMA wrote
// and a user base made from the host's own schema, in WAL mode as the host
// keeps it. The counts come from the base, and the decision goes into it.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/integration/Harness.h"
#include "tests/fakes/DoorSysLines.h"

namespace {

// Cases compare the door's output file against this pristine copy, so it is read from the hosts
// folder each time and never from a board.
std::string HostDoorSys() {
  return ReadFile(std::string(KELBRANT_HOSTS_DIR) + "/enigma/DOOR.SYS.52-crlf");
}

// Opens its own connection for each call, and creates the file if there is none, which is how a
// new board gets its base. The SQL may hold several statements, and an empty string succeeds
// without doing anything. The handle is closed on failure too, since sqlite3_open can hand one
// back even with an error.
bool Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Every property and group row, as "property 2 login_count 40" and
// "group 2 users".
std::set<std::string> Rows(const std::string& path) {
  sqlite3* db = nullptr;
  std::set<std::string> out;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* rows = nullptr;
  // Both halves of the UNION need four columns, so the group half fills the fourth with NULL. That
  // NULL also tells the loop below where a group row ends.
  sqlite3_prepare_v2(db,
                     "SELECT 'property', user_id, prop_name, prop_value FROM user_property UNION ALL "
                     "SELECT 'group', user_id, group_name, NULL FROM user_group_member ORDER BY 1, 2, 3",
                     -1, &rows, nullptr);
  while (sqlite3_step(rows) == SQLITE_ROW) {
    std::string row;
    // Stops at the first NULL column, so ('group', 2, 'users', NULL) becomes "group 2 users" with
    // no trailing space. The type is tested before sqlite3_column_text, because a NULL column
    // gives a null pointer, which must not reach the string append.
    for (int c = 0; c < 4 && sqlite3_column_type(rows, c) != SQLITE_NULL; ++c)
      row += std::string(c == 0 ? "" : " ") + reinterpret_cast<const char*>(sqlite3_column_text(rows, c));
    out.insert(row);
  }
  sqlite3_finalize(rows);
  sqlite3_close(db);
  return out;
}

// A board: db/user.sqlite3 with the caller of the host's DOOR.SYS (user 2,
// alice, "Alice Ratio") seen 40 times with 1 message posted, the node's
// folder with that DOOR.SYS, and the program's files.
struct Board {
  TempDir Dir;
  std::string Root, Node, Files, Base, DoorSys, Log;

  // Only the text of RatioBad.ans can be changed, for the test that has to catch the program
  // partway through that display.
  explicit Board(const std::string& config, const std::string& ratioBad = "RatioBad.ans\r\n\x1a") {
    Dir = MakeTempDir();
    Root = Dir.Path;
    Node = Root + "/drop/node1";
    Files = Root + "/kelbrant";
    Base = Root + "/db/user.sqlite3";
    DoorSys = Node + "/DOOR.SYS";
    Log = Root + "/kelbrant.log";
    // mkdir makes one level at a time, so the order matters: drop has to exist before drop/node1.
    for (const std::string& folder : {Root + "/db", Root + "/drop", Node, Files}) mkdir(folder.c_str(), 0755);
    // The journal mode goes first, outside any transaction, and is kept in the database file, so
    // each later connection finds the base in WAL mode. Without it, the open write transaction in
    // the locked-base test would not leave readers alone in the same way.
    EXPECT_TRUE(Exec(Base, "PRAGMA journal_mode = WAL;" +
                               ReadFile(std::string(KELBRANT_HOSTS_DIR) + "/enigma/user.sqlite3.schema.sql") +
                               "INSERT INTO user VALUES (1, 'sysop'), (2, 'alice');"
                               "INSERT INTO user_property VALUES (2, 'real_name', 'Alice Ratio'),"
                               " (2, 'login_count', '40'), (2, 'post_count', '1');"
                               "INSERT INTO user_group_member VALUES ('users', 1), ('sysops', 1), ('users', 2),"
                               " ('ratio_probe', 2);"));
    WriteFile(DoorSys, HostDoorSys());
    WriteFile(Files + "/KELBRANT.CFG", config);
    // By default each display file holds its own name as its text, so finding that name in the
    // output shows which file was picked.
    WriteFile(Files + "/RatioBad.ans", ratioBad);
    WriteFile(Files + "/Ratio-Ok.ans", "Ratio-Ok.ans\r\n\x1a");
    WriteFile(Files + "/Special.ans", "Special.ans\r\n\x1a");
    WriteFile(Files + "/Exempt.ans", "Exempt.ans\r\n\x1a");
  }

  // Shared by the door and KELBRANT_CHECK: tests of the latter replace Program and Args and keep
  // the environment and folder. With enigma false, KELBRANT_ENIGMA is not added, and the run has
  // only DOOR.SYS to go by.
  SpawnSetup Setup(const std::string& line, bool enigma = true) const {
    SpawnSetup s;
    s.Args = {"1", Files};
    s.Env = LineEnv(line);
    s.Env.emplace_back("KELBRANT_LOG", Log);
    s.Env.emplace_back("KELBRANT_RECORD", "DOOR.SYS");
    if (enigma) s.Env.emplace_back("KELBRANT_ENIGMA", Root);
    s.Dir = Node;
    return s;
  }
};

// The rows in a and not in b, one a line.
std::string Minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> rows;
  // set_difference needs both inputs sorted alike, which std::set gives. The output is sorted as
  // well, so the expected strings in the case table must list "group" rows before "property" rows.
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(rows));
  std::string out;
  for (const std::string& row : rows) out += row + "\n";
  return out;
}

TEST(EnigmaHost, TheBasesCountsDecideAndTheDecisionGoesIntoIt) {
  // The table turns on one pair of counts. With "30 15 30 20", 40 calls and 1 message from the
  // base give RatioBad.ans and level 20, while 7 calls and 1 message give Ratio-Ok.ans and level
  // 30. The 4 calls and 0 messages of DOOR.SYS also give Ratio-Ok.ans, so the display file tells
  // which counts were used.
  const struct {
    const char* Claim;
    const char* Config;
    bool Enigma;
    const char* Extra;    // SQL run on the base first
    const char* Added;    // rows the run adds, in order
    const char* Removed;  // rows it removes
    const char* Shown;    // the display file
    const char* Log;      // lines the log holds, "@B" the base
  } cases[] = {
      {"over the ratio by the base's counts (DOOR.SYS says 4 calls, 0 messages)", "30 15 30 20\r\n", true, "",
       "group 2 kelbrant-20\nproperty 2 kelbrant_level 20\n", "", "RatioBad.ans",
       "user base: record 2 \"alice\": calls 40, messages 1, level 30 taken from it\n"
       "user base: @B: user 2 \"alice\": level 30 -> 20: kelbrant_level 20 and group kelbrant-20, written\n"},
      {"within it: the level kept, written all the same", "30 15 30 20\r\n", true,
       "UPDATE user_property SET prop_value = '7' WHERE prop_name = 'login_count';",
       "group 2 kelbrant-30\nproperty 2 kelbrant_level 30\n", "", "Ratio-Ok.ans",
       "user base: @B: user 2 \"alice\": level 30 -> 30: kelbrant_level 30 and group kelbrant-30, written\n"},
      {"the program's own level from an earlier call", "20 10 30 15\r\n", true,
       "INSERT INTO user_property VALUES (2, 'kelbrant_level', '20');"
       "INSERT INTO user_group_member VALUES ('kelbrant-20', 2);",
       "group 2 kelbrant-15\nproperty 2 kelbrant_level 15\n", "group 2 kelbrant-20\nproperty 2 kelbrant_level 20\n",
       "RatioBad.ans",
       "user base: @B: user 2 \"alice\": level 20 -> 15: kelbrant_level 15 and group kelbrant-15 (kelbrant-20 "
       "removed), written\n"},
      {"another user under the id: DOOR.SYS's counts, nothing written", "30 15 30 20\r\n", true,
       "UPDATE user SET user_name = 'bob' WHERE id = 2;", "", "", "Ratio-Ok.ans",
       "user base: @B: user 2 \"bob\" is not DOOR.SYS line 36 \"alice\"; the counts of DOOR.SYS are taken\n"
       "user base: @B: nothing written: user 2 \"bob\" is not DOOR.SYS line 36 \"alice\"\n"},
      {"a flag action", "30 15 AX??????? A-???????\r\n", true, "", "", "", "RatioBad.ans",
       "user file: nothing written: a flag action: ENiGMA\xC2\xBD keeps no flag sets\n"},
      {"without the board's folder", "30 15 30 20\r\n", false, "", "", "", "Ratio-Ok.ans", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Claim);
    Board board(c.Config);
    // Runs before the snapshot, so that rows set up here do not count as added by the program. In
    // the third case kelbrant_level 20 is already in the snapshot, and its replacement by 15 shows
    // up as one row removed and one added.
    ASSERT_TRUE(Exec(board.Base, c.Extra));
    std::set<std::string> before = Rows(board.Base);
    Outcome out = RunKelbrant(board.Setup("none", c.Enigma));
    EXPECT_TRUE(out.Exited && out.Code == 0) << out.Stdout << out.Stderr;
    EXPECT_NE(out.Stdout.find(c.Shown), std::string::npos) << out.Stdout;
    std::set<std::string> after = Rows(board.Base);
    EXPECT_EQ(Minus(after, before), c.Added);
    EXPECT_EQ(Minus(before, after), c.Removed);
    EXPECT_EQ(ReadFile(board.DoorSys).size(), HostDoorSys().size()) << "DOOR.SYS is written back as ever";
    std::string log = ReadFile(board.Log);
    std::string lines = c.Log;
    // Every search starts again from the beginning, so the loop ends only because the path put in
    // does not itself contain "@B".
    for (std::size_t at; (at = lines.find("@B")) != std::string::npos;) lines.replace(at, 2, board.Base);
    // Looks for each expected line on its own, straight after the "]: " that closes the log's
    // prefix. Order and extra lines are not checked. A line in the table needs its final newline,
    // or this loop passes over it.
    for (std::size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
      EXPECT_NE(log.find("]: " + lines.substr(start, end - start)), std::string::npos)
          << lines.substr(start, end - start) << "\n"
          << log;
    // The loop above has nothing to look for when Log is empty, so the absence of any user base
    // line needs its own check.
    if (!c.Enigma) {
      EXPECT_EQ(log.find("user base"), std::string::npos) << log;
    }
  }
}

TEST(EnigmaHost, TheDecisionIsInTheBaseBeforeTheCallerGetsAByteAndTheHangUpFindsItThere) {
  // The host sends one SIGHUP to the door when the caller hangs up and
  // waits for nothing: the write cannot wait for the end.
  Board board("30 15 30 20\r\n", "WAITING\x01 DONE\r\n\x1a");
  Pty pty = OpenPty();
  ASSERT_GE(pty.Master, 0);
  Child child = Spawn(board.Setup(pty.Path));
  std::string got;
  ASSERT_TRUE(ReadFdUntil(pty.Master, got, "WAITING", 10000)) << got;
  // Read as soon as WAITING arrives and before the signal is sent, so these rows cannot come from
  // any handling of the hang-up.
  std::set<std::string> rows = Rows(board.Base);
  EXPECT_EQ(rows.count("property 2 kelbrant_level 20"), 1u);
  EXPECT_EQ(rows.count("group 2 kelbrant-20"), 1u);
  ASSERT_EQ(kill(child.Pid, SIGHUP), 0);
  Outcome out = Finish(child);
  // Either ending will do, a normal exit or death by the signal. What counts is the next check,
  // that the hang-up neither undoes nor changes the rows.
  EXPECT_TRUE(out.Exited || out.Signal == SIGHUP) << out.Stderr;
  EXPECT_EQ(Rows(board.Base), rows);
}

TEST(EnigmaHost, ABaseTheHostKeepsLockedIsLeftAndTheCallerStillSeesTheDisplay) {
  Board board("30 15 30 20\r\n");
  std::set<std::string> before = Rows(board.Base);
  sqlite3* host = nullptr;
  ASSERT_EQ(sqlite3_open(board.Base.c_str(), &host), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once. In WAL mode others can still read the last
  // committed state, so the door sees login_count 40 and not the pending 41, but cannot write
  // until this transaction ends.
  ASSERT_EQ(sqlite3_exec(host,
                         "BEGIN IMMEDIATE; UPDATE user_property SET prop_value = '41' WHERE prop_name = "
                         "'login_count';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  long long start = NowMs();
  Outcome out = RunKelbrant(board.Setup("none"));
  long long took = NowMs() - start;
  // The lock has to last for the whole run and is dropped only here. Rolling back also discards
  // the 41, so the base can be compared with the earlier snapshot.
  sqlite3_exec(host, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(host);
  EXPECT_TRUE(out.Exited && out.Code == 0) << out.Stderr;
  EXPECT_NE(out.Stdout.find("RatioBad.ans"), std::string::npos) << "the counts were read past the host's write";
  EXPECT_GE(took, 1000) << "the write waits for the host";
  EXPECT_LT(took, 5000) << "but not for as long as the host waits for it";
  EXPECT_EQ(Rows(board.Base), before);
  EXPECT_NE(
      ReadFile(board.Log).find("user base: " + board.Base + ": the host kept it locked for 1000 ms; nothing written"),
      std::string::npos)
      << ReadFile(board.Log);
}

TEST(EnigmaHost, TheDryRunNamesTheUserTheCountsAndWhatWouldBeWritten) {
  Board board("30 15 30 20\r\n");
  std::set<std::string> before = Rows(board.Base);
  SpawnSetup s = board.Setup("none");
  s.Program = KELBRANT_CHECK;
  s.Args = {KELBRANT_CHECK, "--record", "DOOR.SYS", board.Files};
  Outcome out = RunKelbrant(s);
  EXPECT_TRUE(out.Exited && out.Code == 0) << out.Stdout << out.Stderr;
  // The literals are wrapped in std::string because a braced list in a range-for needs a single
  // element type, and the last element is already a std::string.
  for (const std::string& line :
       {std::string("user base: record 2 \"alice\": calls 40, messages 1, level 30 taken from it\n"),
        std::string("calls:          40\n"), std::string("messages:       1\n"), std::string("new level:      20\n"),
        "user base: " + board.Base +
            ": user 2 \"alice\", login_count 40, post_count 1, level 30: kelbrant_level 20 and group kelbrant-20 "
            "would be written once the display file is open\n"})
    EXPECT_NE(out.Stdout.find(line), std::string::npos) << line << out.Stdout;
  EXPECT_EQ(Rows(board.Base), before);
}

TEST(EnigmaHost, TheCheckWarnsOfAFlagActionInTheTerminalsOwnCharacters) {
  Board board("30 15 AX??????? A-???????\r\n");
  SpawnSetup s = board.Setup("none");
  s.Program = KELBRANT_CHECK;
  s.Args = {KELBRANT_CHECK, board.Files};
  Outcome out = RunKelbrant(s);
  EXPECT_NE(out.Stdout.find("KELBRANT.CFG:1: warning: a flag action under ENiGMA\xC2\xBD: ENiGMA\xC2\xBD keeps no flag "
                            "sets; give the level a level action, and gate areas and menus with its group "
                            "(GM[kelbrant-20])"),
            std::string::npos)
      << out.Stdout;
}

TEST(EnigmaHost, TheWhatIfAgreesWithTheDoorCallerByCaller) {
  Board board("30 15 30 20\r\n20 10 30 15\r\n15 10 20 15\r\n10 5 30 10\r\n100 -1 100 100\r\n");
  // The users differ in what they lack: bob and dave already have a kelbrant_level, while carol
  // has no post_count and no group at all. The account_status insert comes last because it selects
  // from user and must find all five.
  ASSERT_TRUE(Exec(board.Base,
                   "INSERT INTO user VALUES (3, 'bob'), (4, 'carol'), (5, 'dave');"
                   "INSERT INTO user_property VALUES (1, 'login_count', '12'), (1, 'post_count', '6'),"
                   " (3, 'login_count', '7'), (3, 'post_count', '3'), (3, 'kelbrant_level', '20'),"
                   " (4, 'real_name', 'Carol Nogroup'), (4, 'login_count', '11'), (5, 'login_count', '2'),"
                   " (5, 'kelbrant_level', '15'), (5, 'post_count', '9');"
                   "INSERT INTO user_group_member VALUES ('users', 3), ('kelbrant-20', 3), ('users', 5);"
                   "INSERT INTO user_property SELECT id, 'account_status', '2' FROM user;"));
  SpawnSetup what = board.Setup("none");
  what.Program = KELBRANT_CHECK;
  what.Args = {KELBRANT_CHECK, "--board", "enigma:" + board.Root, board.Files, "--format", "csv"};
  // The forecast is taken once, before any door run writes to the base, and every row is then held
  // against a real run.
  Outcome csv = RunKelbrant(what);
  ASSERT_TRUE(csv.Exited) << csv.Stderr;
  // record,handle,real_name,level,calls,messages,class,new_level,...
  std::vector<std::vector<std::string>> rows;
  // Starts after the first newline to skip the header. A record counts only if it ends in a
  // newline.
  for (std::size_t start = csv.Stdout.find('\n') + 1, end; (end = csv.Stdout.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::vector<std::string> fields;
    std::string line = csv.Stdout.substr(start, end - start);
    // Splits at every comma and knows no quoting, so names added to this base must not contain
    // one. At the last field comma is npos, and substr then simply takes the rest of the line.
    for (std::size_t at = 0, comma;; at = comma + 1) {
      comma = line.find(',', at);
      fields.push_back(line.substr(at, comma - at));
      if (comma == std::string::npos) break;
    }
    rows.push_back(fields);
  }
  ASSERT_EQ(rows.size(), 5u) << csv.Stdout;
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0] + " " + row[1]);
    // The host's logon: it counts the call, then writes DOOR.SYS.
    ASSERT_TRUE(Exec(board.Base,
                     "UPDATE user_property SET prop_value = prop_value + 1 WHERE prop_name = "
                     "'login_count' AND user_id = " +
                         row[0]));
    std::string door = WithLine(HostDoorSys(), 26, row[0]);
    door = WithLine(door, 36, row[1]);
    // Only alice and carol have a real_name, so for the others the handle stands in.
    door = WithLine(door, 10, row[2].empty() ? row[1] : row[2]);
    door = WithLine(door, 16, row[4]);
    WriteFile(board.DoorSys, door);
    Outcome out = RunKelbrant(board.Setup("none"));
    EXPECT_TRUE(out.Exited && out.Code == 0) << out.Stdout << out.Stderr << ReadFile(board.Log);
    std::set<std::string> after = Rows(board.Base);
    EXPECT_EQ(after.count("property " + row[0] + " kelbrant_level " + row[7]), 1u) << row[7];
    EXPECT_EQ(after.count("group " + row[0] + " kelbrant-" + row[7]), 1u) << row[7];
  }
}

}  // namespace
