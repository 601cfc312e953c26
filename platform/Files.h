#pragma once
// Files. Every procedure answers 0 or the program's own error code for the
// failure: the operating system's code below 150, or one of the codes below;
// the mapping lives in the Linux layer alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/ShortText.h"

// The program's own error codes, which the runtime-error line shows.
constexpr int FileErrorShortRead = 100;       // the file ends before the bytes that must be there
constexpr int FileErrorShortWrite = 101;      // a write that wrote nothing, or a full disk
constexpr int FileErrorNotTheFileRead = 102;  // see FileReplaceHead
constexpr int FileErrorForeignLink = 103;     // see FileOpenRead
constexpr int FileErrorWriteProtected = 150;  // a write-protected disk: a read-only file system
constexpr int FileErrorDeviceFailure = 162;   // a general device failure, and every code above 149

struct FileHandle {
    int Fd = -1;
};

// The name to open in dir: name itself when dir's listing holds it, else the
// first entry of dir that matches name case-insensitively, else name (also
// when dir cannot be listed). Paths keep their full length; only the system
// may find one too long.
std::string FileResolvePath(std::string_view dir, std::string_view name);
ShortText FileResolve(std::string_view dir, std::string_view name);

// The time of path's last change in seconds, when path names a file; false
// when it names nothing.
bool FileModifiedTime(const ShortText& path, std::int64_t& seconds);

// KELBRANT_RECORD, the record that the sysop names (DOOR.SYS or
// EXITINFO.BBS); empty when unset.
std::string_view FileRecordSetting();

// What a name is, looked at without following a link.
enum class FileKind : std::uint8_t { None, Regular, Folder, Fifo, Device, Link, Socket, Other };
// The kind of what path names, and for a regular file the time of its last
// change in nanoseconds: a look for naming what is there, which no open may
// rely on (FileFind looks through the descriptor it opened).
FileKind FileLook(std::string_view path, std::int64_t& modifiedNs);

// Opens an existing regular file for reading. Directories, FIFOs and devices
// fail, and the open never blocks. A symbolic link under the last name of
// path is followed only when root, the user we run as or the owner of its
// folder made it, and then to the target that the link held when it was
// opened; anyone else's fails with FileErrorForeignLink. In a folder that
// others may write, their link could point at whatever we may read.
int FileOpenRead(std::string_view path, FileHandle& file);
inline int FileOpenRead(const ShortText& path, FileHandle& file)
{
    return FileOpenRead(path.View(), file);
}
// A file with no write permission at all counts as read-only and fails a
// read-write open, whoever we run as.
int FileOpenReadWrite(const ShortText& path, FileHandle& file);
// Reads up to size bytes; got is 0 at the end of the file.
int FileRead(FileHandle file, void* buffer, std::size_t size, std::size_t& got);
int FileClose(FileHandle& file);

// Who a host's record is on disk, taken from the descriptor that read it:
// the write-back replaces that file and no other, and gives the new one the
// old one's owner, group and permission bits.
struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint32_t Owner = 0;
    std::uint32_t Group = 0;
    std::uint32_t Mode = 0;  // the permission bits, without setuid, setgid and sticky
    std::uint64_t Size = 0;  // the length when it was read
};

// Opens a host's record for reading and writing, as FileOpenReadWrite does,
// except that a symbolic link under the name is not followed (it is not a
// regular file); identity is filled from the open descriptor.
int FileOpenRecord(const ShortText& path, FileHandle& file, FileIdentity& identity);

// What stands under a name in a folder that others may write (the node
// folder), opened once: the name is opened without following a link and
// without waiting for a FIFO or a device, and everything is then looked at
// through that descriptor, never by the name again. For a regular file File
// stays open; for anything else it is closed and Kind tells what it was.
struct FileFound {
    std::string Path;  // the name opened
    FileKind Kind = FileKind::None;
    int Error = 0;  // 0 when File is open; else why not (ENOENT for nothing there)
    FileHandle File;
    int WriteError = 0;  // 0 when File may also be written; else why not
    FileIdentity Identity;
    std::int64_t ModifiedNs = 0;  // the time of the file's last change
};
// Opens path, for reading and writing where it may be (forWriting; else for
// reading only). A name that the open cannot look at (no permission, an
// error) counts as a regular file; FileFind takes its kind from the folder's
// listing instead.
void FileOpenFound(std::string_view path, bool forWriting, FileFound& found);
// The same for name in dir, found as FileResolvePath finds it, in dir's
// listing: a name that the listing does not hold is not opened at all.
void FileFind(std::string_view dir, std::string_view name, bool forWriting, FileFound& found);

// A write-back that finds under path another file than the one that was
// read (replaced, removed, or a link) answers FileErrorNotTheFileRead: it
// stops and touches nothing.

// The steps of a safe replacement, for the code location of a failure.
// ReadTail is the copy of the old file's bytes after the new head.
enum class ReplaceStep : std::uint8_t {
    Create = 1,
    Write,
    Flush,
    Rename,
    DirectoryFlush,
    Close,
    Mode,
    Truncate,
    Check,
    ReadTail
};

