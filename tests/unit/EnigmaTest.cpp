/*
 * Checks how a caller is found in an Enigma host's SQLite user base and how a new level is written
 * there. Database tests build a Board, a fresh base made from the host's schema, a fixed set of
 * users and the case's own SQL. A HostCaller, read from DOOR.SYS or made by Alice, goes to the
 * find, plan or write functions, which must match it to a row before anything else. Dump takes the
 * whole base before and after, and Minus and Join turn the difference into text. Two tests open
 * the base as a walk over its users instead.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "hosts/Enigma.h"
#include "records/DoorSys.h"
#include "tests/unit/TempDir.h"

namespace {

using testdisk::TempDir;
using Rows = std::set<std::string>;

// Reads in binary so that CR LF and high bytes arrive unchanged. A file that cannot be opened
// gives an empty string, not a failure.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs one or more statements separated by semicolons. The ASSERT needs a function returning void,
// and it leaves only this helper: the calling test goes on with the failure recorded.
void Exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error << "\n" << sql;
}

// The board of the host's DOOR.SYS: its caller alice (user 2, "Alice Ratio",
// groups users and ratio_probe, login_count 4, post_count 1), the root user,
// a member with no post yet and one outside "users"; rows of the host's own
// in the other tables, which nothing may touch.
constexpr const char* Users = R"(
INSERT INTO user (id, user_name) VALUES (1, 'sysop'), (2, 'alice'), (3, 'bob'), (4, 'carol');
INSERT INTO user_property (user_id, prop_name, prop_value) VALUES
  (1, 'real_name', 'Sy Sop'), (1, 'login_count', '12'), (1, 'post_count', '6'), (1, 'account_status', '2'),
  (2, 'real_name', 'Alice Ratio'), (2, 'login_count', '4'), (2, 'post_count', '1'), (2, 'account_status', '2'),
  (2, 'theme_id', 'luciano_blocktronics'), (2, 'minutes_online_total_count', '3'),
  (3, 'login_count', '7'), (3, 'account_status', '2'),
  (4, 'real_name', 'Carol Nogroup'), (4, 'login_count', '2'), (4, 'account_status', '1');
INSERT INTO user_group_member (group_name, user_id) VALUES
  ('users', 1), ('sysops', 1), ('users', 2), ('ratio_probe', 2), ('users', 3);
INSERT INTO user_achievement VALUES (2, 'user_login_count', '2027-01-04T10:00:00', '2', 'First', 'Called twice', 5);
INSERT INTO user_temporary_token VALUES (2, 'tok', 'auth_factor2_otp_register', '2027-01-04T10:00:00');
)";

// A user base on disk under a temporary folder, at db/user.sqlite3, the path that the functions
// under test derive from the folder they are given. The connection used to build it is closed
// again, so a test starts with no lock held on it.
struct Board {
    TempDir Dir;
    std::string Path;

    explicit Board(const std::string& extra = "")
    {
        std::filesystem::create_directory(Dir / "db");
        Path = Dir / "db/user.sqlite3";
        sqlite3* db = nullptr;
        // EXPECT and not ASSERT, because gtest's fatal assertions do not compile in a constructor.
        EXPECT_EQ(sqlite3_open(Path.c_str(), &db), SQLITE_OK);
        // The journal mode is stored in the database file, so connections opened later use WAL
        // too. In that mode readers can go on while another connection holds the write lock.
        Exec(db, "PRAGMA journal_mode = WAL;");
        Exec(db, ReadText(std::string(KELBRANT_HOSTS_DIR) + "/enigma/user.sqlite3.schema.sql"));
        // The order matters: the schema makes the tables, the fixed users fill them, and the extra
        // SQL comes last so that it can update or delete those users' rows as well as add to them.
        Exec(db, Users);
        Exec(db, extra);
        // Closing the last connection moves the WAL's content into the main file and removes the
        // WAL. Tests that rename, replace or delete user.sqlite3 depend on that file being
        // complete by itself.
        sqlite3_close(db);
    }

    // Every row of every table, as "table|value|value...".
    Rows Dump() const
    {
        // A set keeps the rows sorted and makes their order in the tables irrelevant. Values are
        // compared as text, so a count stored as the integer 40 looks the same as the string '40',
        // and an SQL NULL looks the same as the word.
        Rows rows;
        sqlite3* db = nullptr;
        // Opened read-only, so that taking a dump cannot itself be the change a test is looking
        // for.
        EXPECT_EQ(sqlite3_open_v2(Path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        std::vector<std::string> tables;
        sqlite3_stmt* list = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &list, nullptr);
        while (sqlite3_step(list) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
        sqlite3_finalize(list);
        for (const std::string& table : tables) {
            // A table name cannot be bound as a parameter, so it is joined into the SQL unquoted.
            // The names in the schema therefore have to be plain identifiers.
            sqlite3_stmt* all = nullptr;
            sqlite3_prepare_v2(db, ("SELECT * FROM " + table).c_str(), -1, &all, nullptr);
            while (sqlite3_step(all) == SQLITE_ROW) {
                std::string row = table;
                for (int c = 0; c < sqlite3_column_count(all); ++c) {
                    // The pointer belongs to SQLite and lasts only until the next step or
                    // finalize, so the text is copied into row at once. It is null for an SQL
                    // NULL, which must not be handed to std::string.
                    const unsigned char* text = sqlite3_column_text(all, c);
                    row += "|" + (text == nullptr ? std::string("NULL") : reinterpret_cast<const char*>(text));
                }
                rows.insert(row);
            }
            sqlite3_finalize(all);
        }
        sqlite3_close(db);
        return rows;
    }
};

// The caller that matches user 2 of the fixed users in number, user name and real name. Tests
// change one of these to get a mismatch. The number is text, as it stands in DOOR.SYS, which is
// why a value like "2a" can be tried at all.
HostCaller Alice()
{
    HostCaller caller;
    caller.Number = "2";
    caller.Handle = "alice";
    caller.RealName = "Alice Ratio";
    caller.Level = 30;
    return caller;
}

// Gives the rows of a that are not in b. std::set_difference needs both ranges sorted, which a set
// provides. An updated row shows up on both sides: a level going from 30 to 15 is one row in
// Minus(after, before) and another in Minus(before, after).
Rows Minus(const Rows& a, const Rows& b)
{
    Rows out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.begin()));
    return out;
}

// One row to a line, so that a failed comparison shows which rows differ.
std::string Join(const Rows& rows)
{
    std::string text;
    for (const std::string& row : rows)
        text += row + "\n";
    return text;
}

TEST(EnigmaCaller, TheHostsDoorSysNamesItsCallerInTheBase)
{
    std::string bytes = ReadText(std::string(KELBRANT_HOSTS_DIR) + "/enigma/DOOR.SYS.52-crlf");
    DoorSysRecord record;
    ParseDoorSys(record, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ASSERT_EQ(record.Fault, DoorSysFault::None);
    HostCaller caller;
    caller.Number = DoorSysValue(*DoorSysKeptLine(record, DoorSysUserNumberLine));
    caller.Handle = DoorSysValue(*DoorSysKeptLine(record, DoorSysHandleLine));
    caller.RealName = DoorSysValue(*DoorSysKeptLine(record, DoorSysNameLine));
    caller.Level = record.Fields.SecLevel;

    Board board;
    BoardUser user;
    std::string reason;
    ASSERT_TRUE(FindEnigmaCaller(board.Dir.Path, caller, user, reason)) << reason;
    EXPECT_EQ(user.Number, 2u);
    EXPECT_EQ(user.Handle, "alice");
    EXPECT_EQ(user.RealName, "Alice Ratio");
    // login_count is line 16, this call included, and the calls before it
    // are kept; post_count is what line 52 never carries; the level is line
    // 15's legacy level.
    EXPECT_EQ(user.Calls, 3u);
    EXPECT_EQ(EnigmaCallsOfNextCall(user), 4u);
    EXPECT_EQ(record.Fields.Calls, 4u);
    EXPECT_EQ(user.MsgsPosted, 1u);
    EXPECT_EQ(record.Fields.MsgsPosted, 0u);
    EXPECT_EQ(user.Level, 30u);
    EXPECT_EQ(record.Fields.SecLevel, 30u);
}

TEST(EnigmaCaller, CountsAndLevelAsTheBaseHoldsThem)
{
    // The level is settled in a fixed order. A kelbrant_level property wins, 0 included; next,
    // user 1 and members of sysops get 100, even when they are in users too; then members of users
    // get 30 and everyone else 10. A missing post_count reads as 0. Names are compared in the form
    // the host writes to DOOR.SYS, so the stored 'al:ice.' matches "alice", and bob, who has no
    // real name, matches with his user name in its place.
    const struct {
        const char* Claim;
        const char* Extra;  // SQL run on the board first
        const char* Number;
        const char* Handle;
        const char* RealName;
        std::uint32_t Calls;
        std::uint32_t Posts;
        std::uint16_t Level;
    } cases[] = {
        {"a member of users: legacy level 30", "", "2", "alice", "Alice Ratio", 4, 1, 30},
        {"the program's own level wins", "INSERT INTO user_property VALUES (2, 'kelbrant_level', '20');", "2", "alice",
         "Alice Ratio", 4, 1, 20},
        {"level 0 is a level", "INSERT INTO user_property VALUES (2, 'kelbrant_level', '0');", "2", "alice",
         "Alice Ratio", 4, 1, 0},
        {"root is 100", "", "1", "sysop", "Sy Sop", 12, 6, 100},
        {"root is 100 outside sysops too", "DELETE FROM user_group_member WHERE user_id = 1;", "1", "sysop", "Sy Sop",
         12, 6, 100},
        {"a member of sysops is 100", "INSERT INTO user_group_member VALUES ('sysops', 2);", "2", "alice",
         "Alice Ratio", 4, 1, 100},
        {"outside users: 10", "", "4", "carol", "Carol Nogroup", 2, 0, 10},
        {"no post yet, no real name: line 10 is the user name", "", "3", "bob", "bob", 7, 0, 30},
        {"counts stored as integers",
         "UPDATE user_property SET prop_value = 40 WHERE user_id = 2 AND "
         "prop_name = 'login_count';",
         "2", "alice", "Alice Ratio", 40, 1, 30},
        {"the largest count",
         "UPDATE user_property SET prop_value = '2147483647' WHERE user_id = 2 AND "
         "prop_name = 'post_count';",
         "2", "alice", "Alice Ratio", 4, 2147483647, 30},
        {"a name with characters the host drops from DOOR.SYS",
         "UPDATE user SET user_name = 'al:ice.' WHERE id = 2; UPDATE user_property SET prop_value = 'Zo\xc3\xab "
         "Ratio' WHERE user_id = 2 AND prop_name = 'real_name';",
         "2", "alice", "Zo\x89 Ratio", 4, 1, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        Board board(c.Extra);
        HostCaller caller;
        caller.Number = c.Number;
        caller.Handle = c.Handle;
        caller.RealName = c.RealName;
        BoardUser user;
        std::string reason;
        ASSERT_TRUE(FindEnigmaCaller(board.Dir.Path, caller, user, reason)) << reason;
        // The Calls column holds login_count as stored. FindEnigmaCaller keeps one less, as the
        // call under way is already counted, and this function adds it back: a stored 4 is kept as
        // 3 and comes out as 4.
        EXPECT_EQ(EnigmaCallsOfNextCall(user), c.Calls);
        EXPECT_EQ(user.MsgsPosted, c.Posts);
        EXPECT_EQ(user.Level, c.Level);
    }
}

// The calls before this one are login_count less one, so without the property there is nothing to
// count from and the lookup fails. A missing post_count is different and simply means no posts.
TEST(EnigmaCaller, NoLoginCountDuringTheCallIsNoCount)
{
    Board board("DELETE FROM user_property WHERE user_id = 2 AND prop_name = 'login_count';");
    BoardUser user;
    std::string reason;
    EXPECT_FALSE(FindEnigmaCaller(board.Dir.Path, Alice(), user, reason));
    EXPECT_EQ(reason, board.Path +
                          ": user 2 \"alice\" has no login_count while on a call: the host counts every call at logon");
}

TEST(EnigmaDropFileName, AsTheHostWritesNamesIntoDoorSys)
{
    // The fallback "user7" is made from the id passed in, and is used when nothing is left of the
    // name or when the part before the dot is a DOS device name in any letter case. Trailing dots
    // and blanks go, a leading blank stays. A character outside the code page and a byte that is
    // not UTF-8 give one "?" each. Some literals are split because a hex escape would otherwise
    // swallow a following letter such as a or c.
    const struct {
        const char* Name;
        const char* Written;
    } cases[] = {
        {"alice", "alice"},
        {"Alice Ratio", "Alice Ratio"},
        {"a/l?i<c>e\\:*|\"", "alice"},
        {"a\x01l\x7f"
         "i\xc2\x85"
         "ce",
         "al\x7f"
         "ice"},  // C0 and C1 controls go, DEL stays
        {"bob. .", "bob"},
        {" lead", " lead"},
        {"...", "user7"},
        {"con", "user7"},
        {"CON.txt", "user7"},
        {"com1", "user7"},
        {"lpt9.x", "user7"},
        {"comx", "comx"},
        {"console", "console"},
        {"", "user7"},
        {"Zo\xc3\xab", "Zo\x89"},            // the DOS code page
        {"\xe6\x97\xa5\xe6\x9c\xac", "??"},  // no place in it
        {"\xff"
         "a",
         "?a"},  // no UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(EnigmaDropFileName(c.Name, 7), c.Written) << c.Name;
    // The limit is 255 bytes and applies to the UTF-8 name, before it is turned into the code
    // page. In the next check 254 letters and a two-byte character make 256 bytes, so the
    // character goes, though it would have taken just one byte afterwards.
    EXPECT_EQ(EnigmaDropFileName(std::string(300, 'a'), 7), std::string(255, 'a'));
    // A character of two bytes that would pass byte 255 is left out whole.
    EXPECT_EQ(EnigmaDropFileName(std::string(254, 'a') + "\xc3\xab", 7), std::string(254, 'a'));
}

TEST(EnigmaWrite, ThePropertyAndOneGroupAndNoOtherRow)
{
    // Added and Removed hold rows as Dump writes them. A group counts as the program's own only if
    // a whole number follows "kelbrant-": kelbrant-30 and kelbrant-5 are removed, kelbrant-3x and
    // kelbrant-exempt stay, and so does kelbrant-30 on user 3. The old level in the text comes
    // from the base and not from the caller: with kelbrant_level 20 stored it reads 20 -> 20,
    // though Alice carries 30. Counts end at 2147483647, so 2147483648 is refused.
    const struct {
        const char* Claim;
        const char* Extra;
        std::uint16_t NewLevel;
        HostWriteOutcome Outcome;
        std::vector<std::string> Added;
        std::vector<std::string> Removed;
        const char* Text;
    } cases[] = {
        {"the first decision",
         "",
         20,
         HostWriteOutcome::Written,
         {"user_property|2|kelbrant_level|20", "user_group_member|kelbrant-20|2"},
         {},
         "user 2 \"alice\": level 30 -> 20: kelbrant_level 20 and group kelbrant-20, written"},
        {"a later one: the old group goes, groups not of the form stay",
         "INSERT INTO user_property VALUES (2, 'kelbrant_level', '30');"
         "INSERT INTO user_group_member VALUES ('kelbrant-30', 2), ('kelbrant-5', 2), ('kelbrant-exempt', 2),"
         " ('kelbrant-3x', 2), ('kelbrant-30', 3);",
         15,
         HostWriteOutcome::Written,
         {"user_property|2|kelbrant_level|15", "user_group_member|kelbrant-15|2"},
         {"user_property|2|kelbrant_level|30", "user_group_member|kelbrant-30|2", "user_group_member|kelbrant-5|2"},
         "level 30 -> 15: kelbrant_level 15 and group kelbrant-15 (kelbrant-30, kelbrant-5 removed), written"},
        {"the level it holds already",
         "INSERT INTO user_property VALUES (2, 'kelbrant_level', '20');"
         "INSERT INTO user_group_member VALUES ('kelbrant-20', 2);",
         20,
         HostWriteOutcome::Unchanged,
         {},
         {},
         "holds kelbrant_level 20 and group kelbrant-20 already"},
        {"the property without its group",
         "INSERT INTO user_property VALUES (2, 'kelbrant_level', '20');",
         20,
         HostWriteOutcome::Written,
         {"user_group_member|kelbrant-20|2"},
         {},
         "level 20 -> 20"},
        {"a level above the host's legacy ones",
         "",
         255,
         HostWriteOutcome::Written,
         {"user_property|2|kelbrant_level|255", "user_group_member|kelbrant-255|2"},
         {},
         "level 30 -> 255"},
        {"a login_count that is no number",
         "UPDATE user_property SET prop_value = 'four' WHERE user_id = 2 AND prop_name = 'login_count';",
         20,
         HostWriteOutcome::Refused,
         {},
         {},
         "nothing written: user 2: login_count \"four\" is no count"},
        {"a negative login_count",
         "UPDATE user_property SET prop_value = '-4' WHERE user_id = 2 AND prop_name = 'login_count';",
         20,
         HostWriteOutcome::Refused,
         {},
         {},
         "login_count \"-4\" is no count"},
        {"a huge post_count",
         "UPDATE user_property SET prop_value = '2147483648' WHERE user_id = 2 AND prop_name = 'post_count';",
         20,
         HostWriteOutcome::Refused,
         {},
         {},
         "post_count \"2147483648\" is no count"},
        {"a post_count with a fraction",
         "UPDATE user_property SET prop_value = '1.5' WHERE user_id = 2 AND prop_name = 'post_count';",
         20,
         HostWriteOutcome::Refused,
         {},
         {},
         "post_count \"1.5\" is no count"},
        {"a level of its own past 65535",
         "INSERT INTO user_property VALUES (2, 'kelbrant_level', '65536');",
         20,
         HostWriteOutcome::Refused,
         {},
         {},
         "kelbrant_level \"65536\" is no level"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        Board board(c.Extra);
        Rows before = board.Dump();
        // The plan goes first and must return the outcome that the write will have, so its Written
        // means that a write would change something. The base has to be the same after it, or the
        // write below would start from other rows.
        HostWrite plan = PlanEnigmaLevel(board.Dir.Path, Alice(), c.NewLevel);
        EXPECT_EQ(board.Dump(), before) << "the plan wrote";
        EXPECT_EQ(plan.Outcome, c.Outcome) << plan.Text;
        HostWrite write = WriteEnigmaLevel(board.Dir.Path, Alice(), c.NewLevel);
        EXPECT_EQ(write.Outcome, c.Outcome) << write.Text;
        EXPECT_NE(write.Text.find(c.Text), std::string::npos) << write.Text;
        // With a start position of 0, rfind can match only at the front, so this checks that the
        // text begins with the path of the base.
        EXPECT_EQ(write.Text.rfind("user base: " + board.Path + ": ", 0), 0u) << write.Text;
        Rows after = board.Dump();
        // Both directions are compared over every table. A row that should have stayed shows up as
        // removed, and a stray one as added, even in tables that have nothing to do with levels.
        EXPECT_EQ(Join(Minus(after, before)), Join(Rows(c.Added.begin(), c.Added.end())));
        EXPECT_EQ(Join(Minus(before, after)), Join(Rows(c.Removed.begin(), c.Removed.end())));
    }
}

TEST(EnigmaWrite, ACallerWhoIsNotTheRowChangesNothing)
{
    // The number picks the row; the user name and then the real name must agree with it.
    // 4294967298 is 2^32 + 2: cut down to 32 bits it would be 2, alice's own id, and her names
    // would then match, so the range has to be checked before any narrowing. User names are
    // compared with their letter case.
    const struct {
        const char* Claim;
        const char* Number;
        const char* Handle;
        const char* RealName;
        const char* Text;
    } cases[] = {
        {"a user id that is no number", "2a", "alice", "Alice Ratio", "DOOR.SYS line 26 \"2a\" is no user id"},
        {"a negative user id", "-2", "alice", "Alice Ratio", "line 26 \"-2\" is no user id"},
        {"user id 0", "0", "alice", "Alice Ratio", "line 26 \"0\" is no user id"},
        {"an id past the host's", "4294967298", "alice", "Alice Ratio", "is no user id"},
        {"an id that names no user", "9", "alice", "Alice Ratio", "no user 9"},
        {"another user's id", "3", "alice", "Alice Ratio", "user 3 \"bob\" is not DOOR.SYS line 36 \"alice\""},
        {"another user name", "2", "alicia", "Alice Ratio", "is not DOOR.SYS line 36 \"alicia\""},
        {"the user name in other case", "2", "Alice", "Alice Ratio", "line 36"},
        {"another real name", "2", "alice", "Alice Other",
         "user 2 \"alice\" has the real name \"Alice Ratio\", not DOOR.SYS line 10 \"Alice Other\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        Board board;
        Rows before = board.Dump();
        HostCaller caller = Alice();
        caller.Number = c.Number;
        caller.Handle = c.Handle;
        caller.RealName = c.RealName;
        HostWrite write = WriteEnigmaLevel(board.Dir.Path, caller, 20);
        EXPECT_EQ(write.Outcome, HostWriteOutcome::Refused) << write.Text;
        EXPECT_NE(write.Text.find(c.Text), std::string::npos) << write.Text;
        EXPECT_EQ(board.Dump(), before);
        BoardUser user;
        std::string reason;
        // The lookup alone must turn the same caller away with the same words, so a program that
        // only reads the base gets the answer that a write would give.
        EXPECT_FALSE(FindEnigmaCaller(board.Dir.Path, caller, user, reason));
        EXPECT_NE(reason.find(c.Text), std::string::npos) << reason;
    }
}

TEST(EnigmaWrite, ABaseThatCannotBeWrittenIsLeftAsItIs)
{
    // Each kind spoils the base in its own way before the write. What they share is the outcome
    // Failed, which is kept apart from Refused: there the base could be read but the caller or a
    // value in it did not fit.
    enum class Fault { Locked, Missing, ReadOnly, Link, OtherSchema, Corrupt };
    const struct {
        Fault Kind;
        const char* Text;
    } cases[] = {
        {Fault::Locked, "the host kept it locked for 50 ms; nothing written"},
        {Fault::Missing, "user.sqlite3: no such file"},
        {Fault::ReadOnly, "cannot open it for writing"},
        {Fault::Link, "a link, not the host's database"},
        {Fault::OtherSchema, "not the host's user base: no such table: user_property"},
        {Fault::Corrupt, "file is not a database; nothing written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        Board board;
        std::string target = board.Dir / "elsewhere.sqlite3";
        sqlite3* holder = nullptr;
        switch (c.Kind) {
        case Fault::Locked:
            ASSERT_EQ(sqlite3_open(board.Path.c_str(), &holder), SQLITE_OK);
            // BEGIN IMMEDIATE takes the write lock at once and the open transaction keeps it. The
            // changed login_count is never committed, so it must be back at 4 after the rollback
            // below.
            Exec(holder,
                 "BEGIN IMMEDIATE; UPDATE user_property SET prop_value = '5' WHERE user_id = 2 AND "
                 "prop_name = 'login_count';");
            break;
        case Fault::Missing:
            std::filesystem::remove(board.Path);
            break;
        case Fault::ReadOnly:
            chmod(board.Path.c_str(), 0444);
            break;
        case Fault::Link:
            // The link leads to a complete and readable database, so opening the path would
            // succeed. The refusal has to come from looking at the path itself.
            std::filesystem::rename(board.Path, target);
            std::filesystem::create_symlink(target, board.Path);
            break;
        case Fault::OtherSchema: {
            std::filesystem::remove(board.Path);
            sqlite3* other = nullptr;
            ASSERT_EQ(sqlite3_open(board.Path.c_str(), &other), SQLITE_OK);
            // This base has a user table with alice in it, so the lookup of her row alone would
            // not tell it from the host's. What gives it away is the missing user_property table.
            Exec(other,
                 "CREATE TABLE user (id INTEGER PRIMARY KEY, user_name VARCHAR);"
                 "INSERT INTO user VALUES (2, 'alice');");
            sqlite3_close(other);
            break;
        }
        case Fault::Corrupt:
            std::filesystem::remove(board.Path);
            // The file lacks the header that an SQLite database starts with, so SQLite reports it
            // on the first real access and not when it is opened.
            std::ofstream(board.Path, std::ios::binary) << std::string(8192, 'x');
            break;
        }
        // Read after the fault is in place, so that for the foreign schema and the corrupt file
        // the later comparison is with the spoiled file and not with the good one it replaced.
        std::string bytes = c.Kind == Fault::Link ? ReadText(target) : ReadText(board.Path);
        // The last argument is the time to wait for a lock, in milliseconds. 50 keeps the locked
        // case short, and the expected text names the same figure.
        HostWrite write = WriteEnigmaLevelWaiting(board.Dir.Path, Alice(), 20, 50);
        EXPECT_EQ(write.Outcome, HostWriteOutcome::Failed) << write.Text;
        EXPECT_NE(write.Text.find(c.Text), std::string::npos) << write.Text;
        if (holder != nullptr) {
            Exec(holder, "ROLLBACK;");
            sqlite3_close(holder);
        }
        // In these three cases the file is still the host's base, so its rows can be read. For the
        // link, both chmod and Dump follow it to the moved file. Neither half of the write may be
        // there, the property or the group.
        if (c.Kind == Fault::Locked || c.Kind == Fault::ReadOnly || c.Kind == Fault::Link) {
            chmod(board.Path.c_str(), 0644);
            Rows rows = board.Dump();
            EXPECT_EQ(rows.count("user_property|2|login_count|4"), 1u);
            EXPECT_EQ(rows.count("user_group_member|kelbrant-20|2"), 0u);
            EXPECT_EQ(rows.count("user_property|2|kelbrant_level|20"), 0u);
        } else {
            EXPECT_EQ(c.Kind == Fault::Missing ? ReadText(board.Path) : bytes, ReadText(board.Path));
        }
    }
}

TEST(EnigmaBoard, EveryUserInTheOrderOfTheirIds)
{
    // User 5 has a login_count that is no number and must be reported without ending the walk. The
    // property added late for user 3 has to be found although it is stored after the rows of other
    // users, and id 7 has properties and a group but no user row, so it must not appear.
    Board board(
        "INSERT INTO user VALUES (5, 'odd');"
        "INSERT INTO user_property VALUES (5, 'login_count', 'x'), (5, 'account_status', '2');"
        "INSERT INTO user VALUES (6, 'Zo\xc3\xab"
        "e');"
        "INSERT INTO user_property VALUES (6, 'login_count', '1'), (6, 'account_status', '2'),"
        " (6, 'kelbrant_level', '15');"
        // Rows that the walk, going down the users and the properties side by
        // side, must pass or place: a property added long after the user's
        // others, the properties of an id with no user, an id that is no
        // integer, a NULL value, a sysop by group.
        "INSERT INTO user_property VALUES (3, 'post_count', '2'), (7, 'login_count', '9'), ('x', 'login_count', '3');"
        "INSERT INTO user VALUES (8, 'grace');"
        "INSERT INTO user_property VALUES (8, 'account_status', '2'), (8, 'real_name', NULL), (8, 'login_count', '3');"
        "INSERT INTO user_group_member VALUES ('sysops', 8), ('users', 7);");
    Rows before = board.Dump();
    std::string file;
    std::string reason;
    // Returns a walk that the caller must hand to CloseEnigmaBoard, or null with the reason filled
    // in. The path of the base comes back in file.
    EnigmaBoard* walk = OpenEnigmaBoard(board.Dir.Path, file, reason);
    ASSERT_NE(walk, nullptr) << reason;
    EXPECT_EQ(file, board.Path);
    std::string seen;
    BoardUser user;
    BoardStep step;
    // Three results keep the loop going or stop it: End finishes it, Failed ends the test, and
    // Skipped means that one user could not be read, with reason saying why and the walk moving on
    // to the next.
    while ((step = NextEnigmaUser(*walk, user, reason)) != BoardStep::End) {
        ASSERT_NE(step, BoardStep::Failed) << reason;
        if (step == BoardStep::Skipped)
            seen += "skipped: " + reason + "\n";
        else
            seen += std::to_string(user.Number) + " " + user.Handle + " \"" + user.RealName + "\" level " +
                    std::to_string(user.Level) + " calls " + std::to_string(user.Calls) + " posts " +
                    std::to_string(user.MsgsPosted) + (user.Inactive ? " inactive" : "") +
                    (user.HasFlags ? " flags" : "") + "\n";
    }
    CloseEnigmaBoard(walk);
    // A single string checks order, number and content at once. The walk reports login_count as it
    // stands, so alice has 4 calls here, where FindEnigmaCaller keeps 3 because she is on a call.
    // A missing or NULL real name is left empty and not replaced by the user name, and
    // account_status 1 makes carol inactive.
    EXPECT_EQ(seen,
              "1 sysop \"Sy Sop\" level 100 calls 12 posts 6\n"
              "2 alice \"Alice Ratio\" level 30 calls 4 posts 1\n"
              "3 bob \"\" level 30 calls 7 posts 2\n"
              "4 carol \"Carol Nogroup\" level 10 calls 2 posts 0 inactive\n"
              "skipped: user 5 \"odd\": login_count \"x\" is no count (0 to 2147483647)\n"
              "6 Zo\x89"
              "e \"\" level 15 calls 1 posts 0\n"
              "8 grace \"\" level 100 calls 3 posts 0\n");
    EXPECT_EQ(board.Dump(), before);
}

// Null means that no walk was opened, so there is nothing to close. A plain sqlite3_open creates a
// missing file, so the first case also asks that absence is noticed and reported. In the second
// the file exists, but its twelve bytes are too few for an SQLite header.
TEST(EnigmaBoard, ABaseThatIsNotTheHostsIsNotOpened)
{
    Board board;
    std::filesystem::remove(board.Path);
    std::string file;
    std::string reason;
    EXPECT_EQ(OpenEnigmaBoard(board.Dir.Path, file, reason), nullptr);
    EXPECT_EQ(reason, board.Path + ": no such file");
    std::ofstream(board.Path, std::ios::binary) << "CREATE TABLE";
    EXPECT_EQ(OpenEnigmaBoard(board.Dir.Path, file, reason), nullptr);
    EXPECT_NE(reason.find("not the host's user base"), std::string::npos) << reason;
}

}  // namespace
