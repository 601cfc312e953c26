// Every file operation of a run fails in turn, with each error that can occur
// there: the run ends as documented, and EXITINFO.BBS is either exactly as
// the host wrote it or exactly the new record, with no temporary file left.

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/wait.h>

#include "platform/Files.h"
#include "tests/faults/FaultRun.h"

namespace {

enum class Left : std::uint8_t { Old, New };

struct Case {
    SeamOp Op;
    unsigned Nth;  // counting over the whole run
    FaultKind Kind;
    int Error;
    int Exit;
    const char* Console;  // {dir} stands for the program's folder
    Left Record;
    bool InPlace = false;  // the folder takes no new file: the record is rewritten where it is
};

constexpr FaultKind Fail = FaultKind::Error;
constexpr FaultKind Half = FaultKind::Partial;
constexpr FaultKind None = FaultKind::Nothing;
constexpr bool InPlace = true;

const char* const NoExitInfo = "EXITINFO.BBS not found in the current directory.\n";
const char* const NoConfig = "Unable to find {dir}/KELBRANT.CFG !\nProgram ABORT!\n";
const char* const NoDisplay = "Unable to locate {dir}/RatioBad.ans\nProgram abort!\n";
const char* const NotTheFileRead = "Runtime error 102 at 0001:0019.\n";

// A fault-free run makes these calls, in this order (see the test below):
// open, read, close of EXITINFO.BBS; open, read x2, close of KELBRANT.CFG;
// open, read x2, close of RatioBad.ans; then the write-back: open of the
// record again, mkstemp, fchown, fchmod, write of the record, read and write
// of what follows it, read of its end, fsync, close, lstat of the name,
// rename, open, fsync and close of the folder, close of the old record.
const Case Cases[] = {
    // EXITINFO.BBS
    {SeamOp::Open, 1, Fail, ENOENT, 1, NoExitInfo, Left::Old},
    {SeamOp::Open, 1, Fail, EACCES, 1, NoExitInfo, Left::Old},
    {SeamOp::Open, 1, Fail, EIO, 1, NoExitInfo, Left::Old},
    {SeamOp::Open, 1, Fail, EROFS, 1, NoExitInfo, Left::Old},
    {SeamOp::Open, 1, Fail, ELOOP, 1, NoExitInfo, Left::Old},
    {SeamOp::Read, 1, Fail, EIO, 162, "Runtime error 162 at 0001:0001.\n", Left::Old},
    {SeamOp::Read, 1, Fail, EINTR, 0, "", Left::New},
    {SeamOp::Read, 1, Half, 0, 0, "", Left::New},
    {SeamOp::Read, 1, None, 0, 100, "Runtime error 100 at 0001:0001.\n", Left::Old},
    {SeamOp::Close, 1, Fail, EIO, 162, "Runtime error 162 at 0001:0003.\n", Left::Old},
    {SeamOp::Close, 1, Fail, EINTR, 0, "", Left::New},
    // KELBRANT.CFG
    {SeamOp::Open, 2, Fail, ENOENT, 1, NoConfig, Left::Old},
    {SeamOp::Open, 2, Fail, EACCES, 1, NoConfig, Left::Old},
    {SeamOp::Open, 2, Fail, EIO, 1, NoConfig, Left::Old},
    {SeamOp::Read, 2, Fail, EIO, 162, "Runtime error 162 at 0002:0001.\n", Left::Old},
    {SeamOp::Read, 2, Fail, EINTR, 0, "", Left::New},
    {SeamOp::Read, 2, Half, 0, 0, "", Left::New},
    {SeamOp::Read, 3, Fail, EIO, 162, "Runtime error 162 at 0002:0001.\n", Left::Old},
    {SeamOp::Close, 2, Fail, EIO, 162, "Runtime error 162 at 0002:0002.\n", Left::Old},
    // RatioBad.ans
    {SeamOp::Open, 3, Fail, ENOENT, 1, NoDisplay, Left::Old},
    {SeamOp::Open, 3, Fail, EACCES, 1, NoDisplay, Left::Old},
    {SeamOp::Open, 3, Fail, EIO, 1, NoDisplay, Left::Old},
    {SeamOp::Read, 4, Fail, EIO, 162, "Runtime error 162 at 0003:0001.\n", Left::Old},
    {SeamOp::Read, 4, Half, 0, 0, "", Left::New},
    {SeamOp::Read, 5, Fail, EIO, 162, "Runtime error 162 at 0003:0001.\n", Left::Old},
    {SeamOp::Read, 5, Half, 0, 0, "", Left::New},
    {SeamOp::Close, 3, Fail, EIO, 162, "Runtime error 162 at 0003:0002.\n", Left::Old},
    // The write-back: the name is still the record read...
    {SeamOp::Open, 4, Fail, ENOENT, 102, NotTheFileRead, Left::Old},
    {SeamOp::Open, 4, Fail, ELOOP, 102, NotTheFileRead, Left::Old},
    {SeamOp::Open, 4, Fail, EIO, 162, "Runtime error 162 at 0001:0019.\n", Left::Old},
    // ...the new file, made like the old one...
    {SeamOp::Mkstemp, 1, Fail, EACCES, 0, "", Left::New},  // rewritten in place
    {SeamOp::Mkstemp, 1, Fail, EPERM, 0, "", Left::New},   // rewritten in place
    {SeamOp::Mkstemp, 1, Fail, ENOSPC, 101, "Runtime error 101 at 0001:0011.\n", Left::Old},
    {SeamOp::Mkstemp, 1, Fail, EDQUOT, 101, "Runtime error 101 at 0001:0011.\n", Left::Old},
    {SeamOp::Mkstemp, 1, Fail, EROFS, 150, "Runtime error 150 at 0001:0011.\n", Left::Old},
    {SeamOp::Mkstemp, 1, Fail, EIO, 162, "Runtime error 162 at 0001:0011.\n", Left::Old},
    {SeamOp::Fchown, 1, Fail, EPERM, 0, "", Left::New},  // rewritten in place
    {SeamOp::Fchown, 1, Fail, EIO, 162, "Runtime error 162 at 0001:0017.\n", Left::Old},
    {SeamOp::Fchmod, 1, Fail, EPERM, 1, "Runtime error 001 at 0001:0017.\n", Left::Old},
    {SeamOp::Fchmod, 1, Fail, EROFS, 150, "Runtime error 150 at 0001:0017.\n", Left::Old},
    {SeamOp::Fchmod, 1, Fail, EIO, 162, "Runtime error 162 at 0001:0017.\n", Left::Old},
    // ...its content...
    {SeamOp::Write, 1, Fail, ENOSPC, 101, "Runtime error 101 at 0001:0012.\n", Left::Old},
    {SeamOp::Write, 1, Fail, EDQUOT, 101, "Runtime error 101 at 0001:0012.\n", Left::Old},
    {SeamOp::Write, 1, Fail, EFBIG, 101, "Runtime error 101 at 0001:0012.\n", Left::Old},
    {SeamOp::Write, 1, Fail, EIO, 162, "Runtime error 162 at 0001:0012.\n", Left::Old},
    {SeamOp::Write, 1, Fail, EROFS, 150, "Runtime error 150 at 0001:0012.\n", Left::Old},
    {SeamOp::Write, 1, Fail, EINTR, 0, "", Left::New},
    {SeamOp::Write, 1, None, 0, 101, "Runtime error 101 at 0001:0012.\n", Left::Old},
    {SeamOp::Write, 1, Half, 0, 0, "", Left::New},
    {SeamOp::Write, 2, Fail, ENOSPC, 101, "Runtime error 101 at 0001:0012.\n", Left::Old},  // after a short write
    {SeamOp::Read, 6, Fail, EIO, 162, "Runtime error 162 at 0001:0002.\n", Left::Old},      // what follows the record
    {SeamOp::Read, 6, Fail, EINTR, 0, "", Left::New},
    {SeamOp::Read, 6, Half, 0, 0, "", Left::New},
    {SeamOp::Read, 7, Fail, EIO, 162, "Runtime error 162 at 0001:0002.\n", Left::Old},
    // ...on disk...
    {SeamOp::Fsync, 1, Fail, EIO, 162, "Runtime error 162 at 0001:0013.\n", Left::Old},
    {SeamOp::Fsync, 1, Fail, ENOSPC, 101, "Runtime error 101 at 0001:0013.\n", Left::Old},
    {SeamOp::Fsync, 1, Fail, EDQUOT, 101, "Runtime error 101 at 0001:0013.\n", Left::Old},
    {SeamOp::Close, 4, Fail, EIO, 162, "Runtime error 162 at 0001:0016.\n", Left::Old},
    {SeamOp::Close, 4, Fail, ENOSPC, 101, "Runtime error 101 at 0001:0016.\n", Left::Old},
    {SeamOp::Close, 4, Fail, EINTR, 0, "", Left::New},
    // ...in the place of the old one, if the name is still that file...
    {SeamOp::Lstat, 1, Fail, ENOENT, 102, NotTheFileRead, Left::Old},
    {SeamOp::Lstat, 1, Fail, EIO, 162, "Runtime error 162 at 0001:0019.\n", Left::Old},
    {SeamOp::Rename, 1, Fail, EACCES, 13, "Runtime error 013 at 0001:0014.\n", Left::Old},
    {SeamOp::Rename, 1, Fail, EBUSY, 16, "Runtime error 016 at 0001:0014.\n", Left::Old},
    {SeamOp::Rename, 1, Fail, ENOSPC, 101, "Runtime error 101 at 0001:0014.\n", Left::Old},
    {SeamOp::Rename, 1, Fail, EROFS, 150, "Runtime error 150 at 0001:0014.\n", Left::Old},
    {SeamOp::Rename, 1, Fail, EIO, 162, "Runtime error 162 at 0001:0014.\n", Left::Old},
    // ...and the folder on disk: the new record is in place by then.
    {SeamOp::Open, 5, Fail, EIO, 162, "Runtime error 162 at 0001:0015.\n", Left::New},
    {SeamOp::Fsync, 2, Fail, EIO, 162, "Runtime error 162 at 0001:0015.\n", Left::New},
    {SeamOp::Fsync, 2, Fail, EINVAL, 0, "", Left::New},
    {SeamOp::Close, 6, Fail, EIO, 0, "", Left::New},  // the old record, only read
    // In place: write, flush, close; no truncation, since the length stays.
    {SeamOp::Write, 1, Fail, ENOSPC, 101, "Runtime error 101 at 0001:0012.\n", Left::Old, InPlace},
    {SeamOp::Write, 1, None, 0, 101, "Runtime error 101 at 0001:0012.\n", Left::Old, InPlace},
    {SeamOp::Write, 1, Half, 0, 0, "", Left::New, InPlace},
    {SeamOp::Fsync, 1, Fail, EIO, 162, "Runtime error 162 at 0001:0013.\n", Left::New, InPlace},
    {SeamOp::Close, 4, Fail, EIO, 162, "Runtime error 162 at 0001:0016.\n", Left::New, InPlace},
    {SeamOp::Lstat, 1, Fail, ENOENT, 102, NotTheFileRead, Left::Old, InPlace},
};

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

const char* KindName(FaultKind kind)
{
    switch (kind) {
    case FaultKind::Error:
        return "fails";
    case FaultKind::Partial:
        return "moves half";
    case FaultKind::Nothing:
        return "moves nothing";
    default:
        return "kills";
    }
}

class FileFaults : public FaultRun {
protected:
    // A host's record as the run reads it, written with bytes; the next
    // write-back goes in place when asked, as in a folder that takes no new file.
    FileIdentity ReadAsTheRunDoes(const std::string& path, const std::string& bytes, bool inPlace)
    {
        WriteAll(path, bytes, 0604);
        ClearFaults();
        FileHandle file;
        FileIdentity identity;
        EXPECT_EQ(FileOpenRecord(MakeText(path), file, identity), 0);
        EXPECT_EQ(FileClose(file), 0);
        if (inPlace)
            ArmFault({SeamOp::Mkstemp, 1, FaultKind::Error, EACCES});
        return identity;
    }
};

TEST_F(FileFaults, FaultFreeRunMakesTheCallsThatTheTableCounts)
{
    EXPECT_EXIT(Run({}, 0, true), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Trace(),
              "open\nread\nclose\n"
              "open\nread\nread\nclose\n"
              "open\nread\nread\nclose\n"
              "open\nmkstemp\nfchown\nfchmod\nwrite\nread\nwrite\nread\nfsync\nclose\n"
              "lstat\nrename\nopen\nfsync\nclose\nclose\n");
    EXPECT_EQ(ConsoleText(), "");
    EXPECT_EQ(Record(), NewRecord());
    EXPECT_EQ(RecordMode(), 0640u);
}

TEST_F(FileFaults, EachFailingCallEndsAsDocumentedWithTheRecordOldOrNew)
{
    for (const Case& c : Cases) {
        SCOPED_TRACE(std::string(SeamOpName(c.Op)) + " #" + std::to_string(c.Nth) + " " + KindName(c.Kind) + " " +
                     (c.Error != 0 ? strerrorname_np(c.Error) : "") + (c.InPlace ? " in place" : ""));
        WriteAll(Folder + "/EXITINFO.BBS", OldRecord(), 0640);
        std::vector<SeamFault> faults = {{c.Op, c.Nth, c.Kind, c.Error}};
        // The second write only happens after a short first one.
        if (c.Op == SeamOp::Write && c.Nth == 2)
            faults.push_back({SeamOp::Write, 1, FaultKind::Partial, 0});
        if (c.InPlace)
            faults.push_back({SeamOp::Mkstemp, 1, FaultKind::Error, EACCES});
        EXPECT_EXIT(Run(faults), ::testing::ExitedWithCode(c.Exit), "");
        EXPECT_EQ(ConsoleText(), Replace(c.Console, "{dir}", Folder));
        EXPECT_EQ(Record(), c.Record == Left::Old ? OldRecord() : NewRecord());
        EXPECT_EQ(RecordMode(), 0640u);
        EXPECT_EQ(Entries(Folder), (std::vector<std::string>{"EXITINFO.BBS", "KELBRANT.CFG", "RatioBad.ans"}));
    }
}

// Beyond the table: every call of the run, with every error of the list,
// whether or not it can really occur there.
TEST_F(FileFaults, NoFailureOfAnyCallLeavesAPartRecordOrAStrayFile)
{
    const std::pair<SeamOp, unsigned> calls[] = {
        {SeamOp::Open, 5},   {SeamOp::Read, 7},  {SeamOp::Close, 6}, {SeamOp::Mkstemp, 1}, {SeamOp::Fchown, 1},
        {SeamOp::Fchmod, 1}, {SeamOp::Write, 2}, {SeamOp::Fsync, 2}, {SeamOp::Lstat, 1},   {SeamOp::Rename, 1},
    };
    const SeamFault kinds[] = {
        {SeamOp::Open, 0, Fail, ENOENT}, {SeamOp::Open, 0, Fail, EACCES}, {SeamOp::Open, 0, Fail, EIO},
        {SeamOp::Open, 0, Fail, ENOSPC}, {SeamOp::Open, 0, Fail, EROFS},  {SeamOp::Open, 0, Half, 0},
        {SeamOp::Open, 0, None, 0},
    };
    for (const auto& [op, count] : calls) {
        for (unsigned nth = 1; nth <= count; ++nth) {
            for (SeamFault fault : kinds) {
                fault.Op = op;
                fault.Nth = nth;
                // A regular file never ends early unless someone cuts it
                // meanwhile: the tail is kept as read.
                if (op == SeamOp::Read && nth == 6 && fault.Kind == None)
                    continue;
                SCOPED_TRACE(std::string(SeamOpName(op)) + " #" + std::to_string(nth) + " " + KindName(fault.Kind) +
                             " " + (fault.Error != 0 ? strerrorname_np(fault.Error) : ""));
                WriteAll(Folder + "/EXITINFO.BBS", OldRecord(), 0640);
                pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0)
                    Run({fault});
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status));
                std::string record = Record();
                EXPECT_TRUE(record == OldRecord() || record == NewRecord());
                if (WEXITSTATUS(status) == 0) {
                    EXPECT_EQ(record, NewRecord());
                }
                EXPECT_EQ(Entries(Folder), (std::vector<std::string>{"EXITINFO.BBS", "KELBRANT.CFG", "RatioBad.ans"}));
            }
        }
    }
}

}  // namespace

