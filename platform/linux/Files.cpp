// Files on Linux. errno becomes the program's error code here and nowhere else.

#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/FaultSeam.h"

int FileErrorCode(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return 101;
    case EROFS:
        return 150;  // a write-protected disk
    case EIO:
        return 162;  // a general device failure
    default:
        return error > 0 && error < 150 ? error : 162;
    }
}

static std::string PathOf(const ShortText& path)
{
    return std::string(path.View());
}

ShortText FileResolve(std::string_view dir, std::string_view name)
{
    std::string exact(dir);
    exact.append(name);
    struct stat info;
    if (lstat(exact.c_str(), &info) == 0)
        return MakeText(exact);
    std::string folder = dir.empty() ? std::string(".") : std::string(dir);
    DIR* handle = opendir(folder.c_str());
    if (handle == nullptr)
        return MakeText(exact);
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
        return MakeText(exact);
    std::string found(dir);
    found.append(match);
    return MakeText(found);
}

bool FileModifiedTime(const ShortText& path, std::int64_t& seconds)
{
    struct stat info;
    if (stat(PathOf(path).c_str(), &info) != 0)
        return false;
    seconds = static_cast<std::int64_t>(info.st_mtime);
    return true;
}

static int OpenRegular(const ShortText& path, int flags, bool needWrite, FileHandle& file)
{
    file.Fd = -1;
    std::string name = PathOf(path);
    // O_NONBLOCK keeps a FIFO or a device from blocking the open; the type
    // test then turns them away.
    int fd = SeamOpen(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return FileErrorCode(errno);
    struct stat info;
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

int FileOpenRead(const ShortText& path, FileHandle& file)
{
    return OpenRegular(path, O_RDONLY, false, file);
}

int FileOpenReadWrite(const ShortText& path, FileHandle& file)
{
    return OpenRegular(path, O_RDWR, true, file);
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
            return 101;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int FileReplace(const ShortText& path, const std::uint8_t* data, std::size_t size, ReplaceStep& step)
{
    std::string target = PathOf(path);
    std::size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    std::string temp = (slash == std::string::npos ? std::string() : dir) + ".kelbrant-XXXXXX";

    struct stat old;
    bool existed = stat(target.c_str(), &old) == 0;
    mode_t mode = existed ? (old.st_mode & 07777) : 0644;

    step = ReplaceStep::Create;
    int fd = SeamMkstemp(temp.data());
    if (fd < 0)
        return FileErrorCode(errno);
    auto fail = [&](ReplaceStep failed, int code) {
        if (fd >= 0)
            close(fd);
        unlink(temp.c_str());
        step = failed;
        return code;
    };
    // The host's file keeps its owner where we may give it, and its mode.
    if (existed && fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Only root may give a file away; anyone else keeps their own.
    }
    if (SeamFchmod(fd, mode) != 0)
        return fail(ReplaceStep::Mode, FileErrorCode(errno));
    if (int code = WriteAll(fd, data, size))
        return fail(ReplaceStep::Write, code);
    if (SeamFsync(fd) != 0)
        return fail(ReplaceStep::Flush, FileErrorCode(errno));
    int closing = SeamClose(fd);
    fd = -1;
    if (closing != 0 && errno != EINTR)
        return fail(ReplaceStep::Close, FileErrorCode(errno));
    if (SeamRename(temp.c_str(), target.c_str()) != 0)
        return fail(ReplaceStep::Rename, FileErrorCode(errno));
    // The rename is on disk only once the folder is.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        step = ReplaceStep::DirectoryFlush;
        return FileErrorCode(errno);
    }
    int synced = SeamFsync(dirFd);
    int syncError = errno;
    close(dirFd);
    if (synced != 0 && syncError != EINVAL) {
        step = ReplaceStep::DirectoryFlush;
        return FileErrorCode(syncError);
    }
    return 0;
}
