// The hosts' user bases through the face: Synchronet's user.tab as the host
// wrote it and damaged copies of it, WWIV's user file as the host lays it
// out, each host's levels and count of the coming call, and the host that
// the environment names.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "hosts/Hosts.h"
#include "run/Host.h"
#include "tests/fakes/WwivBoard.h"
#include "tests/unit/TempDir.h"

namespace {

using testdisk::Bytes;

// Some tests read the base under data/user in place, so nothing here may write to it. The files
// under damaged are copied to a scratch folder before they are opened.
const std::string Synchronet = std::string(KELBRANT_HOSTS_DIR) + "/synchronet";

std::string Letters(const BoardUser& user)
{
    std::string letters;
    for (unsigned bit = 0; bit < 26; ++bit)
        if ((user.Flags[bit / 8] >> (bit % 8) & 1) != 0)
            letters += static_cast<char>('A' + bit);
    return letters;
}

// Every step of a walk, one line each.
struct Walk {
    bool Opened = false;
    std::string File;
    // Tells of a failure only when Opened is false or Failed is true. After a walk that ran to its
    // end it holds whatever the reader last left in the text.
    std::string Reason;  // why it did not open, or why it failed
    std::vector<BoardUser> Users;
    std::vector<std::string> Skipped;
    bool Failed = false;
};

// Opens the board, steps through it until the reader reports its end or a failure, and closes it.
// A skipped record does not stop the walk: its reason is kept and the next step goes on behind it.
// When the board does not open, the result holds just the file and the reason, and there is
// nothing to close.
Walk WalkBoard(HostKind host, const std::string& root)
{
    Walk walk;
    BoardReader* board = OpenBoard(host, root, walk.File, walk.Reason);
    walk.Opened = board != nullptr;
    if (board == nullptr)
        return walk;
    BoardUser user;
    std::string reason;
    for (;;) {
        BoardStep step = NextBoardUser(*board, user, reason);
        if (step == BoardStep::User)
            walk.Users.push_back(user);
        else if (step == BoardStep::Skipped)
            walk.Skipped.push_back(reason);
        else {
            // End and Failed both come here, since either one finishes the walk; this flag is what
            // tells them apart afterwards.
            walk.Failed = step == BoardStep::Failed;
            walk.Reason = reason;
            break;
        }
    }
    CloseBoard(board);
    return walk;
}

// A Synchronet board in a scratch folder whose user.tab is the file given.
struct SynchronetCopy {
    testdisk::TempDir Dir;
    // The target folders must exist before the copy, because copy_file creates none. A fixture
    // that is missing throws here, so the test stops before it opens a board.
    explicit SynchronetCopy(const std::string& userTab)
    {
        std::filesystem::create_directories(Dir / "data/user");
        std::filesystem::copy_file(userTab, Dir / "data/user/user.tab");
    }
};

TEST(SynchronetBoard, TheHostsOwnBaseIsReadCallerByCaller)
{
    // One row for each record, in file order, because the loop below pairs them by index. The last
    // rows matter most: 19 and 20 show that deleted and inactive callers are still returned, with
    // a mark, and 21 has an apostrophe in both names and a logon count too large for 16 bits.
    const struct {
        std::uint32_t Number;
        const char* Alias;
        const char* RealName;
        std::uint16_t Level;
        const char* Flags;
        std::uint32_t Logons;
        std::uint32_t Posts;
        bool Deleted;
        bool Inactive;
    } expected[] = {
        {1, "Fix Tester", "Fiona Tester", 20, "AIQ", 7, 3, false, false},
        {2, "Read Back", "Rita Back", 20, "AIQ", 7, 3, false, false},
        {3, "Door Sys", "Dora Sys", 20, "AIQ", 7, 3, false, false},
        {4, "Sam Caller", "Sam Caller", 20, "", 0, 0, false, false},
        {5, "New Comer", "Nora Comer", 5, "", 1, 0, false, false},
        {6, "Low Rider", "Lou Rider", 15, "B", 40, 2, false, false},
        {7, "Quiet Reader", "Quinn Reader", 20, "A", 55, 1, false, false},
        {8, "Busy Poster", "Bea Poster", 20, "AB", 30, 12, false, false},
        {9, "Ten Caller", "Ted Caller", 20, "", 10, 1, false, false},
        {10, "Eleven Call", "Ella Call", 20, "C", 11, 1, false, false},
        {11, "Trusted One", "Trudy One", 30, "AC", 100, 5, false, false},
        {12, "Trusted Two", "Tom Two", 30, "ACD", 120, 9, false, false},
        {13, "Flag Fan", "Fay Fan", 50, "A", 20, 10, false, false},
        {14, "Flag Bad", "Finn Bad", 50, "AH", 90, 3, false, false},
        {15, "No Line Ten", "Ned Line", 10, "", 3, 0, false, false},
        {16, "Odd Level", "Otto Level", 60, "Z", 44, 4, false, false},
        {17, "Co Sysop", "Cora Sysop", 90, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 300, 150, false, false},
        {18, "Big Boss", "Boris Boss", 99, "ABCXYZ", 999, 0, false, false},
        {19, "Gone Away", "Gina Away", 20, "A", 12, 2, true, false},
        {20, "Sleepy Head", "Stan Head", 20, "B", 25, 0, false, true},
        {21, "O'Brien Jr.", "Sean O'Brien", 20, "AQ", 70000, 7, false, false},
    };
    Walk walk = WalkBoard(HostKind::Synchronet, Synchronet);
    ASSERT_TRUE(walk.Opened) << walk.Reason;
    EXPECT_EQ(walk.File, Synchronet + "/data/user/user.tab");
    EXPECT_FALSE(walk.Failed) << walk.Reason;
    // The message is built only when the check fails, that is when Skipped has an entry, so
    // front() is not called on an empty vector.
    EXPECT_TRUE(walk.Skipped.empty()) << walk.Skipped.front();
    // Must stop the test on a mismatch: the loop runs over walk.Users and would index past the end
    // of expected if the walk returned more callers.
    ASSERT_EQ(walk.Users.size(), std::size(expected));
    for (std::size_t i = 0; i < walk.Users.size(); ++i) {
        const BoardUser& user = walk.Users[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.Alias);
        EXPECT_EQ(user.Number, e.Number);
        EXPECT_EQ(user.Handle, e.Alias);
        EXPECT_EQ(user.RealName, e.RealName);
        EXPECT_EQ(user.Level, e.Level);
        // Holds for callers without a single letter too, such as record 4. HasFlags says that the
        // host keeps flags, not that this caller has one set.
        EXPECT_TRUE(user.HasFlags);
        EXPECT_EQ(Letters(user), e.Flags);
        EXPECT_EQ(user.Calls, e.Logons);
        EXPECT_EQ(user.MsgsPosted, e.Posts);
        EXPECT_EQ(user.Deleted, e.Deleted);
        EXPECT_EQ(user.Inactive, e.Inactive);
    }
}

TEST(SynchronetBoard, ADamagedRecordIsNamedAndTheRestStillRead)
{
    // Each file has one damaged record. In cut.tab it is the third, which breaks off after 500
    // bytes; in the others it is the second, and record 3 is still read under its own number. A
    // skipped record therefore uses up its number, so the callers behind it do not move up by one.
    const struct {
        const char* File;
        std::vector<std::uint32_t> Read;
        const char* Skipped;
    } cases[] = {
        {"cut.tab", {1, 2}, "record 3: the file ends after 500 of its 1000 bytes"},
        {"fields.tab", {1, 3}, "record 2: it has 20 fields before its end, the host's has 68"},
        {"number.tab", {1, 3}, "record 2: field 32 (logons) is \"7x\", not a number"},
        {"control.tab", {1, 3}, "record 2: field 1 \"Read\\x1B[2JBack\" holds a control byte"},
        {"line.tab", {1, 3}, "record 2: a line ends inside it, at byte 601"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        SynchronetCopy board(Synchronet + "/damaged/" + c.File);
        Walk walk = WalkBoard(HostKind::Synchronet, board.Dir.Path);
        ASSERT_TRUE(walk.Opened) << walk.Reason;
        // Damage inside a record, even a file that breaks off in its last one, counts as a skip
        // and not as a failed walk.
        EXPECT_FALSE(walk.Failed);
        std::vector<std::uint32_t> read;
        for (const BoardUser& user : walk.Users)
            read.push_back(user.Number);
        EXPECT_EQ(read, c.Read);
        ASSERT_EQ(walk.Skipped.size(), 1u);
        // The control byte of control.tab is expected as the four characters \x1B, so that a
        // reason can be printed without sending the escape to a terminal.
        EXPECT_EQ(walk.Skipped[0], c.Skipped);
    }
}

TEST(SynchronetBoard, AFileThatIsNotTheHostsOrIsNotThereIsRefused)
{
    // Here the damage is in record 1, and the answer differs from that for a later record: the
    // board is refused at opening instead of being walked with a skip.
    SynchronetCopy board(Synchronet + "/damaged/notours.tab");
    Walk walk = WalkBoard(HostKind::Synchronet, board.Dir.Path);
    EXPECT_FALSE(walk.Opened);
    EXPECT_EQ(walk.Reason, board.Dir / "data/user/user.tab" +
                               " is not Synchronet's user.tab: record 1: its 1000th byte is no line feed: the record "
                               "is not where the host puts it");
    testdisk::TempDir empty;
    walk = WalkBoard(HostKind::Synchronet, empty.Path);
    EXPECT_FALSE(walk.Opened);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    // What follows the file's name is left open and printed if the check fails.
    EXPECT_EQ(walk.Reason.rfind(empty / "data/user/user.tab: ", 0), 0u) << walk.Reason;
}

// The root is the sysop's way to the board and may be a link; under it, a
// link in the place of a folder or of user.tab is not followed.
TEST(SynchronetBoard, ALinkUnderTheRootIsNotFollowed)
{
    // The first row shows that a link to the root itself is followed. Each of the others moves one
    // thing from under the root to a place beside it and leaves a link where it was.
    const struct {
        const char* Claim;
        const char* Link;  // the name under the root that becomes a link to a copy; "" for the root itself
        bool Opened;
    } cases[] = {
        {"the root", "", true},
        {"the data folder", "data", false},
        {"the user folder", "data/user", false},
        {"user.tab", "data/user/user.tab", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        SynchronetCopy board(Synchronet + "/data/user/user.tab");
        std::string root = board.Dir / "board";
        std::filesystem::create_directory(root);
        // SynchronetCopy puts data straight into the scratch folder. Moving it down into board
        // leaves room beside the root for the link named root and for the folder or file named
        // elsewhere.
        std::filesystem::rename(board.Dir / "data", root + "/data");
        // For the root row the link is a new name that points at board. For \"data/user\" it is
        // board/data/user, whose content moves to elsewhere before the link takes its name.
        std::string name = std::string(c.Link).empty() ? board.Dir / "root" : root + "/" + c.Link;
        std::string real = std::string(c.Link).empty() ? root : board.Dir / "elsewhere";
        // Frees the name first, since create_symlink fails on one that exists. The root row has
        // nothing to move: its link gets a name not yet in use.
        if (!std::string(c.Link).empty())
            std::filesystem::rename(name, real);
        std::filesystem::create_symlink(real, name);
        Walk walk = WalkBoard(HostKind::Synchronet, std::string(c.Link).empty() ? name : root);
        EXPECT_EQ(walk.Opened, c.Opened) << walk.Reason;
        if (!c.Opened) {
            // Error 40 is ELOOP on Linux. The reason names the full path of user.tab whichever
            // part of it is the link, so one text serves all three rows.
            EXPECT_EQ(walk.Reason, root + "/data/user/user.tab: error 40");
        }
    }
}

// A WWIV board in a scratch folder.
struct WwivCopy {
    testdisk::TempDir Dir;
    // The folder given to Config has to be the one that user.lst is written to, or the reader
    // would look for the user file elsewhere.
    explicit WwivCopy(const std::string& userFile)
    {
        std::filesystem::create_directories(Dir / "data");
        testdisk::WriteFile(Dir / "config.json", wwivboard::Config("data"));
        testdisk::WriteFile(Dir / "data/user.lst", userFile);
    }
};

// Four callers make five records of 1024 bytes, because the host's placeholder comes first as
// record 0. The half record added behind them is number 5 and brings the size to 5120 + 512 = 5632
// bytes, the figure in the expected reason.
TEST(WwivBoard, EveryRecordAfterTheHostsPlaceholderIsACaller)
{
    // The last number of each row is the record's status: 1 comes back as Deleted and 2 as
    // Inactive. ASLEEP has both counts at 65535, the most that 16 bits hold, to show that they are
    // read unsigned.
    std::string file = wwivboard::UserFile({{"THE SYSOP", "", 255, 300, 40, 0},
                                            {"ALICE CALLER", "Alice Caller", 30, 20, 4, 0},
                                            {"GONE", "Gone Caller", 30, 5, 0, 1},
                                            {"ASLEEP", "", 20, 65535, 65535, 2}});
    // Half a record at the end: the file's size is no whole number of records.
    WwivCopy board(file + std::string(512, '\0'));
    Walk walk = WalkBoard(HostKind::Wwiv, board.Dir.Path);
    ASSERT_TRUE(walk.Opened) << walk.Reason;
    EXPECT_EQ(walk.File, board.Dir / "data/user.lst");
    ASSERT_EQ(walk.Users.size(), 4u);
    const struct {
        const char* Handle;
        const char* RealName;
        std::uint16_t Level;
        std::uint32_t Calls, Posts;
        bool Deleted, Inactive;
    } expected[] = {{"THE SYSOP", "", 255, 300, 40, false, false},
                    {"ALICE CALLER", "Alice Caller", 30, 20, 4, false, false},
                    {"GONE", "Gone Caller", 30, 5, 0, true, false},
                    {"ASLEEP", "", 20, 65535, 65535, false, true}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].Handle);
        const BoardUser& user = walk.Users[i];
        // The placeholder is not returned but still counts as record 0, so the first caller is
        // number 1.
        EXPECT_EQ(user.Number, i + 1);
        EXPECT_EQ(user.Handle, expected[i].Handle);
        EXPECT_EQ(user.RealName, expected[i].RealName);
        EXPECT_EQ(user.Level, expected[i].Level);
        EXPECT_EQ(user.Calls, expected[i].Calls);
        EXPECT_EQ(user.MsgsPosted, expected[i].Posts);
        EXPECT_EQ(user.Deleted, expected[i].Deleted);
        EXPECT_EQ(user.Inactive, expected[i].Inactive);
        // Unlike Synchronet's reader, this one reports that it has no flags, so a user of the
        // result must look at HasFlags before Flags.
        EXPECT_FALSE(user.HasFlags);
    }
    ASSERT_EQ(walk.Skipped.size(), 1u);
    EXPECT_EQ(walk.Skipped[0],
              "record 5 ends after 512 of its 1024 bytes: the file's size (5632 bytes) is no whole "
              "number of records");
    EXPECT_FALSE(walk.Failed);
}

TEST(WwivBoard, AHandleWithAControlByteIsNamedAndTheRestStillRead)
{
    WwivCopy board(wwivboard::UserFile({{"AL\x1b[2JICE", "", 30}, {"BOB", "", 30}}));
    Walk walk = WalkBoard(HostKind::Wwiv, board.Dir.Path);
    ASSERT_EQ(walk.Users.size(), 1u);
    EXPECT_EQ(walk.Users[0].Handle, "BOB");
    ASSERT_EQ(walk.Skipped.size(), 1u);
    EXPECT_EQ(walk.Skipped[0], "record 1: the handle \"AL\\x1B[2JICE\" holds a control byte");
}

// The number from DOOR.SYS picks the record, and the names then have to confirm it. For Synchronet
// the caller's name may match the alias or the real name, as the first two rows show with the same
// record. Spaces around the number are ignored, as in \" 21 \".
TEST(Hosts, TheCallerOfDoorSysIsFoundInTheBaseOnlyWhenTheNamesAgree)
{
    WwivCopy wwiv(wwivboard::UserFile({{"THE SYSOP", "", 255}, {"ALICE CALLER", "Alice Caller", 30, 19, 4, 0}}));
    const struct {
        HostKind Host;
        std::string Root;
        // Filled in the order number, handle, real name, level. The WWIV row that is found gives
        // level 31 where the base holds 30, so a level that differs does not stop the lookup
        // there.
        HostCaller Caller;
        bool Found;
        std::uint32_t Calls;  // as kept
        const char* Reason;   // after the file's name
    } cases[] = {
        {HostKind::Synchronet, Synchronet, {"1", "fixer", "Fix Tester", 20}, true, 7, ""},
        {HostKind::Synchronet, Synchronet, {"1", "fixer", "Fiona Tester", 20}, true, 7, ""},
        {HostKind::Synchronet, Synchronet, {" 21 ", "obi", "O'Brien Jr.", 20}, true, 70000, ""},
        {HostKind::Synchronet,
         Synchronet,
         {"2", "fixer", "Fix Tester", 20},
         false,
         0,
         ": record 2 is \"Read Back\", not the caller of DOOR.SYS"},
        {HostKind::Synchronet,
         Synchronet,
         {"22", "x", "x", 20},
         false,
         0,
         ": DOOR.SYS line 26 names user 22, but the file holds 21 records"},
        {HostKind::Wwiv, wwiv.Dir.Path, {"2", "ALICE CALLER", "Alice Caller", 31}, true, 19, ""},
        {HostKind::Wwiv,
         wwiv.Dir.Path,
         {"2", "ALICE CALLER", "Bob", 30},
         false,
         0,
         ": record 2 has the real name \"Alice Caller\", DOOR.SYS line 10 \"Bob\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(HostName(c.Host)) + " " + std::string(c.Caller.Number));
        BoardUser user;
        std::string reason;
        EXPECT_EQ(FindHostCaller(c.Host, c.Root, c.Caller, user, reason), c.Found) << reason;
        if (c.Found) {
            EXPECT_EQ(user.Calls, c.Calls);
        } else {
            // Each expected reason holds only the part after the path, because the scratch
            // folder's name is not known when the table is written.
            std::string file = c.Host == HostKind::Wwiv ? c.Root + "/data/user.lst" : c.Root + "/data/user/user.tab";
            EXPECT_EQ(reason, file + c.Reason);
        }
    }
}

TEST(Hosts, EachHostsLevelsAndItsCountOfTheComingCall)
{
    // The two pairs sit on either side of each host's limit: 89 is the highest level that
    // Synchronet keeps here, and 255 the highest for WWIV.
    EXPECT_TRUE(HostKeepsLevel(HostKind::Synchronet, 89));
    EXPECT_FALSE(HostKeepsLevel(HostKind::Synchronet, 90));
    EXPECT_TRUE(HostKeepsLevel(HostKind::Wwiv, 255));
    EXPECT_FALSE(HostKeepsLevel(HostKind::Wwiv, 256));
    // Both hosts add one, but they differ at the top. Synchronet's count stops at 32767, so 32766
    // gives 32767 and 70000 gives 32767 as well. WWIV's wraps at 16 bits, so 65535 gives 0.
    const struct {
        HostKind Host;
        std::uint32_t Kept;
        std::uint32_t Coming;
    } calls[] = {
        {HostKind::Synchronet, 0, 1},         {HostKind::Synchronet, 7, 8}, {HostKind::Synchronet, 32766, 32767},
        {HostKind::Synchronet, 70000, 32767}, {HostKind::Wwiv, 19, 20},     {HostKind::Wwiv, 65535, 0}};
    for (const auto& c : calls) {
        BoardUser user;
        user.Calls = c.Kept;
        EXPECT_EQ(HostCallsOfNextCall(c.Host, user), c.Coming) << HostName(c.Host) << " " << c.Kept;
    }
    // Starts as the other host, so the check after the lookup passes only if HostFromName really
    // stored its answer.
    HostKind host = HostKind::Wwiv;
    EXPECT_TRUE(HostFromName("SyNcHrOnEt", host));
    EXPECT_EQ(host, HostKind::Synchronet);
    EXPECT_FALSE(HostFromName("sbbs", host));
}

TEST(Hosts, TheEnvironmentNamesTheHostAndItsRoot)
{
    // KELBRANT_WWIV alone is enough to choose WWIV and its root, and an empty value counts as
    // unset. Naming Synchronet beside it leaves no host at all, while a name that is not known
    // reports a problem and still falls back to WWIV. Where Known is false, Kind is only a filler
    // and is not compared.
    const struct {
        const char* Host;  // KELBRANT_HOST, or nullptr
        const char* Wwiv;  // KELBRANT_WWIV, or nullptr
        bool Known;
        HostKind Kind;
        const char* Root;
        const char* Problem;
    } cases[] = {
        {nullptr, nullptr, false, HostKind::Wwiv, "", ""},
        {nullptr, "/bbs", true, HostKind::Wwiv, "/bbs", ""},
        {"", "", false, HostKind::Wwiv, "", ""},
        {"synchronet", nullptr, true, HostKind::Synchronet, "", ""},
        {"WWIV", "/bbs", true, HostKind::Wwiv, "/bbs", ""},
        {"wwiv", nullptr, true, HostKind::Wwiv, "", ""},
        {"synchronet", "/bbs", false, HostKind::Wwiv, "",
         "KELBRANT_HOST=synchronet and KELBRANT_WWIV name two hosts: no host is written"},
        {"pcboard", "/bbs", true, HostKind::Wwiv, "/bbs",
         "KELBRANT_HOST=pcboard names no host that kelbrant knows (synchronet, wwiv, enigma, mystic)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Host ? c.Host : "-") + " " + (c.Wwiv ? c.Wwiv : "-"));
        // The third argument lets a row replace the value of the row before, and a null pointer
        // removes the variable, which is a different case from setting it to an empty string.
        c.Host ? setenv("KELBRANT_HOST", c.Host, 1) : unsetenv("KELBRANT_HOST");
        c.Wwiv ? setenv("KELBRANT_WWIV", c.Wwiv, 1) : unsetenv("KELBRANT_WWIV");
        RunHost host = HostOfRun();
        EXPECT_EQ(host.Known, c.Known);
        if (host.Known) {
            EXPECT_EQ(host.Host, c.Kind);
        }
        EXPECT_EQ(host.Root, c.Root);
        EXPECT_EQ(host.Problem, c.Problem);
    }
    // The environment belongs to the whole process, so values left here would reach later tests
    // that run in it.
    unsetenv("KELBRANT_HOST");
    unsetenv("KELBRANT_WWIV");
}

}  // namespace
