#include "platform/linux/files/FaultSeam.h"

// The plain calls. The read stands in a file of its own (SeamRead.cpp), so
// that a program which changes only how reads arrive links its own read
// beside these.

#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int SeamOpen(const char* path, int flags)
{
    return open(path, flags);
}
int SeamOpenAt(int dir, const char* path, int flags)
{
    return openat(dir, path, flags);
}
ssize_t SeamWrite(int fd, const void* data, std::size_t size)
{
    return write(fd, data, size);
}
int SeamClose(int fd)
{
    return close(fd);
}
int SeamMkstemp(char* pattern)
{
    return mkostemp(pattern, O_CLOEXEC);
}
int SeamFchmod(int fd, mode_t mode)
{
    return fchmod(fd, mode);
}
int SeamFsync(int fd)
{
    return fsync(fd);
}
int SeamRename(const char* from, const char* to)
{
    return rename(from, to);
}
int SeamFchown(int fd, uid_t owner, gid_t group)
{
    return fchown(fd, owner, group);
}
int SeamFtruncate(int fd, off_t length)
{
    return ftruncate(fd, length);
}
int SeamLstat(const char* path, struct stat* info)
{
    return lstat(path, info);
}
int SeamFlock(int fd, int operation)
{
    return flock(fd, operation);
}
ssize_t SeamPread(int fd, void* buffer, std::size_t size, off_t offset)
{
    return pread(fd, buffer, size, offset);
}
ssize_t SeamPwrite(int fd, const void* data, std::size_t size, off_t offset)
{
    return pwrite(fd, data, size, offset);
}