namespace {

ino_t InodeOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The form that writes the bytes given and nothing of the old file, for a
// record that is rewritten whole: by a new file or in place, longer or
// shorter than the old one.
TEST_F(FileFaults, TheWholeContentFormLeavesExactlyTheBytesGivenOnEitherPath)
{
    struct WholeCase {
        bool InPlace;
        std::size_t Size;
    };
    const WholeCase cases[] = {{false, 40}, {false, 2000}, {true, 40}, {true, 2000}};
    const std::string path = Folder + "/DOOR.SYS";
    for (const WholeCase& c : cases) {
        SCOPED_TRACE(std::string(c.InPlace ? "in place, " : "new file, ") + std::to_string(c.Size) + " bytes");
        const FileIdentity identity = ReadAsTheRunDoes(path, std::string(900, 'o'), c.InPlace);
        ino_t before = InodeOf(path);
        const std::string content(c.Size, 'n');
        ReplaceStep step = ReplaceStep::Create;
        EXPECT_EQ(FileReplaceWhole(MakeText(path), identity, reinterpret_cast<const std::uint8_t*>(content.data()),
                                   content.size(), step),
                  0);
        EXPECT_EQ(ReadAll(path), content);
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0604u);
        EXPECT_EQ(InodeOf(path) == before, c.InPlace);
        unlink(path.c_str());
    }
}

