// The what-if over a whole board agrees with the door, caller by caller: for
// each caller of a user base that the host wrote, the DOOR.SYS that the host
// would write for the coming call, the built program run on it, and what it
// decided set against the row of kelbrant-check --board --format csv. And a
// level that the host will not keep, under Synchronet, in the log.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/WwivBoard.h"
#include "tests/integration/Harness.h"
#include "tests/fakes/DoorSysLines.h"

namespace {

// Runs two programs on the same callers and compares their answers. BoardCsv calls kelbrant-check
// once per board and keys its rows by record number; the tests then walk a table of callers, patch
// one host-written DOOR.SYS into each caller's own with WithLine, run the door in a separate node
// directory, and read the rewritten record back with LineOf. The WWIV runs share one user.lst that
// the door changes, so the board is read before the first of them. The last test needs no board
// and looks at the log instead.
const std::string Hosts = KELBRANT_HOSTS_DIR;
const std::string Examples = std::string(KELBRANT_HOSTS_DIR) + "/../../../examples";

// Walks the row once, with quoted telling whether a comma ends the cell or belongs to it. The row
// 3,"a ""b"", c" gives two cells: 3 and a "b", c. An empty row gives one empty cell, so the result
// has at least one element and callers may read cells[0].
std::vector<std::string> SplitCsv(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    char c = row[i];
    if (quoted) {
      // A doubled quote inside a quoted cell stands for one quote, and the extra ++i steps over
      // its second half. The size test keeps a closing quote at the very end of the row from
      // looking past it.
      if (c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += c;
    }
  }
  // The last cell has no comma after it, so it is added here; a row that ends in a comma thus gets
  // a final empty cell.
  cells.push_back(cell);
  return cells;
}

// kelbrant-check --board's CSV: each row by its record number, each cell by
// the header's name.
using CsvRows = std::map<std::string, std::map<std::string, std::string>>;

// The exit code goes back through code instead of being checked here, because 1 is the expected
// result for a board with a caller whose level has no line, and the rows are still needed then.
CsvRows BoardCsv(const std::string& board, const std::string& files, int& code) {
  SpawnSetup s;
  s.Program = KELBRANT_CHECK;
  s.Args = {KELBRANT_CHECK, "--board", board, "--format", "csv", files};
  Outcome out = RunKelbrant(s);
  code = out.Code;
  std::istringstream lines(out.Stdout);
  std::string line;
  std::getline(lines, line);
  std::vector<std::string> header = SplitCsv(line);
  CsvRows rows;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells = SplitCsv(line);
    EXPECT_EQ(cells.size(), header.size()) << line;
    // Two rows with the same number would land in one entry, the later cells winning; the tests'
    // checks of rows.size() would then come out short.
    std::map<std::string, std::string>& row = rows[cells[0]];
    // Bounded by both sizes: the EXPECT above reports a row of the wrong length but does not stop
    // the loop.
    for (std::size_t i = 0; i < cells.size() && i < header.size(); ++i) row[header[i]] = cells[i];
  }
  return rows;
}

// The program's files: the shipped configuration and display files.
void CopyExamples(const std::string& to) {
  mkdir(to.c_str(), 0755);
  for (const char* name : {"KELBRANT.CFG", "Special.ans", "Special.ASC", "Exempt.ans", "Exempt.ASC", "RatioBad.ans",
                           "RatioBad.ASC", "Ratio-Ok.ans", "Ratio-Ok.ASC"})
    WriteFile(to + "/" + name, ReadFile(Examples + "/" + name));
}

// A caller of the Synchronet base, as the host's own tools made it.
struct SbbsCaller {
  const char* Number;
  const char* Alias;
  const char* Handle;
  int Level;
  const char* Flags;
  int Logons;
  int Posts;
};

// Flag set 1 as the host writes it on DOOR.SYS line 23: 26 columns, letter L
// in column L, a blank where the flag is off.
std::string FlagColumns(const std::string& letters) {
  // Takes capital letters A to Z only, as each letter is used directly as an index: "AIQ" fills
  // columns 0, 8 and 16 of the 26.
  std::string columns(26, ' ');
  for (char c : letters) columns[static_cast<std::size_t>(c - 'A')] = c;
  return columns;
}

