// Whole runs of the program in a scratch folder with no caller's line (a
// local logon): exit code, every byte on standard output, and the record
// left behind.

#include "tests/integration/Harness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// The colour sequence stands on both sides of the line break, and output is compared byte for
// byte, so both copies count. PlainBanner is the same text without the sequences, expected when
// the record's Attribute is 0xF7, which lacks the ANSI bit.
const std::string Banner = "\x1b[1;37;40m\r\n\x1b[1;37;40mKelbrant for RA - Ver: 1.20\r\n";
const std::string PlainBanner = "\r\nKelbrant for RA - Ver: 1.20\r\n";
// Expected whenever the number of non-empty arguments is not two, and before the record is looked
// at: one row removes the record and still wants this text.
const std::string Usage =
    "Program syntax is as follows:\n"
    "\n"
    "KELBRANT [Comm Port] [Path to KELBRANT files]\n"
    "\n"
    "Where:\n"
    "             Comm Port = The port number of the BBS line to use.\n"
    "Path to KELBRANT files = The complete path to the KELBRANT files.\n"
    "\n"
    "  Eg- KELBRANT 1 C:\\KELBRANT\\\n";
// The rows for ports 5, -1, COM1 and 1.5 remove the record first, so this text also shows that the
// port is judged before the record is searched for.
const std::string BadPort = "Invalid Comm Port specified!\n";
// Covers more than a missing file: the rows expect the same text for a read-only record, a folder,
// a FIFO and a link under the record's name.
const std::string NoRecord = "EXITINFO.BBS not found in the current directory.\n";

// A display file with colours and code-page characters, and a Ctrl-Z before
// a trailer that must never be shown.
const std::string BadArt = "\x1b[0;31mOver the ratio \xdb\xb1\r\n\x1b[0m";
// A hex escape takes in every hex digit that follows it. The S after \x1a is none, so this literal
// needs no split, unlike those where a letter from A to F comes next.
const std::string BadFile = BadArt + "\x1aSAUCE00 trailer";

