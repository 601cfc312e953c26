#pragma once
// The system calls of the file layer. The program links the plain forms; the
// tests link forms that fail on demand, so that every failure path can be
// reached without a broken disk.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

int SeamOpen(const char* path, int flags);
int SeamOpenAt(int dir, const char* path, int flags);
ssize_t SeamRead(int fd, void* buffer, std::size_t size);
ssize_t SeamWrite(int fd, const void* data, std::size_t size);
int SeamClose(int fd);
int SeamMkstemp(char* pattern);
int SeamFchmod(int fd, mode_t mode);
int SeamFsync(int fd);
int SeamRename(const char* from, const char* to);
int SeamFchown(int fd, uid_t owner, gid_t group);
int SeamFtruncate(int fd, off_t length);
int SeamLstat(const char* path, struct stat* info);
int SeamFlock(int fd, int operation);
ssize_t SeamPread(int fd, void* buffer, std::size_t size, off_t offset);
ssize_t SeamPwrite(int fd, const void* data, std::size_t size, off_t offset);