TEST(BoardWhatIf, AgreesWithTheDoorForEveryCallerOfTheSynchronetBase) {
  // The active callers of tests/data/hosts/synchronet, as the host holds them.
  const SbbsCaller callers[] = {
      {"1", "Fix Tester", "fixer", 20, "AIQ", 7, 3},
      {"2", "Read Back", "reader", 20, "AIQ", 7, 3},
      {"3", "Door Sys", "doorsy", 20, "AIQ", 7, 3},
      {"4", "Sam Caller", "sam", 20, "", 0, 0},
      {"5", "New Comer", "newbie", 5, "", 1, 0},
      {"6", "Low Rider", "lowr", 15, "B", 40, 2},
      {"7", "Quiet Reader", "quiet", 20, "A", 55, 1},
      {"8", "Busy Poster", "busy", 20, "AB", 30, 12},
      {"9", "Ten Caller", "tenc", 20, "", 10, 1},
      {"10", "Eleven Call", "eleven", 20, "C", 11, 1},
      {"11", "Trusted One", "trust", 30, "AC", 100, 5},
      {"12", "Trusted Two", "trust2", 30, "ACD", 120, 9},
      {"13", "Flag Fan", "flagf", 50, "A", 20, 10},
      {"14", "Flag Bad", "flagb", 50, "AH", 90, 3},
      {"15", "No Line Ten", "noline", 10, "", 3, 0},
      {"16", "Odd Level", "oddlev", 60, "Z", 44, 4},
      {"17", "Co Sysop", "cosys", 90, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 300, 150},
      {"18", "Big Boss", "boss", 99, "ABCXYZ", 999, 0},
      {"21", "O'Brien Jr.", "obi", 20, "AQ", 70000, 7},
  };
  TempDir dir = MakeTempDir();
  const std::string files = dir.Path + "/kelbrant";
  CopyExamples(files);
  int code = -1;
  CsvRows rows = BoardCsv("synchronet:" + Hosts + "/synchronet", files, code);
  EXPECT_EQ(code, 1) << "levels 10, 60, 90 and 99 have no line";
  EXPECT_EQ(rows.size(), std::size(callers)) << "the deleted and the inactive caller are left out";
  const std::string hostDoorSys = ReadFile(Hosts + "/synchronet/DOOR.SYS.52-lf");
  for (const SbbsCaller& c : callers) {
    SCOPED_TRACE(c.Alias);
    // The host's DOOR.SYS for this caller's coming call.
    std::string doorSys = hostDoorSys;
    doorSys = WithLine(doorSys, 10, c.Alias);
    doorSys = WithLine(doorSys, 15, std::to_string(c.Level));
    // The coming call is counted in, and the sum stops at 32767: 7 logons give 8, and the caller
    // with 70000 gives 32767. The calls cell of the CSV is held to the same figure below.
    doorSys = WithLine(doorSys, 16, std::to_string(std::min(c.Logons + 1, 32767)));
    doorSys = WithLine(doorSys, 23, FlagColumns(c.Flags));
    doorSys = WithLine(doorSys, 26, c.Number);
    doorSys = WithLine(doorSys, 36, c.Handle);
    doorSys = WithLine(doorSys, 52, std::to_string(std::min(c.Posts, 32767)));
    // The door rewrites DOOR.SYS in its working directory, so a directory per caller keeps one
    // run's result out of the next.
    const std::string node = dir.Path + "/node" + c.Number;
    mkdir(node.c_str(), 0755);
    WriteFile(node + "/DOOR.SYS", doorSys);
    SpawnSetup s;
    s.Args = {"1", files};
    s.Env = LineEnv("none");
    s.Env.emplace_back("KELBRANT_HOST", "synchronet");
    s.Dir = node;
    Outcome out = RunKelbrant(s);
    // Indexing a map adds an empty entry for a number that is not there, which is why the row is
    // tested for being empty before its cells are compared.
    std::map<std::string, std::string>& row = rows[c.Number];
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row["handle"], c.Alias);
    EXPECT_EQ(row["level"], std::to_string(c.Level));
    EXPECT_EQ(row["calls"], LineOf(doorSys, 16));
    EXPECT_EQ(row["messages"], LineOf(doorSys, 52));
    std::string after = ReadFile(node + "/DOOR.SYS");
    // Levels 10, 60, 90 and 99 come this way. There is no new level to compare, so the check is
    // that the record stayed the same to the byte.
    if (!row["problem"].empty()) {
      EXPECT_EQ(out.Code, 1) << out.Stdout;
      EXPECT_EQ(after, doorSys) << "a run that fails writes nothing";
      EXPECT_EQ(row["problem"], "Unable to find this users security level in the config file.");
      continue;
    }
    EXPECT_EQ(out.Code, 0) << out.Stdout << out.Stderr;
    EXPECT_EQ(LineOf(after, 15), row["new_level"]) << "line 15 as the door wrote it";
    if (!row["flag_set"].empty()) {
      // The set's eight bits in line 23's columns: set B is columns I to P.
      std::size_t first = static_cast<std::size_t>(row["flag_set"][0] - 'A') * 8;
      // The padding keeps the index in range: set D starts at column 24 and runs to 31, but the
      // line has only 26 columns. Columns past Z read as blank and so as '-'.
      std::string columns = LineOf(after, 23) + std::string(26, ' ');
      std::string bits;
      // The set's first letter becomes the leftmost character: A and B on in set A give XX------.
      for (std::size_t b = 0; b < 8; ++b) bits += columns[first + b] == ' ' ? '-' : 'X';
      EXPECT_EQ(bits, row["new_flags"]) << LineOf(after, 23);
    }
  }
}