// Takes an unsigned byte so that characters from 0x80 up are not sign-extended: 0xDB prints as
// 0xDB. The four characters and the terminator fit in the buffer.
std::string Hex(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

// Where two records differ, for a failure message that can be read.
std::string DescribeDiff(const std::string& want, const std::string& got) {
  // The sizes come first because the loop compares only the length both records share. If one is
  // merely cut short, the size is the only difference shown.
  std::string out = "size " + std::to_string(want.size()) + " wanted, " + std::to_string(got.size()) + " found";
  int shown = 0;
  // Stops after 12 differing bytes, so that a wholly different record does not flood the log.
  for (std::size_t i = 0; i < std::min(want.size(), got.size()) && shown < 12; ++i) {
    if (want[i] == got[i]) continue;
    out += "; offset " + std::to_string(i) + ": " + Hex(static_cast<std::uint8_t>(want[i])) + " wanted, " +
           Hex(static_cast<std::uint8_t>(got[i])) + " found";
    ++shown;
  }
  return out;
}

// Uses lstat, so a link reports its own mode and not its target's. A name that does not exist
// gives 0, which lets a record missing both before and after a run compare as equal. The mask
// keeps the setuid, setgid and sticky bits.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// One row of the scenario table. The defaults describe a caller over the ratio, so a row names
// only what differs. Designated initializers must follow the order of declaration, so a new field
// goes where the existing rows still compile.
struct RunCase {
  const char* Claim;
  // "@F" stands for the scene's files folder, whose path is known only once the scene exists. It
  // is replaced here and in Stdout just before use.
  std::vector<std::string> Args = {};
  RecordFields Record = {};  // as the host wrote it
  // Level, ratio, action within the ratio, action over it. The default record has level 20 with 25
  // calls and 2 messages: 25 / 2 = 12.5 is above 10, so the level becomes 15. With 20 calls the
  // ratio is exactly 10, which is still within, and the level becomes 30.
  std::string Config = "20 10 30 15\r\n";
  std::vector<std::pair<std::string, std::string>> Display = {{"RatioBad.ans", BadFile}};
  // Runs before the state to compare with is read, so what it changes counts as the state before
  // the run and not as damage done by the program.
  void (*Prepare)(const Scene&) = nullptr;  // changes the scene before the run
  // Has to match the port that the first argument works out to. For 65540 the low 16 bits are
  // 65540 - 65536 = 4, so that row sets 4.
  int LinePort = 1;                         // the port whose line is "none"
  int Code = 0;
  std::string Stdout;
  std::optional<RecordFields> After = std::nullopt;  // none: the file byte for byte as before the run
  // The name under which the record is read before and after the run. It differs from the default
  // only where Prepare renames the record.
  const char* RecordName = "EXITINFO.BBS";
  // The program is run through this command: its words, then the program
  // and its arguments.
  std::vector<std::string> Through = {};
  // Set where Prepare changes owners or the command gives up root's identity. Without root the row
  // is skipped with a printed note and does not fail.
  bool NeedsRoot = false;
  // What the record's name holds after the run is for Check to say.
  bool RecordByCheck = false;
  // Runs after the exit code and output are compared and before the folder listings are, while the
  // scene still exists.
  void (*Check)(const Scene&) = nullptr;
};

std::string RecordPath(const Scene& s) {
  return s.Dir.Path + "/EXITINFO.BBS";
}

void RemoveRecord(const Scene& s) {
  unlink(RecordPath(s).c_str());
}
void EmptyRecord(const Scene& s) {
  WriteFile(RecordPath(s), "");
}
// The rows that use this expect runtime error 100, a short read, and the 475 bytes left as they
// are.
void ShortRecord(const Scene& s) {
  WriteFile(RecordPath(s), s.Record.substr(0, 475));
}
// The row is not limited to ordinary users. Root could open this file for writing whatever its
// mode, and the record must still count as not found.
void ReadOnlyRecord(const Scene& s) {
  chmod(RecordPath(s).c_str(), 0444);
}
// A mode that a newly created file is unlikely to have, so a write-back that made a new file
// without copying the mode would show up.
void OddModeRecord(const Scene& s) {
  chmod(RecordPath(s).c_str(), 0604);
}
// The file has to go first, since mkdir fails on a name that exists.
void RecordIsFolder(const Scene& s) {
  RemoveRecord(s);
  mkdir(RecordPath(s).c_str(), 0755);
}
// Opening a FIFO for reading normally waits for a writer, and none ever comes here. A program that
// did so would run into the time limit instead of ending with code 1.
void RecordIsFifo(const Scene& s) {
  RemoveRecord(s);
  mkfifo(RecordPath(s).c_str(), 0644);
}
void RecordOnlyInFiles(const Scene& s) {
  rename(RecordPath(s).c_str(), (s.Files + "/EXITINFO.BBS").c_str());
}
void LowerCaseRecord(const Scene& s) {
  rename(RecordPath(s).c_str(), (s.Dir.Path + "/exitinfo.bbs").c_str());
}
void NoConfig(const Scene& s) {
  unlink((s.Files + "/KELBRANT.CFG").c_str());
}

// Hostile and careless setups.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#else
// Turns off both the address-space limit and the check of peak memory, as neither means anything
// under AddressSanitizer.
constexpr bool Sanitized = false;
#endif
// In these commands the word after the script becomes $0, and the program with its arguments
// becomes "$@". The exec replaces the shell, so the exit code or signal the test sees is the
// program's own. Here descriptor 0 is closed.
const std::vector<std::string> Closing0 = {"/bin/sh", "-c", "exec \"$@\" <&-", "sh"};
// With descriptor 1 free, the next file opened may get that number, and text meant for the screen
// would then land in it. The rows that use this compare the record for that reason.
const std::vector<std::string> Closing1 = {"/bin/sh", "-c", "exec \"$@\" >&-", "sh"};
const std::vector<std::string> Closing2 = {"/bin/sh", "-c", "exec \"$@\" 2>&-", "sh"};
// A write past the limit raises SIGXFSZ, which kills a process by default. The row wants exit code
// 101 instead, so the signal must not end the program. The limit concerns files, so output through
// a pipe still arrives.
const std::vector<std::string> NoFileSize = {"/bin/sh", "-c", "ulimit -f 0; exec \"$@\"", "sh"};
// 64 MiB of address space; the sanitizers' shadow memory needs far more.
const std::vector<std::string> SmallMemory =
    Sanitized ? std::vector<std::string>{}
              : std::vector<std::string>{"/bin/sh", "-c", "ulimit -v 65536; exec \"$@\"", "sh"};
// nobody, in the host's group 4321.
const std::vector<std::string> AsNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--groups=4321"};
// A second into the display, the record becomes a link to a setuid program.
const std::vector<std::string> SwappingForLink = {
    "/bin/sh", "-c", "(sleep 1; ln -sf passwd EXITINFO.BBS) >/dev/null 2>&1 & exec \"$@\"", "sh"};
// The two \x02 bytes are pauses and leave nothing in the output, which reads "beforeafter". They
// must hold the display longer than the one second after which the record is swapped. The literal
// is split because the a of "after" would otherwise join the hex escape.
const std::string Pausing =
    "before\x02\x02"
    "after\r\n\x1a";
// 268,435,456 bytes, four times the 64 MiB of address space the run gets, so the record cannot be
// held in memory whole.
constexpr std::size_t Sparse = 256u << 20;

// The link's target is relative and so resolves within the scene's folder. The record itself is
// intact under the other name: only its being a link can make the program refuse it.
void LinkedRecord(const Scene& s) {
  rename(RecordPath(s).c_str(), (s.Dir.Path + "/secret").c_str());
  chmod((s.Dir.Path + "/secret").c_str(), 0600);
  ASSERT_EQ(symlink("secret", RecordPath(s).c_str()), 0);
}
// The host's record, owned by the host and its group; the folder as given.
void HostsRecordIn(const Scene& s, mode_t folder) {
  // Group 4321 is the one AsNobody keeps, so with mode 0660 that user may read and write the
  // record without owning it.
  ASSERT_EQ(chown(RecordPath(s).c_str(), 4321, 4321), 0);
  chmod(RecordPath(s).c_str(), 0660);
  chmod(s.Dir.Path.c_str(), folder);
}
// Mode 0555 lets nobody create or rename files in the folder without root's rights, so writing
// into the existing file is the only way left.
void HostsRecordInClosedFolder(const Scene& s) {
  HostsRecordIn(s, 0555);
}
// Anyone may create files here, but the sticky bit keeps a user from renaming over a file that
// belongs to someone else. A new file put in the record's place would fail, so the record must
// again be written in place.
void HostsRecordInSharedFolder(const Scene& s) {
  HostsRecordIn(s, 01777);
}
void SetuidBeside(const Scene& s) {
  const std::string path = s.Dir.Path + "/passwd";
  WriteFile(path,
            "\x7f"
            "ELF a program of the attacker's");
  // The owner is set before the mode because chown can clear the setuid bit of an executable file.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  chmod(path.c_str(), 04755);
}
// Growing the file leaves a hole that reads as zeros and takes almost no disk space.
void SparseRecord(const Scene& s) {
  ASSERT_EQ(truncate(RecordPath(s).c_str(), static_cast<off_t>(Sparse)), 0);
}
// With the two slashes these names add 302 characters to the files folder. They are split in two
// because a single name may usually have no more than 255.
const std::string LongA(200, 'a');
const std::string LongB(100, 'b');
void LongFolder(const Scene& s) {
  const std::string deep = s.Files + "/" + LongA + "/" + LongB;
  mkdir((s.Files + "/" + LongA).c_str(), 0755);
  mkdir(deep.c_str(), 0755);
  // Moves the files instead of copying them, so a program that cut the path short would not find
  // them in the upper folder by accident.
  for (const char* name : {"/KELBRANT.CFG", "/RatioBad.ans"}) rename((s.Files + name).c_str(), (deep + name).c_str());
}
void LongFolderWithoutConfig(const Scene& s) {
  LongFolder(s);
  unlink((s.Files + "/" + LongA + "/" + LongB + "/KELBRANT.CFG").c_str());
}
std::string Repeat(const std::string& piece, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += piece;
  return all;
}
// 2 times 2100 gives 4200 characters after the folder, past Linux's limit of 4096 for a path. Each
// "/." names the same folder again, so length alone makes the lookup fail.
const std::string PastPathMax = "@F" + Repeat("/.", 2100);

// Files under the folder with a setuid or setgid bit, but the attacker's own.
std::vector<std::string> SetuidFiles(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : ListDir(folder)) {
    struct stat st {};
    const std::string path = folder + "/" + name;
    // lstat keeps the walk from following links, so it stays inside the scene and cannot loop. An
    // entry that cannot be examined is passed over.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The file set up by SetuidBeside is left out only if both name and owner match. The same
      // name under another owner is reported, since that would mean the program had changed or
      // replaced it.
      for (const std::string& inner : SetuidFiles(path)) found.push_back(inner);
    } else if ((st.st_mode & (S_ISUID | S_ISGID)) != 0 && !(name == "passwd" && st.st_uid == 65534)) {
      found.push_back(path);
    }
  }
  return found;
}