// The pieces form: new text between ranges of the old file, each of which
// lands in its place whether the file is new or rewritten in place, where a
// range that moves towards the end must not overwrite one still to be read.
TEST_F(FileFaults, ThePiecesFormPutsEveryRangeInItsPlaceOnEitherPath)
{
    std::string old(200'000, '\0');
    for (std::size_t i = 0; i < old.size(); ++i)
        old[i] = static_cast<char>(i * 7 % 251);
    struct Piece {
        const char* Text;  // nullptr: a copy
        std::uint64_t From;
        std::uint64_t Length;
    };
    const struct {
        const char* Claim;
        std::vector<Piece> Pieces;
    } cases[] = {
        {"a line grows", {{nullptr, 0, 100}, {"12345", 0, 0}, {nullptr, 103, 199'897}}},
        {"a line shrinks", {{nullptr, 0, 100}, {"1", 0, 0}, {nullptr, 105, 199'895}}},
        {"one grows, a later one shrinks",
         {{nullptr, 0, 50}, {"0123456789", 0, 0}, {nullptr, 52, 149'948}, {"ab", 0, 0}, {nullptr, 150'030, 49'970}}},
        {"one shrinks, a later one grows",
         {{nullptr, 0, 50}, {"x", 0, 0}, {nullptr, 70, 100'000}, {"a longer line", 0, 0}, {nullptr, 100'071, 99'929}}},
        {"the old tail to its end", {{"head", 0, 0}, {nullptr, 4, FileToEnd}}},
    };
    const std::string path = Folder + "/DOOR.SYS";
    for (const auto& c : cases)
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(c.Claim) + (inPlace ? ", in place" : ", new file"));
            const FileIdentity identity = ReadAsTheRunDoes(path, old, inPlace);
            ino_t before = InodeOf(path);
            std::vector<FilePiece> pieces;
            std::string want;
            for (const Piece& p : c.Pieces) {
                FilePiece piece;
                if (p.Text != nullptr) {
                    piece.Data = reinterpret_cast<const std::uint8_t*>(p.Text);
                    piece.Size = std::strlen(p.Text);
                    want += p.Text;
                } else {
                    piece.From = p.From;
                    piece.Length = p.Length;
                    want += old.substr(p.From, p.Length == FileToEnd ? std::string::npos : p.Length);
                }
                pieces.push_back(piece);
            }
            ReplaceStep step = ReplaceStep::Create;
            EXPECT_EQ(FileReplacePieces(MakeText(path), identity, pieces.data(), pieces.size(), step), 0);
            EXPECT_TRUE(ReadAll(path) == want) << "the file differs";
            EXPECT_EQ(InodeOf(path) == before, inPlace);
            unlink(path.c_str());
        }
}

// A name that is another file by the time of the write-back is left alone.
TEST_F(FileFaults, AWriteBackToANameThatIsAnotherFileNowTouchesNothing)
{
    const std::string path = Folder + "/DOOR.SYS";
    WriteAll(path, "as read", 0644);
    FileHandle file;
    FileIdentity identity;
    ASSERT_EQ(FileOpenRecord(MakeText(path), file, identity), 0);
    ASSERT_EQ(FileClose(file), 0);
    WriteAll(Folder + "/other", "someone else's", 0644);
    ASSERT_EQ(rename((Folder + "/other").c_str(), path.c_str()), 0);
    for (bool whole : {false, true}) {
        ReplaceStep step = ReplaceStep::Create;
        const std::uint8_t bytes[] = {'n', 'e', 'w'};
        int code = whole ? FileReplaceWhole(MakeText(path), identity, bytes, sizeof bytes, step)
                         : FileReplaceHead(MakeText(path), identity, bytes, sizeof bytes, step);
        EXPECT_EQ(code, 102);
        EXPECT_EQ(step, ReplaceStep::Check);
        EXPECT_EQ(ReadAll(path), "someone else's");
    }
    unlink(path.c_str());
    EXPECT_EQ(Entries(Folder), (std::vector<std::string>{"EXITINFO.BBS", "KELBRANT.CFG", "RatioBad.ans"}));
}

}  // namespace

namespace {

// A DOOR.SYS of 52 lines: the same caller as the EXITINFO.BBS of the table.
std::string DoorSys(const char* level)
{
    std::string text;
    for (int n = 1; n <= 52; ++n) {
        std::string_view line = n == 1    ? "COM1:"
                                : n == 2  ? "2400"
                                : n == 10 ? "SAM CALLER"
                                : n == 15 ? level
                                : n == 16 ? "25"
                                : n == 20 ? "GR"
                                : n == 52 ? "2"
                                          : "x";
        text.append(line).append("\r\n");
    }
    return text;
}

// The file operations on DOOR.SYS have runtime-error locations of their own,
// 0005:xxxx, in the same steps as those of EXITINFO.BBS.
TEST_F(FileFaults, ADoorSysFaultIsReportedAtTheDoorSysLocations)
{
    const struct {
        SeamFault Fault;
        int Exit;
        const char* Console;
    } cases[] = {
        {{SeamOp::Read, 1, Fail, EIO}, 162, "Runtime error 162 at 0005:0001.\n"},
        {{SeamOp::Close, 1, Fail, EIO}, 162, "Runtime error 162 at 0005:0002.\n"},
        {{SeamOp::Mkstemp, 1, Fail, ENOSPC}, 101, "Runtime error 101 at 0005:0011.\n"},
        {{SeamOp::Write, 1, Fail, ENOSPC}, 101, "Runtime error 101 at 0005:0012.\n"},
        {{SeamOp::Fsync, 1, Fail, EIO}, 162, "Runtime error 162 at 0005:0013.\n"},
        {{SeamOp::Rename, 1, Fail, EIO}, 162, "Runtime error 162 at 0005:0014.\n"},
        {{SeamOp::Lstat, 1, Fail, ENOENT}, 102, "Runtime error 102 at 0005:0019.\n"},
    };
    unlink((Folder + "/EXITINFO.BBS").c_str());
    WriteAll(Folder + "/DOOR.SYS", DoorSys("20"), 0640);
    EXPECT_EXIT(Run({}), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadAll(Folder + "/DOOR.SYS"), DoorSys("15"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(SeamOpName(c.Fault.Op)) + " #" + std::to_string(c.Fault.Nth));
        WriteAll(Folder + "/DOOR.SYS", DoorSys("20"), 0640);
        EXPECT_EXIT(Run({c.Fault}), ::testing::ExitedWithCode(c.Exit), "");
        EXPECT_EQ(ConsoleText(), c.Console);
        EXPECT_EQ(ReadAll(Folder + "/DOOR.SYS"), DoorSys("20"));
    }
}

}  // namespace
