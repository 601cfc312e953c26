// Files on Linux. errno becomes the program's error code here and nowhere else.

#include "platform/Files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/files/FaultSeam.h"
#include "platform/linux/Internal.h"

volatile std::sig_atomic_t RecordReplaced = 0;

int FileErrorCode(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FileErrorShortWrite;
    case EROFS:
        return FileErrorWriteProtected;
    case EIO:
        return FileErrorDeviceFailure;
    default:
        return error > 0 && error < FileErrorWriteProtected ? error : FileErrorDeviceFailure;
    }
}

static std::string PathOf(const ShortText& path)
{
    return std::string(path.View());
}

ShortText FileResolve(std::string_view dir, std::string_view name)
{
    return MakeText(FileResolvePath(dir, name));
}

namespace {

// name as dir's listing holds it: the exact name, else the first entry that
// matches it case-insensitively, with the listing's type of it. False when
// the listing holds none; a folder that cannot be listed answers the exact
// name, of unknown type.
bool ListedName(std::string_view dir, std::string_view name, std::string& found, unsigned char& type)
{
    found.assign(name);
    type = DT_UNKNOWN;
    std::string folder = dir.empty() ? std::string(".") : std::string(dir);
    DIR* handle = opendir(folder.c_str());
    if (handle == nullptr)
        return true;
    std::string match;
    unsigned char matchType = DT_UNKNOWN;
    bool exact = false;
    // The first match in name order, so that the choice does not depend on
    // the order in which the file system lists the folder.
    while (dirent* entry = readdir(handle)) {
        if (found == entry->d_name) {
            exact = true;
            type = entry->d_type;
            break;
        }
        if (strcasecmp(entry->d_name, found.c_str()) == 0 && (match.empty() || match > entry->d_name)) {
            match = entry->d_name;
            matchType = entry->d_type;
        }
    }
    closedir(handle);
    if (exact)
        return true;
    if (match.empty())
        return false;
    found = match;
    type = matchType;
    return true;
}

// What the listing says a name is; a file when it does not say.
FileKind KindOfType(unsigned char type)
{
    switch (type) {
    case DT_DIR:
        return FileKind::Folder;
    case DT_FIFO:
        return FileKind::Fifo;
    case DT_CHR:
    case DT_BLK:
        return FileKind::Device;
    case DT_LNK:
        return FileKind::Link;
    case DT_SOCK:
        return FileKind::Socket;
    default:
        return FileKind::Regular;
    }
}

std::int64_t ModifiedNsOf(const struct stat& info)
{
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

}  // namespace

std::string FileResolvePath(std::string_view dir, std::string_view name)
{
    std::string found;
    unsigned char type = DT_UNKNOWN;
    ListedName(dir, name, found, type);
    return std::string(dir) + found;
}

bool FileModifiedTime(const ShortText& path, std::int64_t& seconds)
{
    struct stat info;
    if (lstat(std::string(path.View()).c_str(), &info) != 0)
        return false;
    seconds = static_cast<std::int64_t>(info.st_mtime);
    return true;
}

std::string_view FileRecordSetting()
{
    const char* value = std::getenv("KELBRANT_RECORD");
    return value != nullptr ? std::string_view(value) : std::string_view();
}

FileKind FileLook(std::string_view path, std::int64_t& modifiedNs)
{
    struct stat info;
    modifiedNs = 0;
    if (lstat(std::string(path).c_str(), &info) != 0)
        return FileKind::None;
    if (S_ISREG(info.st_mode))
        modifiedNs = ModifiedNsOf(info);
    return FileKindOfMode(info.st_mode);
}

static int OpenRegular(std::string_view path, int flags, bool needWrite, FileHandle& file, struct stat& info)
{
    file.Fd = -1;
    std::string name(path);
    // O_NONBLOCK keeps a FIFO or a device from blocking the open; the type
    // test then turns them away.
    int fd = SeamOpen(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return FileErrorCode(errno);
    if (fstat(fd, &info) != 0) {
        close(fd);
        return EACCES;
    }
    return FileKeepRegular(fd, needWrite, info, file);
}

static FileIdentity IdentityOf(const struct stat& info)
{
    FileIdentity identity;
    identity.Device = info.st_dev;
    identity.Inode = info.st_ino;
    identity.Owner = info.st_uid;
    identity.Group = info.st_gid;
    identity.Mode = info.st_mode & 0777;
    identity.Size = static_cast<std::uint64_t>(info.st_size);
    return identity;
}

namespace {

// The folder of a path with its slash ("" for the current one), and its last name.
void SplitPath(std::string_view path, std::string& folder, std::string& name)
{
    std::size_t slash = path.rfind('/');
    folder.assign(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
    name.assign(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The link under name in dir, opened itself and read through that
// descriptor, and the file it names opened with flags when its maker may be
// trusted. The link may not change once made, so its target is the one that
// its owner wrote; past it, the path is the maker's to answer for.
int OpenTrustedLink(int dir, const std::string& name, int flags, int& fd)
{
    fd = -1;
    int link = openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0)
        return FileErrorCode(errno);
    struct stat linkInfo;
    struct stat dirInfo;
    if (fstat(link, &linkInfo) != 0 || fstat(dir, &dirInfo) != 0) {
        int error = errno;
        close(link);
        return FileErrorCode(error);
    }
    // Something else than the link that the first open met: no second guess.
    if (!S_ISLNK(linkInfo.st_mode)) {
        close(link);
        return FileErrorCode(ELOOP);
    }
    if (linkInfo.st_uid != 0 && linkInfo.st_uid != geteuid() && linkInfo.st_uid != dirInfo.st_uid) {
        close(link);
        return FileErrorForeignLink;
    }
    char target[4096];
    ssize_t n = readlinkat(link, "", target, sizeof target);
    int error = errno;
    close(link);
    if (n < 0)
        return FileErrorCode(error);
    if (static_cast<std::size_t>(n) >= sizeof target)
        return FileErrorCode(ENAMETOOLONG);
    target[n] = '\0';
    fd = SeamOpenAt(dir, target, flags);
    return fd < 0 ? FileErrorCode(errno) : 0;
}

}  // namespace

int FileOpenRead(std::string_view path, FileHandle& file)
{
    file.Fd = -1;
    std::string folder;
    std::string name;
    SplitPath(path, folder, name);
    // Any link on the way to the folder is the sysop's path to it.
    int dir = open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return FileErrorCode(errno);
    constexpr int Flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int code = 0;
    int fd = SeamOpenAt(dir, name.c_str(), Flags | O_NOFOLLOW);
    if (fd < 0)
        code = errno == ELOOP ? OpenTrustedLink(dir, name, Flags, fd) : FileErrorCode(errno);
    close(dir);
    if (code != 0)
        return code;
    // O_NONBLOCK kept a FIFO or a device from blocking the open; the type
    // test turns them away.
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return EACCES;
    }
    return FileKeepRegular(fd, false, info, file);
}

namespace {

// One open of path, looked at through its descriptor; type is what the
// folder's listing says of the name.
void OpenFound(const std::string& path, bool forWriting, unsigned char type, FileFound& found)
{
    constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int writeError = 0;
    int fd = -1;
    if (forWriting) {
        fd = SeamOpen(path.c_str(), O_RDWR | Flags);
        // A file that may only be read is still a file that is there.
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == EISDIR || errno == ETXTBSY)) {
            writeError = errno;
            fd = SeamOpen(path.c_str(), O_RDONLY | Flags);
        }
    } else {
        fd = SeamOpen(path.c_str(), O_RDONLY | Flags);
    }
    if (fd < 0) {
        int error = errno;
        found.Error = FileErrorCode(error);
        found.Kind = error == ENOENT  ? FileKind::None
                     : error == ELOOP ? FileKind::Link
                     : error == ENXIO ? FileKind::Socket
                                      : KindOfType(type);
        return;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        found.Error = FileErrorCode(errno);
        found.Kind = KindOfType(type);
        close(fd);
        return;
    }
    found.Kind = FileKindOfMode(info.st_mode);
    if (found.Kind != FileKind::Regular) {
        found.Error = EACCES;
        close(fd);
        return;
    }
    // A file without any write permission is read-only, like a file with the
    // DOS read-only attribute, also for root, whom the kernel lets write it.
    if (writeError == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        writeError = EACCES;
    if (!forWriting)
        writeError = EBADF;
    found.WriteError = writeError != 0 ? FileErrorCode(writeError) : 0;
    int old = fcntl(fd, F_GETFL);
    if (old >= 0)
        fcntl(fd, F_SETFL, old & ~O_NONBLOCK);
    found.File.Fd = fd;
    found.Identity = IdentityOf(info);
    found.ModifiedNs = ModifiedNsOf(info);
}

}  // namespace

void FileOpenFound(std::string_view path, bool forWriting, FileFound& found)
{
    found = FileFound();
    found.Path.assign(path);
    OpenFound(found.Path, forWriting, DT_UNKNOWN, found);
}

void FileFind(std::string_view dir, std::string_view name, bool forWriting, FileFound& found)
{
    found = FileFound();
    std::string entry;
    unsigned char type = DT_UNKNOWN;
    bool listed = ListedName(dir, name, entry, type);
    found.Path = std::string(dir) + entry;
    if (!listed) {
        found.Error = ENOENT;
        return;
    }
    OpenFound(found.Path, forWriting, type, found);
}

int FileOpenReadWrite(const ShortText& path, FileHandle& file)
{
    struct stat info;
    return OpenRegular(path.View(), O_RDWR, true, file, info);
}

int FileOpenRecord(const ShortText& path, FileHandle& file, FileIdentity& identity)
{
    // Whoever may write the folder may put a link to any file under the
    // record's name: its bytes would reach the caller, and the write-back
    // would copy it.
    struct stat info;
    if (int code = OpenRegular(path.View(), O_RDWR | O_NOFOLLOW, true, file, info))
        return code;
    identity = IdentityOf(info);
    return 0;
}

int FileRead(FileHandle file, void* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    for (;;) {
        ssize_t n = SeamRead(file.Fd, buffer, size);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR)
            return FileErrorCode(errno);
    }
}

int FileClose(FileHandle& file)
{
    int fd = file.Fd;
    file.Fd = -1;
    if (fd < 0)
        return 0;
    if (SeamClose(fd) != 0 && errno != EINTR)
        return FileErrorCode(errno);
    return 0;
}

static int WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = SeamWrite(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FileErrorCode(errno);
        }
        if (n == 0)
            return FileErrorShortWrite;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

namespace {

// Set once a host's record has been replaced; the signal handlers read it.
// Only this process writes the record, so the first replacement is the one.
void NoteReplaced()
{
    RecordReplaced = 1;
}

bool IsTheFileRead(const struct stat& info, const FileIdentity& identity)
{
    return S_ISREG(info.st_mode) && info.st_dev == identity.Device && info.st_ino == identity.Inode;
}

// The name opened again, for reading and writing and without following a
// link, and found to be the file that was read.
int OpenTheFileRead(const std::string& name, const FileIdentity& identity, int& fd)
{
    fd = SeamOpen(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ELOOP || errno == ENOENT || errno == ENXIO ? FileErrorNotTheFileRead : FileErrorCode(errno);
    struct stat info;
    if (fstat(fd, &info) != 0 || !IsTheFileRead(info, identity)) {
        SeamClose(fd);
        fd = -1;
        return FileErrorNotTheFileRead;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return 0;
}

// Just before the name is replaced: it is still the file that was read.
int CheckName(const std::string& name, const FileIdentity& identity)
{
    struct stat info;
    if (SeamLstat(name.c_str(), &info) != 0)
        return errno == ENOENT ? FileErrorNotTheFileRead : FileErrorCode(errno);
    return IsTheFileRead(info, identity) ? 0 : FileErrorNotTheFileRead;
}

// What the replacement writes: its pieces, in order.
struct Content {
    const FilePiece* Pieces;
    std::size_t Count;
};

std::uint8_t Block[64 * 1024];

// Reads exactly size bytes at offset, or fails: a file that ends sooner is
// not the file that was read.
int ReadAt(int from, std::uint64_t offset, std::uint8_t* buffer, std::size_t size)
{
    if (lseek(from, static_cast<off_t>(offset), SEEK_SET) < 0)
        return FileErrorCode(errno);
    std::size_t have = 0;
    while (have < size) {
        std::size_t got = 0;
        if (int code = FileRead(FileHandle{from}, buffer + have, size - have, got))
            return code;
        if (got == 0)
            return FileErrorShortRead;
        have += got;
    }
    return 0;
}

// The old file's bytes of a piece, in blocks: a record of any size costs no
// more memory than a block. A copy to the end reads until the file ends.
int CopyPiece(int from, const FilePiece& piece, int to, ReplaceStep& step)
{
    step = ReplaceStep::ReadTail;
    if (lseek(from, static_cast<off_t>(piece.From), SEEK_SET) < 0)
        return FileErrorCode(errno);
    std::uint64_t left = piece.Length;
    while (left > 0) {
        step = ReplaceStep::ReadTail;
        std::size_t want = left < sizeof Block ? static_cast<std::size_t>(left) : sizeof Block;
        std::size_t got = 0;
        if (int code = FileRead(FileHandle{from}, Block, want, got))
            return code;
        if (got == 0)
            return piece.Length == FileToEnd ? 0 : FileErrorShortRead;
        if (piece.Length != FileToEnd)
            left -= got;
        step = ReplaceStep::Write;
        if (int code = WriteAll(to, Block, got))
            return code;
    }
    return 0;
}

int WritePieces(int old, int fd, const Content& content, ReplaceStep& step)
{
    for (std::size_t i = 0; i < content.Count; ++i) {
        const FilePiece& piece = content.Pieces[i];
        if (piece.Data != nullptr) {
            step = ReplaceStep::Write;
            if (int code = WriteAll(fd, piece.Data, piece.Size))
                return code;
        } else if (int code = CopyPiece(old, piece, fd, step)) {
            return code;
        }
    }
    return 0;
}

// Length bytes at from moved to to, within one file, in blocks taken in the
// order that never overwrites a byte before it has been read.
int MoveRange(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t length, ReplaceStep& step)
{
    std::uint64_t done = 0;
    while (done < length) {
        std::size_t n = length - done < sizeof Block ? static_cast<std::size_t>(length - done) : sizeof Block;
        std::uint64_t at = to < from ? done : length - done - n;
        step = ReplaceStep::ReadTail;
        if (int code = ReadAt(fd, from + at, Block, n))
            return code;
        step = ReplaceStep::Write;
        if (lseek(fd, static_cast<off_t>(to + at), SEEK_SET) < 0)
            return FileErrorCode(errno);
        if (int code = WriteAll(fd, Block, n))
            return code;
        done += n;
    }
    return 0;
}

// The pieces laid out in the file that they are taken from. Each copied range
// moves to its new place: those that move towards the start first, in order,
// then those that move towards the end, last first; no range then lands on
// bytes that another has yet to read. The new bytes go in last.
constexpr std::size_t MostPieces = 8;

int WritePiecesInPlace(int fd, const Content& content, ReplaceStep& step, std::uint64_t& total)
{
    step = ReplaceStep::Write;
    if (content.Count > MostPieces)
        return FileErrorCode(EINVAL);
    std::uint64_t ats[MostPieces] = {};
    std::uint64_t lengths[MostPieces] = {};
    std::uint64_t size = 0;
    bool sized = false;
    total = 0;
    for (std::size_t i = 0; i < content.Count; ++i) {
        const FilePiece& piece = content.Pieces[i];
        lengths[i] = piece.Data != nullptr ? piece.Size : piece.Length;
        if (piece.Data == nullptr && piece.Length == FileToEnd) {
            if (!sized) {
                struct stat info;
                if (fstat(fd, &info) != 0)
                    return FileErrorCode(errno);
                size = static_cast<std::uint64_t>(info.st_size);
                sized = true;
            }
            lengths[i] = size > piece.From ? size - piece.From : 0;
        }
        ats[i] = total;
        total += lengths[i];
    }
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t k = 0; k < content.Count; ++k) {
            std::size_t i = pass == 0 ? k : content.Count - 1 - k;
            const FilePiece& piece = content.Pieces[i];
            if (piece.Data != nullptr || lengths[i] == 0)
                continue;
            if ((pass == 0 && ats[i] < piece.From) || (pass == 1 && ats[i] > piece.From))
                if (int code = MoveRange(fd, piece.From, ats[i], lengths[i], step))
                    return code;
        }
    for (std::size_t i = 0; i < content.Count; ++i) {
        const FilePiece& piece = content.Pieces[i];
        if (piece.Data == nullptr)
            continue;
        step = ReplaceStep::Write;
        if (lseek(fd, static_cast<off_t>(ats[i]), SEEK_SET) < 0)
            return FileErrorCode(errno);
        if (int code = WriteAll(fd, piece.Data, piece.Size))
            return code;
    }
    return 0;
}

bool EndsWithTheOldTail(const Content& content)
{
    return content.Count > 0 && content.Pieces[content.Count - 1].Data == nullptr &&
           content.Pieces[content.Count - 1].Length == FileToEnd;
}

// A new file beside the old one, made exactly like it, written, flushed and
// renamed over it. cannot is set, with nothing done, when the folder takes no
// new file or the new one cannot have the old one's owner and group: the
// old one is then rewritten in place.
int ReplaceByRename(const std::string& target, const FileIdentity* identity, int old, const Content& content,
                    ReplaceStep& step, bool& cannot)
{
    std::size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    std::string temp = (slash == std::string::npos ? std::string() : dir) + ".kelbrant-XXXXXX";

    step = ReplaceStep::Create;
    int fd = SeamMkstemp(temp.data());
    if (fd < 0) {
        cannot = old >= 0 && (errno == EACCES || errno == EPERM);
        return cannot ? 0 : FileErrorCode(errno);
    }
    auto fail = [&](ReplaceStep failed, int code) {
        if (fd >= 0)
            SeamClose(fd);
        unlink(temp.c_str());
        step = failed;
        return code;
    };
    if (identity != nullptr && SeamFchown(fd, identity->Owner, identity->Group) != 0) {
        // Only root may give a file away, and only to a group of one's own.
        if (old >= 0 && errno == EPERM) {
            fail(ReplaceStep::Create, 0);
            cannot = true;
            return 0;
        }
        if (errno != EPERM)
            return fail(ReplaceStep::Mode, FileErrorCode(errno));
    }
    // Never a setuid, setgid or sticky bit, whatever the old file had.
    if (SeamFchmod(fd, identity != nullptr ? identity->Mode : 0644) != 0)
        return fail(ReplaceStep::Mode, FileErrorCode(errno));
    ReplaceStep writing = ReplaceStep::Write;
    if (int code = WritePieces(old, fd, content, writing))
        return fail(writing, code);
    if (SeamFsync(fd) != 0)
        return fail(ReplaceStep::Flush, FileErrorCode(errno));
    int closing = SeamClose(fd);
    fd = -1;
    if (closing != 0 && errno != EINTR)
        return fail(ReplaceStep::Close, FileErrorCode(errno));
    if (identity != nullptr)
        if (int code = CheckName(target, *identity))
            return fail(ReplaceStep::Check, code);
    if (SeamRename(temp.c_str(), target.c_str()) != 0)
        return fail(ReplaceStep::Rename, FileErrorCode(errno));
    NoteReplaced();
    // The rename is on disk only once the folder is.
    int dirFd = SeamOpen(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        step = ReplaceStep::DirectoryFlush;
        return FileErrorCode(errno);
    }
    int synced = SeamFsync(dirFd);
    int syncError = errno;
    SeamClose(dirFd);
    if (synced != 0 && syncError != EINVAL) {
        step = ReplaceStep::DirectoryFlush;
        return FileErrorCode(syncError);
    }
    return 0;
}

// The old file rewritten where it is: the host keeps its file, its owner and
// its mode. A failure here can leave part of the new content in it.
int ReplaceInPlace(const std::string& target, const FileIdentity& identity, int fd, const Content& content,
                   ReplaceStep& step, bool& touched)
{
    step = ReplaceStep::Check;
    if (int code = CheckName(target, identity))
        return code;
    touched = true;
    std::uint64_t total = 0;
    if (int code = WritePiecesInPlace(fd, content, step, total))
        return code;
    // A copy of the old file to its end keeps its length, and its tail is in place.
    step = ReplaceStep::Truncate;
    if (!EndsWithTheOldTail(content) && SeamFtruncate(fd, static_cast<off_t>(total)) != 0)
        return FileErrorCode(errno);
    step = ReplaceStep::Flush;
    if (SeamFsync(fd) != 0)
        return FileErrorCode(errno);
    NoteReplaced();
    return 0;
}

// identity is the file read when read is set; otherwise what stood under the
// name a moment ago, or nothing, and the file is only ever renamed over.
int Replace(const ShortText& path, const FileIdentity* identity, bool read, const Content& content, ReplaceStep& step)
{
    std::string target = PathOf(path);
    // No signal ends the process in the middle: the new file is either in
    // place or gone before one is taken.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);

    int old = -1;
    int code = 0;
    bool cannot = false;
    bool touched = false;
    step = ReplaceStep::Check;
    if (read)
        code = OpenTheFileRead(target, *identity, old);
    if (code == 0)
        code = ReplaceByRename(target, identity, old, content, step, cannot);
    if (code == 0 && cannot)
        code = ReplaceInPlace(target, *identity, old, content, step, touched);
    if (old >= 0) {
        int closing = SeamClose(old);
        // Only a file written through this descriptor can lose data here.
        if (touched && code == 0 && closing != 0 && errno != EINTR) {
            step = ReplaceStep::Close;
            code = FileErrorCode(errno);
        }
    }
    // A record cut short in place is neither the host's nor ours: the run
    // ends with the error, and no signal may end it as if the host's were
    // still there.
    if (code == 0 || !touched)
        sigprocmask(SIG_SETMASK, &before, nullptr);
    return code;
}

}  // namespace

int FileReplaceHead(const ShortText& path, const FileIdentity& identity, const std::uint8_t* head, std::size_t headSize,
                    ReplaceStep& step)
{
    const FilePiece pieces[2] = {{head, headSize, 0, 0}, {nullptr, 0, headSize, FileToEnd}};
    return Replace(path, &identity, true, Content{pieces, 2}, step);
}

int FileReplaceWhole(const ShortText& path, const FileIdentity& identity, const std::uint8_t* data, std::size_t size,
                     ReplaceStep& step)
{
    const FilePiece piece{data, size, 0, 0};
    return Replace(path, &identity, true, Content{&piece, 1}, step);
}

int FileReplacePieces(const ShortText& path, const FileIdentity& identity, const FilePiece* pieces, std::size_t count,
                      ReplaceStep& step)
{
    return Replace(path, &identity, true, Content{pieces, count}, step);
}

int FileReplace(const ShortText& path, const std::uint8_t* data, std::size_t size, ReplaceStep& step)
{
    std::string target = PathOf(path);
    const FilePiece piece{data, size, 0, 0};
    // What stands under the name, looked at through a descriptor of it (a
    // link itself, not followed; a FIFO or a device not opened): a regular
    // file gives the new one its identity, and the replacement checks that
    // it is still there before it renames over it. Anything else is renamed
    // over, never written through.
    struct stat info;
    int fd = open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    bool regular = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (fd >= 0)
        close(fd);
    if (regular) {
        FileIdentity identity = IdentityOf(info);
        return Replace(path, &identity, false, Content{&piece, 1}, step);
    }
    return Replace(path, nullptr, false, Content{&piece, 1}, step);
}

int FileOpenShared(std::string_view path, FileHandle& file)
{
    struct stat info;
    return OpenRegular(path, O_RDWR | O_NOFOLLOW, true, file, info);
}

int FileTryLock(FileHandle file, bool& busy)
{
    busy = false;
    for (;;) {
        if (SeamFlock(file.Fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK) {
            busy = true;
            return 0;
        }
        return FileErrorCode(errno);
    }
}

int FileUnlock(FileHandle file)
{
    if (SeamFlock(file.Fd, LOCK_UN) != 0)
        return FileErrorCode(errno);
    return 0;
}

int FileSize(FileHandle file, std::uint64_t& size)
{
    struct stat info;
    if (fstat(file.Fd, &info) != 0)
        return FileErrorCode(errno);
    size = static_cast<std::uint64_t>(info.st_size);
    return 0;
}

int FileReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t size)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        ssize_t n = SeamPread(file.Fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FileErrorCode(errno);
        }
        if (n == 0)
            return FileErrorShortRead;
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int FileWriteAt(FileHandle file, std::uint64_t offset, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = SeamPwrite(file.Fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FileErrorCode(errno);
        }
        if (n == 0)
            return FileErrorShortWrite;
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int FileFlush(FileHandle file)
{
    if (SeamFsync(file.Fd) != 0)
        return FileErrorCode(errno);
    return 0;
}

FileKind FileKindOfMode(unsigned mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISFIFO(mode))
        return FileKind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::Device;
    if (S_ISLNK(mode))
        return FileKind::Link;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    return FileKind::Other;
}

int FileKeepRegular(int fd, bool needWrite, const struct stat& info, FileHandle& file)
{
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return EACCES;
    }
    // A file without any write permission is read-only, like a file with the
    // DOS read-only attribute, also for root, whom the kernel lets write it.
    if (needWrite && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        close(fd);
        return EACCES;
    }
    int old = fcntl(fd, F_GETFL);
    if (old >= 0)
        fcntl(fd, F_SETFL, old & ~O_NONBLOCK);
    file.Fd = fd;
    return 0;
}