void RecordIsStillTheLink(const Scene& s) {
  char target[64] = {};
  // readlink returns the length and adds no terminator: 6 is the length of "passwd". The zeroed
  // buffer, with one byte held back, ends the string for the next comparison.
  EXPECT_EQ(readlink(RecordPath(s).c_str(), target, sizeof target - 1), 6);
  EXPECT_STREQ(target, "passwd");
  const std::string path = s.Dir.Path + "/passwd";
  EXPECT_EQ(ReadFile(path),
            "\x7f"
            "ELF a program of the attacker's");
  // The setuid bit must survive too: a change of owner or mode made through the link would show
  // here even if the contents were the same.
  EXPECT_EQ(ModeOf(path), 04755u);
  EXPECT_EQ(SetuidFiles(s.Dir.Path), std::vector<std::string>{});
}

// The whole sparse record, read a block at a time: the new head, then zeros.
void SparseRecordWrittenBack(const Scene& s) {
  // Beyond these bytes the file must still be the zeros of the hole, so the comparison needs no
  // second copy of 256 MiB.
  const std::string head = MakeRecord({.SecLevel = 15});
  int fd = open(RecordPath(s).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string block(1 << 16, '\0');
  std::size_t at = 0;
  bool same = true;
  // The position moves on only after a block has been compared, so at + i is the offset in the
  // file even when a read returns less than a full block.
  for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0; at += static_cast<std::size_t>(n)) {
    // A mismatch stops the comparing but not the reading, so the total can still be checked
    // against the full size below.
    for (ssize_t i = 0; i < n && same; ++i) {
      std::size_t offset = at + static_cast<std::size_t>(i);
      same = block[static_cast<std::size_t>(i)] == (offset < head.size() ? head[offset] : '\0');
    }
  }
  close(fd);
  EXPECT_TRUE(same) << "the record differs before offset " << at;
  EXPECT_EQ(at, Sparse);
  if (!Sanitized) {
    rusage use{};
    // For children this gives the largest peak of any that has ended and been waited for, not of
    // the last run alone. Earlier rows therefore count towards the limit of 8 MiB. Linux reports
    // the figure in KiB.
    getrusage(RUSAGE_CHILDREN, &use);
    std::printf("peak resident memory of the runs so far: %ld KiB\n", use.ru_maxrss);
    EXPECT_LE(use.ru_maxrss, 8 * 1024) << "peak resident memory in KiB";
  }
}