// The write-back of a host's record that was read as identity. When a new
// file can be made exactly like the old one (same folder, owner, group and
// mode), it is written, flushed to disk and renamed over path, and the
// folder flushed: on failure path is untouched and the new file is gone.
// When it cannot (another user's file, a folder that takes no new file),
// the old file is rewritten in place: written, cut to its new length and
// flushed. Either way, path is first checked to be the file read; signals
// are held until the replacement has finished or failed; step tells which
// step failed.
//
// FileReplaceHead writes head and then every byte of the old file after the
// first headSize, copied in bounded blocks; FileReplaceWhole writes the bytes
// given and nothing else.
int FileReplaceHead(const ShortText& path, const FileIdentity& identity, const std::uint8_t* head, std::size_t headSize,
                    ReplaceStep& step);
int FileReplaceWhole(const ShortText& path, const FileIdentity& identity, const std::uint8_t* data, std::size_t size,
                     ReplaceStep& step);

// A write-back made of pieces in order: bytes given (Data set), or Length
// bytes of the file as read from offset From (Data null; FileToEnd copies to
// its end). The file's length becomes the pieces' total. A rewrite in place
// moves the copied ranges within the file, so no piece costs more memory
// than a block.
struct FilePiece {
    const std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
    std::uint64_t From = 0;
    std::uint64_t Length = 0;
};
constexpr std::uint64_t FileToEnd = ~std::uint64_t{0};
int FileReplacePieces(const ShortText& path, const FileIdentity& identity, const FilePiece* pieces, std::size_t count,
                      ReplaceStep& step);

// Which way FileReplaceHead, FileReplaceWhole and FileReplacePieces would go
// for the record read as identity, as far as the rights tell, found without
// making or changing anything: a new file renamed over it, or the old one
// rewritten in place because the folder takes no new file or the new one
// could not have the old one's owner and group.
enum class ReplaceWay : std::uint8_t { Rename, InPlaceFolder, InPlaceOwner };
ReplaceWay FileReplaceWay(const ShortText& path, const FileIdentity& identity);

// For the tools: replaces path, or makes it when there is none, with the
// bytes given, taking the identity of what is there now.
int FileReplace(const ShortText& path, const std::uint8_t* data, std::size_t size, ReplaceStep& step);

// A file that the host shares with the program while it runs (a host's user
// file): opened for reading and writing, a regular file only, no symbolic
// link followed. FileTryLock takes the exclusive lock that the host takes
// for each of its own reads and writes (BSD flock), without waiting: busy
// is set when someone else holds it. FileClose releases the lock with the
// descriptor; FileUnlock releases it sooner.
int FileOpenShared(std::string_view path, FileHandle& file);
int FileTryLock(FileHandle file, bool& busy);
int FileUnlock(FileHandle file);
int FileSize(FileHandle file, std::uint64_t& size);
// Exactly size bytes at offset: a file that ends before them answers
// FileErrorShortRead, a write that stores fewer FileErrorShortWrite.
int FileReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t size);
int FileWriteAt(FileHandle file, std::uint64_t offset, const void* data, std::size_t size);
// Flushes what was written to the disk.
int FileFlush(FileHandle file);

// A folder held open, for the host's files beneath a board's root: each
// folder on the way is opened once from the one above it, no link followed,
// and the files in it are opened through its descriptor. A name swapped for
// a link once its folder is open leads nowhere else.
struct FileFolder {
    int Fd = -1;
};
// Opens the folder at path. Links on the way to it, path itself included,
// are the sysop's way to the board and are followed.
int FileOpenFolder(std::string_view path, FileFolder& folder);
// The folder name (one name, no slash) in parent, itself no link. kind says
// what stands under the name, looked at through what the open met: Folder
// when it opened, else Link, None, Regular and so on, with ELOOP, ENOENT or
// ENOTDIR (an error of the open otherwise).
int FileOpenSubfolder(FileFolder parent, std::string_view name, FileFolder& folder, FileKind& kind);
// A regular file in folder, opened for reading (FileOpenSharedIn: for
// reading and writing, as FileOpenShared), no link followed and no wait for
// a FIFO or a device: a link answers ELOOP, anything else that is no regular
// file EACCES.
int FileOpenReadIn(FileFolder folder, std::string_view name, FileHandle& file);
int FileOpenSharedIn(FileFolder folder, std::string_view name, FileHandle& file);
// The same, and what stood under the name: Regular when it opened, Link for
// a link, None for nothing there, and so on.
int FileOpenReadIn(FileFolder folder, std::string_view name, FileHandle& file, FileKind& kind);
int FileOpenSharedIn(FileFolder folder, std::string_view name, FileHandle& file, FileKind& kind);
int FileCloseFolder(FileFolder& folder);
// The folder at path under the folder at root (names apart by "/"): root
// opened as FileOpenFolder does, then each name of path as
// FileOpenSubfolder does, from the folder above it; ELOOP for a link.
int FileOpenFolderUnder(std::string_view root, std::string_view path, FileFolder& folder);

// sqlite's files of a database in a held folder. From FileSqliteHold until
// FileSqliteLetGo, every file that sqlite opens, looks at or removes beside
// the database named path (the database, its -wal, -shm and -journal, and
// the folder itself for its flush) goes through folder's descriptor with no
// link followed, whatever stands under the folder's name by then. path is
// the name that sqlite is given; the folder stays the caller's to close,
// after FileSqliteLetGo. Fails with ENAMETOOLONG, or when sqlite finds a
// link on the way (ELOOP).
int FileSqliteHold(FileFolder folder, std::string_view path);
void FileSqliteLetGo(FileFolder folder);
