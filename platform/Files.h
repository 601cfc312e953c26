#pragma once
// Files. Every procedure answers 0 or the program's own error code for the
// failure (the operating system's code, 100 for a short read, 101 for a short
// write or a full disk, 150 and up for device errors); the mapping lives in
// the Linux layer alone.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/ShortText.h"

struct FileHandle {
    int Fd = -1;
};

// The name to open in dir: name itself when a file of that name exists, else
// the first entry of dir that matches name case-insensitively, else name.
ShortText FileResolve(std::string_view dir, std::string_view name);

// The time of path's last change in seconds, when path names a file; false
// when it names nothing.
bool FileModifiedTime(const ShortText& path, std::int64_t& seconds);

// Opens an existing regular file. Directories, FIFOs and devices fail, and the
// open never blocks. A file with no write permission at all counts as
// read-only and fails a read-write open, whoever we run as.
int FileOpenRead(const ShortText& path, FileHandle& file);
int FileOpenReadWrite(const ShortText& path, FileHandle& file);
// Reads up to size bytes; got is 0 at the end of the file.
int FileRead(FileHandle file, void* buffer, std::size_t size, std::size_t& got);
int FileClose(FileHandle& file);

// The steps of a safe replacement, for the code location of a failure.
enum class ReplaceStep : std::uint8_t { Create = 1, Write, Flush, Rename, DirectoryFlush, Close, Mode };

// Replaces path with the bytes given, all or nothing: a new file in the same
// directory is written, flushed to disk and renamed over path, keeping path's
// permission bits. On failure path is untouched, the new file is gone, and
// step tells which step failed.
int FileReplace(const ShortText& path, const std::uint8_t* data, std::size_t size, ReplaceStep& step);