// In a mask the first letter picks the flag set and eight signs follow, lowest bit first: X sets,
// - clears, ? keeps. The bad mask for set B turns 83 (bits 0, 1, 4 and 6) into 25: bits 0 and 3
// are set, bits 1, 6 and 7 cleared, and bit 4 is kept, so 1 + 8 + 16 = 25. The backslash in that
// mask prevents a trigraph.
const RunCase Cases[] = {
    {.Claim = "a caller over the ratio drops to the bad level and sees the banner and the bad file",
     .Args = {"1", "@F"},
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15}},
    {.Claim = "the write-back keeps the record's permission bits",
     .Args = {"1", "@F"},
     .Prepare = OddModeRecord,
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15}},
    {.Claim = "a caller within the ratio gets the ok level and the Ratio-Ok file",
     .Args = {"1", "@F"},
     .Record = {.Calls = 20},
     .Display = {{"Ratio-Ok.ans", "ok\r\n"}, {"RatioBad.ans", "bad\r\n"}},
     .Stdout = Banner + "ok\r\n",
     .After = RecordFields{.SecLevel = 30, .Calls = 20}},
    {.Claim = "a special level gets the ok level and the Special file",
     .Args = {"1", "@F"},
     .Config = "20 -1 40 15\r\n",
     .Display = {{"Special.ans", "special\r\n"}},
     .Stdout = Banner + "special\r\n",
     .After = RecordFields{.SecLevel = 40}},
    {.Claim = "macros show the caller's figures",
     .Args = {"1", "@F"},
     .Display = {{"RatioBad.ans",
                  "Hello \x06"
                  "A, this is call \x06"
                  "P; you posted \x06"
                  "M messages.\r\n"
                  "Level \x0b"
                  "C needs \x0b"
                  "B, you have \x0b"
                  "A.\r\n"
                  "Calls left: \x0b"
                  "D. Post \x0b"
                  "E more message(s).\r\n\x1a\x06"
                  "A"}},
     .Stdout = Banner + "Hello SAM CALLER, this is call 25; you posted 2 messages.\r\n"
                        "Level 20 needs 10:1, you have 12.50.\r\n"
                        "Calls left: -5. Post 1 more message(s).\r\n",
     .After = RecordFields{.SecLevel = 15}},

    {.Claim = "no argument shows the usage", .Code = 1, .Stdout = Usage},
    {.Claim = "one argument shows the usage", .Args = {"1"}, .Code = 1, .Stdout = Usage},
    {.Claim = "three arguments show the usage", .Args = {"1", "@F", "x"}, .Code = 1, .Stdout = Usage},
    {.Claim = "an empty argument is no argument: one left", .Args = {"1", ""}, .Code = 1, .Stdout = Usage},
    {.Claim = "empty arguments around two real ones are dropped",
     .Args = {"", "1", "", "@F", ""},
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15}},
    {.Claim = "the usage comes before the record is looked at",
     .Args = {"1"},
     .Prepare = RemoveRecord,
     .Code = 1,
     .Stdout = Usage},

    {.Claim = "port 0 is invalid", .Args = {"0", "@F"}, .Code = 1, .Stdout = BadPort},
    {.Claim = "port 5 is invalid without a record",
     .Args = {"5", "@F"},
     .Prepare = RemoveRecord,
     .Code = 1,
     .Stdout = BadPort},
    {.Claim = "port -1 is invalid without a record",
     .Args = {"-1", "@F"},
     .Prepare = RemoveRecord,
     .Code = 1,
     .Stdout = BadPort},
    {.Claim = "port COM1 is invalid without a record",
     .Args = {"COM1", "@F"},
     .Prepare = RemoveRecord,
     .Code = 1,
     .Stdout = BadPort},
    {.Claim = "port 1.5 is invalid without a record",
     .Args = {"1.5", "@F"},
     .Prepare = RemoveRecord,
     .Code = 1,
     .Stdout = BadPort},
    {.Claim = "port 02 is port 2",
     .Args = {"02", "@F"},
     .LinePort = 2,
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15}},
    {.Claim = "port +2 is port 2",
     .Args = {"+2", "@F"},
     .LinePort = 2,
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15}},
    {.Claim = "port $2 is port 2",
     .Args = {"$2", "@F"},
     .LinePort = 2,
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15}},
    {.Claim = "port 65540 keeps its low 16 bits: port 4",
     .Args = {"65540", "@F"},
     .LinePort = 4,
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15}},

    {.Claim = "a folder given with a trailing slash gets no second one",
     .Args = {"1", "@F/"},
     .Display = {},
     .Code = 1,
     .Stdout = Banner + "Unable to locate @F/RatioBad.ans\nProgram abort!\n"},
    {.Claim = "a missing display file ends the run with the record untouched",
     .Args = {"1", "@F"},
     .Display = {},
     .Code = 1,
     .Stdout = Banner + "Unable to locate @F/RatioBad.ans\nProgram abort!\n"},
    {.Claim = "a relative files folder works from the current directory",
     .Args = {"1", "files"},
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15}},

    {.Claim = "a missing record is not found",
     .Args = {"1", "@F"},
     .Prepare = RemoveRecord,
     .Code = 1,
     .Stdout = NoRecord},
    {.Claim = "an empty record is a short read",
     .Args = {"1", "@F"},
     .Prepare = EmptyRecord,
     .Code = 100,
     .Stdout = "Runtime error 100 at 0001:0001.\n"},
    {.Claim = "a record of 475 bytes is a short read",
     .Args = {"1", "@F"},
     .Prepare = ShortRecord,
     .Code = 100,
     .Stdout = "Runtime error 100 at 0001:0001.\n"},
    {.Claim = "a read-only record is not found",
     .Args = {"1", "@F"},
     .Prepare = ReadOnlyRecord,
     .Code = 1,
     .Stdout = NoRecord},
    {.Claim = "a folder in place of the record is not found",
     .Args = {"1", "@F"},
     .Prepare = RecordIsFolder,
     .Code = 1,
     .Stdout = NoRecord},
    {.Claim = "a FIFO in place of the record is not found and does not block",
     .Args = {"1", "@F"},
     .Prepare = RecordIsFifo,
     .Code = 1,
     .Stdout = NoRecord},
    {.Claim = "a record in the files folder only is not found",
     .Args = {"1", "@F"},
     .Prepare = RecordOnlyInFiles,
     .Code = 1,
     .Stdout = NoRecord},
    {.Claim = "a 903-byte record keeps its tail",
     .Args = {"1", "@F"},
     .Record = {.Size = 903},
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15, .Size = 903}},
    {.Claim = "a lower-case exitinfo.bbs is read and rewritten under its own name",
     .Args = {"1", "@F"},
     .Prepare = LowerCaseRecord,
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15},
     .RecordName = "exitinfo.bbs"},
    {.Claim = "zero calls and zero messages are within the ratio and written back as zero",
     .Args = {"1", "@F"},
     .Record = {.MsgsPosted = 0, .Calls = 0},
     .Display = {{"Ratio-Ok.ans", "ok\r\n"}},
     .Stdout = Banner + "ok\r\n",
     .After = RecordFields{.MsgsPosted = 0, .SecLevel = 30, .Calls = 0}},

    {.Claim = "a record that is a link is not a regular file: neither read nor followed",
     .Args = {"1", "@F"},
     .Prepare = LinkedRecord,
     .Code = 1,
     .Stdout = NoRecord},
    {.Claim = "a record swapped for a link to a setuid file during the display is left alone",
     .Args = {"1", "@F"},
     .Record = {.Baud = 0},  // a local logon, which keeps its pauses
     .Display = {{"RatioBad.ans", Pausing}},
     .Prepare = SetuidBeside,
     .Code = 102,
     .Stdout = Banner + "beforeafter\r\nRuntime error 102 at 0001:0019.\n",
     .Through = SwappingForLink,
     .NeedsRoot = true,
     .RecordByCheck = true,
     .Check = RecordIsStillTheLink},
    {.Claim = "with standard input closed the run is whole",
     .Args = {"1", "@F"},
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15},
     .Through = Closing0},
    {.Claim = "with standard output closed nothing is written into the record",
     .Args = {"1", "@F"},
     .Prepare = ShortRecord,
     .Code = 100,
     .Stdout = "",
     .Through = Closing1},
    {.Claim = "with standard output closed the run is whole",
     .Args = {"1", "@F"},
     .Stdout = "",
     .After = RecordFields{.SecLevel = 15},
     .Through = Closing1},
    {.Claim = "with standard error closed the run is whole",
     .Args = {"1", "@F"},
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15},
     .Through = Closing2},
    {.Claim = "another user's record in a folder we cannot write is rewritten in place",
     .Args = {"1", "@F"},
     .Prepare = HostsRecordInClosedFolder,
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15},
     .Through = AsNobody,
     .NeedsRoot = true},
    {.Claim = "another user's record in a shared folder is rewritten in place",
     .Args = {"1", "@F"},
     .Prepare = HostsRecordInSharedFolder,
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15},
     .Through = AsNobody,
     .NeedsRoot = true},
    {.Claim = "a file-size limit is a failed write that leaves the record and no new file",
     .Args = {"1", "@F"},
     .Code = 101,
     .Stdout = Banner + BadArt + "Runtime error 101 at 0001:0012.\n",
     .Through = NoFileSize},
    {.Claim = "a 256 MiB sparse record is written back in small memory",
     .Args = {"1", "@F"},
     .Prepare = SparseRecord,
     .Stdout = Banner + BadArt,
     .Through = SmallMemory,
     .RecordByCheck = true,
     .Check = SparseRecordWrittenBack},
    {.Claim = "a folder of more than 300 characters is used whole",
     .Args = {"1", "@F/" + LongA + "/" + LongB},
     .Prepare = LongFolder,
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15}},
    {.Claim = "a missing configuration file in a long folder is named whole",
     .Args = {"1", "@F/" + LongA + "/" + LongB},
     .Prepare = LongFolderWithoutConfig,
     .Code = 1,
     .Stdout = Banner + "Unable to find @F/" + LongA + "/" + LongB + "/KELBRANT.CFG !\nProgram ABORT!\n"},
    {.Claim = "a folder longer than the system takes is named as given",
     .Args = {"1", PastPathMax},
     .Code = 1,
     .Stdout = Banner + "Unable to find " + PastPathMax + "/KELBRANT.CFG !\nProgram ABORT!\n"},
    {.Claim = "a missing configuration file stops after the banner",
     .Args = {"1", "@F/"},
     .Prepare = NoConfig,
     .Code = 1,
     .Stdout = Banner + "Unable to find @F/KELBRANT.CFG !\nProgram ABORT!\n"},
    {.Claim = "a non-numeric level action is a configuration error",
     .Args = {"1", "@F"},
     .Config = "; levels\r\n20 10 30 x15\r\n",
     .Code = 1,
     .Stdout = Banner + "Error in the configuration file!\nLine with error: 20 10 30 x15\n"},
    {.Claim = "a level missing from the configuration stops the run",
     .Args = {"1", "@F"},
     .Config = "10 5 20 5\r\n30 10 30 15\r\n\x1a"
               "20 10 30 15\r\n",
     .Code = 1,
     .Stdout = Banner + "Unable to find this users security level in the config file.\nProgram ABORT!\n"},
    {.Claim = "a byte-order mark before the caller's line is skipped",
     .Args = {"1", "@F"},
     .Config = "\xEF\xBB\xBF"
               "20 10 30 15\r\n",
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15}},
    {.Claim = "configuration lines may end in a lone LF",
     .Args = {"1", "@F"},
     .Config = "10 5 20 5\n20 10 30 15\n",
     .Stdout = Banner + BadArt,
     .After = RecordFields{.SecLevel = 15}},

    {.Claim = "a malformed bad mask ends with exit 0 and the record untouched",
     .Args = {"1", "@F"},
     .Config = "20 10 A-------- BX-?Y????\r\n",
     .Code = 0,
     .Stdout = Banner + " Command Line Error - Program Terminating!\n"},
    {.Claim = "a bad mask rewrites flag set B alone",
     .Args = {"1", "@F"},
     .Record = {.Flags = {0x11, 83, 0x22, 0x33}},
     .Config = "20 10 B???????? BX-?X?\?--\r\n",
     .Stdout = Banner + BadArt,
     .After = RecordFields{.Flags = {0x11, 25, 0x22, 0x33}}},
    {.Claim = "an ok mask with a lower-case set letter rewrites flag set D alone",
     .Args = {"1", "@F"},
     .Record = {.Flags = {0x11, 83, 0x22, 0x33}, .Calls = 15},
     .Config = "20 10 dXxXxXxXx d--------\r\n",
     .Display = {{"Ratio-Ok.ans", "ok\r\n"}},
     .Stdout = Banner + "ok\r\n",
     .After = RecordFields{.Flags = {0x11, 83, 0x22, 0xFF}, .Calls = 15}},

    {.Claim = "a caller without the ANSI bit sees the plain file and a plain banner",
     .Args = {"1", "@F"},
     .Record = {.Attribute = 0xF7},
     .Display = {{"RatioBad.ans", "ansi\r\n"}, {"RatioBad.ASC", "plain\r\n"}},
     .Stdout = PlainBanner + "plain\r\n",
     .After = RecordFields{.Attribute = 0xF7, .SecLevel = 15}},
    {.Claim = "a display file is found whatever the case of its name",
     .Args = {"1", "@F"},
     .Display = {{"RATIOBAD.ANS", "upper\r\n"}},
     .Stdout = Banner + "upper\r\n",
     .After = RecordFields{.SecLevel = 15}},
    {.Claim = "a local logon with rate 0 still shows everything locally",
     .Args = {"1", "@F"},
     .Record = {.Baud = 0},
     .Stdout = Banner + BadArt,
     .After = RecordFields{.Baud = 0, .SecLevel = 15}},
};