TEST(BoardWhatIf, AgreesWithTheDoorForEveryCallerOfAWwivBoard) {
  // Callers as the host lays them out, and a configuration with a level the
  // host's byte cannot hold.
  const std::vector<wwivboard::User> users = {
      {"THE SYSOP", "", 255, 300, 40, 0},    {"ALICE CALLER", "Alice Caller", 30, 19, 4, 0},
      {"BOB", "Bob Other", 30, 100, 2, 0},   {"CAROL", "", 20, 5, 0, 0},
      {"DAN", "Dan Gone", 30, 9, 1, 1},      {"ERIN", "Erin Asleep", 20, 9, 1, 2},
      {"FRANK", "Frank Tall", 10, 50, 1, 0}, {"GINA", "", 40, 3, 3, 0},
  };
  // Level 40 has no line here, which makes GINA the problem row. The 300 on level 10's line is the
  // value that does not fit a byte, whose range is 0 to 255.
  const std::string config = "30 5 50 20\r\n20 10 25 15\r\n10 5 10 300\r\n255 -1 255 255\r\n";
  TempDir dir = MakeTempDir();
  const std::string root = dir.Path + "/bbs";
  const std::string files = dir.Path + "/kelbrant";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/data").c_str(), 0755);
  CopyExamples(files);
  // Comes after CopyExamples, which would otherwise put the shipped KELBRANT.CFG back over this
  // one.
  WriteFile(files + "/KELBRANT.CFG", config);
  WriteFile(root + "/config.json", wwivboard::Config("data"));
  const std::string userFile = root + "/data/user.lst";
  WriteFile(userFile, wwivboard::UserFile(users));
  int code = -1;
  // Has to come before the loop: the door runs below write new levels into the same user.lst, and
  // the rows must describe the callers as the table gives them.
  CsvRows rows = BoardCsv("wwiv:" + root, files, code);
  EXPECT_EQ(code, 1) << "level 40 has no line";
  EXPECT_EQ(rows.size(), 6u) << "the deleted and the inactive caller are left out";
  const std::string hostDoorSys = ReadFile(Hosts + "/wwiv/door.sys");
  for (std::size_t i = 0; i < users.size(); ++i) {
    const wwivboard::User& u = users[i];
    if (u.Inact != 0) continue;
    SCOPED_TRACE(u.Handle);
    // Record numbers start at 1 for the first user, and skipped callers still use theirs up:
    // FRANK, at index 6, is record 7 although DAN and ERIN before him are passed over.
    const std::string number = std::to_string(i + 1);
    std::string doorSys = hostDoorSys;
    doorSys = WithLine(doorSys, 10, u.RealName.empty() ? u.Handle : u.RealName);
    doorSys = WithLine(doorSys, 15, std::to_string(u.Level));
    // Wraps at 16 bits, so 65535 would become 0, unlike the Synchronet count above, which stops at
    // its limit.
    doorSys = WithLine(doorSys, 16, std::to_string((u.Logons + 1) & 0xFFFF));
    doorSys = WithLine(doorSys, 26, number);
    doorSys = WithLine(doorSys, 36, u.Handle);
    doorSys = WithLine(doorSys, 52, std::to_string(u.Posts));
    const std::string node = dir.Path + "/node" + number;
    mkdir(node.c_str(), 0755);
    WriteFile(node + "/door.sys", doorSys);
    SpawnSetup s;
    s.Args = {"1", files};
    s.Env = LineEnv("none");
    s.Env.emplace_back("KELBRANT_WWIV", root);
    s.Dir = node;
    Outcome out = RunKelbrant(s);
    std::map<std::string, std::string>& row = rows[number];
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row["calls"], LineOf(doorSys, 16));
    // Read again after each run, from the byte the door may have changed: for ALICE, index 1, that
    // is 2 * 1024 + 584 = 2632. The cast matters where char is signed, as level 255 would
    // otherwise compare as -1.
    auto kept = static_cast<unsigned char>(ReadFile(userFile)[(i + 1) * 1024 + 584]);
    if (!row["problem"].empty()) {
      EXPECT_EQ(out.Code, 1);
      EXPECT_EQ(kept, u.Level);
      continue;
    }
    EXPECT_EQ(out.Code, 0) << out.Stdout << out.Stderr;
    EXPECT_EQ(LineOf(ReadFile(node + "/door.sys"), 15), row["new_level"]);
    // What reached the host: its user file, where it keeps the level.
    EXPECT_EQ(std::to_string(kept), row["host_keeps"] == "yes" ? row["new_level"] : std::to_string(u.Level));
  }
}

