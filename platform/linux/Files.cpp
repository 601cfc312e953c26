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

#include "platform/linux/FaultSeam.h"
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

std::string FileResolvePath(std::string_view dir, std::string_view name)
{
    std::string exact(dir);
    exact.append(name);
    struct stat info;
    if (lstat(exact.c_str(), &info) == 0)
        return exact;
    std::string folder = dir.empty() ? std::string(".") : std::string(dir);
    DIR* handle = opendir(folder.c_str());
    if (handle == nullptr)
        return exact;
    std::string wanted(name);
    std::string match;
    // The first match in name order, so that the choice does not depend on
    // the order in which the file system lists the folder.
    while (dirent* entry = readdir(handle)) {
        if (strcasecmp(entry->d_name, wanted.c_str()) == 0 && (match.empty() || match > entry->d_name))
            match = entry->d_name;
    }
    closedir(handle);
    if (match.empty())
        return exact;
    std::string found(dir);
    found.append(match);
    return found;
}

bool FileModifiedTime(const ShortText& path, std::int64_t& seconds)
{
    struct stat info;
    if (lstat(std::string(path.View()).c_str(), &info) != 0)
        return false;
    seconds = static_cast<std::int64_t>(info.st_mtime);
    return true;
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
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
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

int FileOpenRead(std::string_view path, FileHandle& file)
{
    struct stat info;
    return OpenRegular(path, O_RDONLY, false, file, info);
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

// What the replacement writes: the bytes given, then, when Tail is set,
// every byte of the old file after the first Size.
struct Content {
    const std::uint8_t* Data;
    std::size_t Size;
    bool Tail;
};

// The old file's bytes from offset on, in blocks: a record of any size
// costs no more memory than a block.
int CopyTail(int from, std::size_t offset, int to, ReplaceStep& step)
{
    static std::uint8_t block[64 * 1024];
    step = ReplaceStep::ReadTail;
    if (lseek(from, static_cast<off_t>(offset), SEEK_SET) < 0)
        return FileErrorCode(errno);
    for (;;) {
        step = ReplaceStep::ReadTail;
        std::size_t got = 0;
        if (int code = FileRead(FileHandle{from}, block, sizeof block, got))
            return code;
        if (got == 0)
            return 0;
        step = ReplaceStep::Write;
        if (int code = WriteAll(to, block, got))
            return code;
    }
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
    if (int code = WriteAll(fd, content.Data, content.Size))
        return fail(ReplaceStep::Write, code);
    if (content.Tail) {
        ReplaceStep copying = ReplaceStep::ReadTail;
        if (int code = CopyTail(old, content.Size, fd, copying))
            return fail(copying, code);
    }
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
    step = ReplaceStep::Write;
    if (lseek(fd, 0, SEEK_SET) != 0)
        return FileErrorCode(errno);
    if (int code = WriteAll(fd, content.Data, content.Size))
        return code;
    // The head form keeps the old file's length, and its tail is in place.
    step = ReplaceStep::Truncate;
    if (!content.Tail && SeamFtruncate(fd, static_cast<off_t>(content.Size)) != 0)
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
    return Replace(path, &identity, true, Content{head, headSize, true}, step);
}

int FileReplaceWhole(const ShortText& path, const FileIdentity& identity, const std::uint8_t* data, std::size_t size,
                     ReplaceStep& step)
{
    return Replace(path, &identity, true, Content{data, size, false}, step);
}

int FileReplace(const ShortText& path, const std::uint8_t* data, std::size_t size, ReplaceStep& step)
{
    std::string target = PathOf(path);
    struct stat info;
    if (lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        FileIdentity identity = IdentityOf(info);
        return Replace(path, &identity, false, Content{data, size, false}, step);
    }
    return Replace(path, nullptr, false, Content{data, size, false}, step);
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