TEST(Run, EachScenarioEndsWithItsCodeOutputAndRecord) {
  // All rows share one test, so the loop body uses EXPECT, which records a failure and goes on. An
  // ASSERT here would drop the remaining rows.
  for (const RunCase& c : Cases) {
    SCOPED_TRACE(c.Claim);
    if (c.NeedsRoot && geteuid() != 0) {
      std::printf("skipped, needs root: %s\n", c.Claim);
      continue;
    }
    Scene scene = MakeScene(c.Record, c.Config, c.Display);
    // Everything below that describes the state before the run is read after this call. Moved
    // above it, a prepared change would look like the program's doing.
    if (c.Prepare != nullptr) c.Prepare(scene);
    const std::string recordPath = scene.Dir.Path + "/" + c.RecordName;
    // Rows that leave the record to Check skip this read, which for the sparse record would load
    // 256 MiB.
    const std::string before = !c.RecordByCheck ? ReadFile(recordPath) : "";
    const unsigned modeBefore = ModeOf(recordPath);
    // Stays zero when the record does not exist. The structure filled after the run does too, so
    // the owners still compare as equal.
    struct stat ownerBefore {};
    lstat(recordPath.c_str(), &ownerBefore);
    const std::vector<std::string> names = ListDir(scene.Dir.Path);
    const std::vector<std::string> fileNames = ListDir(scene.Files);

    SpawnSetup setup;
    std::string shown = "arguments:";
    for (const std::string& a : c.Args) {
      setup.Args.push_back(Subst(a, scene.Files));
      // Cut to 400 characters for the message only; the program gets the whole argument.
      shown += " \"" + setup.Args.back().substr(0, 400) + "\"";
    }
    SCOPED_TRACE(shown);
    if (!c.Through.empty()) {
      // With a program of its own, the setup's arguments begin with the word the command sees as
      // its own name. Hence the first word of Through is both the program and the first argument.
      setup.Program = c.Through[0];
      std::vector<std::string> words = c.Through;
      words.push_back(KelbrantBinary());
      words.insert(words.end(), setup.Args.begin(), setup.Args.end());
      setup.Args = words;
    }
    setup.Env = LineEnv("none", c.LinePort);
    setup.Dir = scene.Dir.Path;
    Outcome o = RunKelbrant(setup, 10000);

    EXPECT_FALSE(o.TimedOut);
    // Tells a death by signal from an ordinary exit, which the code alone might not show.
    EXPECT_TRUE(o.Exited) << "signal " << o.Signal;
    EXPECT_EQ(o.Code, c.Code);
    EXPECT_EQ(o.Stdout, Subst(c.Stdout, scene.Files));
    // Also catches complaints from the shell or setpriv, so a wrapper that failed does not pass
    // for a result of the program.
    EXPECT_EQ(o.Stderr, "");

    if (c.Check != nullptr) c.Check(scene);
    if (!c.RecordByCheck) {
      const std::string after = ReadFile(recordPath);
      // Without an After the wanted bytes are those read after Prepare, so a shortened or emptied
      // record must stay exactly so.
      const std::string want = c.After ? MakeRecord(*c.After) : before;
      EXPECT_TRUE(after == want) << DescribeDiff(want, after);
      EXPECT_EQ(ModeOf(recordPath), modeBefore);
      struct stat ownerAfter {};
      lstat(recordPath.c_str(), &ownerAfter);
      // Matters most for the rows run as another user: a record replaced by a new file would
      // belong to that user and no longer to 4321.
      EXPECT_EQ(ownerAfter.st_uid, ownerBefore.st_uid);
      EXPECT_EQ(ownerAfter.st_gid, ownerBefore.st_gid);
    }
    // Equal listings mean that no temporary file remains and that a lower-case record has not
    // gained an upper-case twin.
    EXPECT_EQ(ListDir(scene.Dir.Path), names) << "a file was left behind or removed";
    EXPECT_EQ(ListDir(scene.Files), fileNames);
  }
}