TEST(HostLimits, ALevelThatSynchronetWillNotKeepIsAWarningAndTheDecisionLineSaysSo) {
  TempDir dir = MakeTempDir();
  const std::string files = dir.Path + "/kelbrant";
  CopyExamples(files);
  // Replaces the shipped configuration with a single line that takes level 20 to 200, beyond the
  // 89 that the warning below names as the highest level kept.
  WriteFile(files + "/KELBRANT.CFG", "20 10 200 200\r\n");
  const std::string log = dir.Path + "/kelbrant.log";
  std::string doorSys = ReadFile(Hosts + "/synchronet/DOOR.SYS.52-lf");
  WriteFile(dir.Path + "/DOOR.SYS", doorSys);
  SpawnSetup s;
  s.Args = {"1", files};
  s.Env = LineEnv("none");
  s.Env.emplace_back("KELBRANT_HOST", "synchronet");
  s.Env.emplace_back("KELBRANT_LOG", log);
  s.Dir = dir.Path;
  Outcome out = RunKelbrant(s);
  EXPECT_EQ(out.Code, 0) << out.Stderr;
  EXPECT_EQ(LineOf(ReadFile(dir.Path + "/DOOR.SYS"), 15), "200") << "the record is still written as decided";
  std::vector<std::string> lines = LogLines(ReadFile(log));
  // Compares whole lines, so the warning must stand in the log as a line of its own with exactly
  // this text.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "warning: Synchronet keeps levels 0 to 89 only: level 200 does not reach it, and the caller "
                      "keeps level 20"),
            lines.end())
      << ReadFile(log);
  // The record is used as the host wrote it: calls 8 is Fix Tester's 7 logons plus the coming
  // call. The line has to show both outcomes, 200 written to DOOR.SYS and 20 kept by the host.
  EXPECT_EQ(DecisionLine(ReadFile(log)),
            "decision: port 1 (FOSSIL_COM1=none), record DOOR.SYS, node 1, caller \"Fix Tester\", level 20 -> 200, "
            "calls 8, messages 3, ratio 10, class RatioOk, display Ratio-Ok.ans, outcome carrier lost, written back; "
            "Synchronet keeps level 20");
}

}  // namespace