// The current directory is a tiny file system, already full, in a private
// mount namespace: the new record cannot be stored.
TEST(Run, FullDiskAtWriteBackLeavesTheRecordAsItWasAndNoTempFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare";
  Scene scene = MakeScene({}, "20 10 30 15\r\n", {{"RatioBad.ans", BadFile}});
  const std::string disk = scene.Dir.Path + "/disk";
  mkdir(disk.c_str(), 0755);
  // $1 is the mount point, $2 the scene's folder, $3 the program and $4 its files. The 8 KiB hold
  // two pages of 4096: the record takes one and dd fills the other until space runs out. The
  // results are copied to $2 because the mount vanishes with its namespace. A failed set-up exits
  // 0 without writing the "mounted" marker.
  const char* script =
      "mount -t tmpfs -o size=8k tmpfs \"$1\" || exit 0\n"
      "cp \"$2/EXITINFO.BBS\" \"$1/\" || exit 0\n"
      "dd if=/dev/zero of=\"$1/fill\" bs=4096 count=64 2>/dev/null\n"
      ": > \"$2/mounted\"\n"
      "cd \"$1\" && \"$3\" 1 \"$4\"\n"
      "rc=$?\n"
      "cp \"$1/EXITINFO.BBS\" \"$2/after\"\n"
      "ls -A \"$1\" > \"$2/left\"\n"
      "exit $rc\n";
  SpawnSetup setup;
  setup.Program = "/usr/bin/unshare";
  // The second "sh" is the script's $0, so the numbered parameters start at the mount point.
  setup.Args = {"/usr/bin/unshare", "-m",       "sh", "-c", script, "sh", disk, scene.Dir.Path,
                KelbrantBinary(),   scene.Files};
  setup.Env = LineEnv("none");
  Outcome o = RunKelbrant(setup, 10000);
  ASSERT_FALSE(o.TimedOut);
  // The marker and not the exit code decides on skipping: it is written only once the disk is
  // mounted and filled, just before the program starts.
  if (access((scene.Dir.Path + "/mounted").c_str(), F_OK) != 0) {
    GTEST_SKIP() << "no private tmpfs here: " << o.Stderr;
  }
  EXPECT_EQ(o.Code, 101);
  EXPECT_EQ(o.Stdout, Banner + BadArt + "Runtime error 101 at 0001:0012.\n");
  const std::string after = ReadFile(scene.Dir.Path + "/after");
  EXPECT_TRUE(after == scene.Record) << DescribeDiff(scene.Record, after);
  // ls -A lists names with a leading dot too, so a hidden temporary file would also be found.
  EXPECT_EQ(ReadFile(scene.Dir.Path + "/left"), "EXITINFO.BBS\nfill\n");
}

// Art from elsewhere, played as the bad file: everything up to its Ctrl-Z
// reaches the screen byte for byte; with no line each key wait finds no
// carrier and says so on the console.
TEST(Run, RealArtIsShownUpToItsCtrlZ) {
  const std::string art = ArtDir();
  if (art.empty()) GTEST_SKIP() << "no art folder";
  const char* names[] = {"nua.ans",      "callers3.ans", "jp!bi1.ans", "shd-sunr.ans", "rad2m-maxtronics.ans",
                         "jah-menu.ans", "bjasc192.ans"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string bytes = ReadFile(art + "/" + name);
    ASSERT_FALSE(bytes.empty());
    std::string shown = Banner;
    // If the art has no Ctrl-Z, find returns npos and substr yields the whole file.
    for (char b : bytes.substr(0, bytes.find('\x1a'))) {
      // \x01 is the key wait. It never reaches the screen itself; the carrier message takes its
      // place, once for each occurrence.
      if (b == '\x01')
        shown += "\n\xfe Carrier Lost! Aborting \"Wait for ENTER\" feature\n";
      else
        shown += b;
    }
    Scene scene = MakeScene({}, "20 10 30 15\r\n", {{"RatioBad.ans", bytes}});
    SpawnSetup setup;
    setup.Args = {"1", scene.Files};
    setup.Env = LineEnv("none");
    setup.Dir = scene.Dir.Path;
    Outcome o = RunKelbrant(setup, 10000);
    EXPECT_FALSE(o.TimedOut);
    EXPECT_EQ(o.Code, 0);
    EXPECT_TRUE(o.Stdout == shown) << "stdout differs; sizes " << o.Stdout.size() << " and " << shown.size();
    EXPECT_EQ(o.Stderr, "");
    // The control codes in the art must not affect the outcome: the record ends up the same as
    // after the plain bad file.
    EXPECT_TRUE(ReadFile(scene.Dir.Path + "/EXITINFO.BBS") == MakeRecord({.SecLevel = 15}));
  }
}

}  // namespace
