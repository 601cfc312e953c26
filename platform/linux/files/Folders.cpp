// Folders held open, and the files beneath them opened through their
// descriptors; sqlite's files of a database in such a folder.

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/Files.h"
#include "platform/linux/files/FaultSeam.h"
#include "platform/linux/Internal.h"

namespace {

// One name in a folder: no slash, not the folder above.
bool OneName(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos && name != "..";
}

// name in folder opened once with flags, no link followed and no wait for a
// FIFO or a device; a regular file only.
int OpenIn(FileFolder folder, std::string_view name, int flags, bool needWrite, FileHandle& file, FileKind& kind)
{
    file.Fd = -1;
    kind = FileKind::None;
    if (!OneName(name))
        return FileErrorCode(EINVAL);
    std::string entry(name);
    int fd = SeamOpenAt(folder.Fd, entry.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        kind = error == ELOOP ? FileKind::Link : error == ENXIO ? FileKind::Socket : FileKind::None;
        if (error != ENOENT && error != ELOOP && error != ENXIO)
            kind = FileKind::Other;
        return FileErrorCode(error);
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        int error = errno;
        close(fd);
        kind = FileKind::Other;
        return FileErrorCode(error);
    }
    kind = FileKindOfMode(info.st_mode);
    return FileKeepRegular(fd, needWrite, info, file);
}

}  // namespace

int FileOpenFolder(std::string_view path, FileFolder& folder)
{
    folder.Fd = -1;
    std::string name = path.empty() ? std::string(".") : std::string(path);
    int fd = open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FileErrorCode(errno);
    folder.Fd = fd;
    return 0;
}

int FileOpenSubfolder(FileFolder parent, std::string_view name, FileFolder& folder, FileKind& kind)
{
    folder.Fd = -1;
    kind = FileKind::None;
    if (!OneName(name))
        return FileErrorCode(EINVAL);
    std::string entry(name);
    // O_PATH with O_NOFOLLOW opens a link itself: what the open met is then
    // looked at through the descriptor, never by the name again.
    int fd = openat(parent.Fd, entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        kind = error == ENOENT ? FileKind::None : FileKind::Other;
        return FileErrorCode(error);
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        int error = errno;
        close(fd);
        kind = FileKind::Other;
        return FileErrorCode(error);
    }
    kind = FileKindOfMode(info.st_mode);
    if (!S_ISDIR(info.st_mode)) {
        close(fd);
        return FileErrorCode(S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR);
    }
    folder.Fd = fd;
    return 0;
}

int FileOpenReadIn(FileFolder folder, std::string_view name, FileHandle& file)
{
    FileKind kind = FileKind::None;
    return OpenIn(folder, name, O_RDONLY, false, file, kind);
}

int FileOpenSharedIn(FileFolder folder, std::string_view name, FileHandle& file)
{
    FileKind kind = FileKind::None;
    return OpenIn(folder, name, O_RDWR, true, file, kind);
}

int FileOpenReadIn(FileFolder folder, std::string_view name, FileHandle& file, FileKind& kind)
{
    return OpenIn(folder, name, O_RDONLY, false, file, kind);
}

int FileOpenSharedIn(FileFolder folder, std::string_view name, FileHandle& file, FileKind& kind)
{
    return OpenIn(folder, name, O_RDWR, true, file, kind);
}

int FileCloseFolder(FileFolder& folder)
{
    int fd = folder.Fd;
    folder.Fd = -1;
    if (fd >= 0 && close(fd) != 0 && errno != EINTR)
        return FileErrorCode(errno);
    return 0;
}

int FileOpenFolderUnder(std::string_view root, std::string_view path, FileFolder& folder)
{
    folder.Fd = -1;
    FileFolder at;
    if (int code = FileOpenFolder(root, at))
        return code;
    for (std::size_t start = 0; start < path.size();) {
        std::size_t slash = path.find('/', start);
        std::string_view name = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        start = slash == std::string_view::npos ? path.size() : slash + 1;
        if (name.empty() || name == ".")
            continue;
        FileFolder next;
        FileKind kind = FileKind::None;
        int code = FileOpenSubfolder(at, name, next, kind);
        (void)FileCloseFolder(at);
        if (code != 0)
            return code;
        at = next;
    }
    folder = at;
    return 0;
}

// sqlite's unix files go through its table of system calls, which a program
// may change: while a folder is held, the calls that name a file of a held
// database, or its folder, are made relative to the folder's descriptor.
namespace {

struct Held {
    int Fd = -1;
    std::string Dir;   // the folder as sqlite spells it, without the last slash ("" for "/")
    std::string Name;  // the database's name in it: its -wal, -shm and -journal start with it
};
std::vector<Held>& HeldFolders()
{
    static std::vector<Held> held;
    return held;
}

sqlite3_syscall_ptr RealOpen = nullptr;
sqlite3_syscall_ptr RealAccess = nullptr;
sqlite3_syscall_ptr RealStat = nullptr;
sqlite3_syscall_ptr RealUnlink = nullptr;

// The held folder that path lies in, and path's name in it ("." for the
// folder itself); null for any other path.
const Held* HeldOf(const char* path, std::string& name)
{
    std::string_view whole(path);
    for (const Held& held : HeldFolders()) {
        if (whole == (held.Dir.empty() ? std::string_view("/") : std::string_view(held.Dir))) {
            name = ".";
            return &held;
        }
        std::size_t size = held.Dir.size();
        if (whole.size() <= size + 1 || whole.compare(0, size, held.Dir) != 0 || whole[size] != '/')
            continue;
        std::string_view rest = whole.substr(size + 1);
        if (rest.find('/') == std::string_view::npos && rest.compare(0, held.Name.size(), held.Name) == 0) {
            name.assign(rest);
            return &held;
        }
    }
    return nullptr;
}

int HeldOpen(const char* path, int flags, int mode)
{
    std::string name;
    if (const Held* held = HeldOf(path, name))
        return openat(held->Fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    return reinterpret_cast<int (*)(const char*, int, int)>(RealOpen)(path, flags, mode);
}

int HeldAccess(const char* path, int mode)
{
    std::string name;
    if (const Held* held = HeldOf(path, name))
        return faccessat(held->Fd, name.c_str(), mode, 0);
    return reinterpret_cast<int (*)(const char*, int)>(RealAccess)(path, mode);
}

int HeldStat(const char* path, struct stat* info)
{
    std::string name;
    if (const Held* held = HeldOf(path, name))
        return fstatat(held->Fd, name.c_str(), info, AT_SYMLINK_NOFOLLOW);
    return reinterpret_cast<int (*)(const char*, struct stat*)>(RealStat)(path, info);
}

int HeldUnlink(const char* path)
{
    std::string name;
    if (const Held* held = HeldOf(path, name))
        return unlinkat(held->Fd, name.c_str(), 0);
    return reinterpret_cast<int (*)(const char*)>(RealUnlink)(path);
}

// The calls taken over, once for the process.
bool TakeCalls(sqlite3_vfs* vfs)
{
    if (RealOpen != nullptr)
        return true;
    if (vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr || vfs->xSetSystemCall == nullptr)
        return false;
    const struct {
        const char* Name;
        sqlite3_syscall_ptr* Real;
        sqlite3_syscall_ptr Ours;
    } calls[] = {
        {"open", &RealOpen, reinterpret_cast<sqlite3_syscall_ptr>(HeldOpen)},
        {"access", &RealAccess, reinterpret_cast<sqlite3_syscall_ptr>(HeldAccess)},
        {"stat", &RealStat, reinterpret_cast<sqlite3_syscall_ptr>(HeldStat)},
        {"unlink", &RealUnlink, reinterpret_cast<sqlite3_syscall_ptr>(HeldUnlink)},
    };
    for (const auto& call : calls)
        if (vfs->xGetSystemCall(vfs, call.Name) == nullptr)
            return false;
    for (const auto& call : calls) {
        *call.Real = vfs->xGetSystemCall(vfs, call.Name);
        (void)vfs->xSetSystemCall(vfs, call.Name, call.Ours);
    }
    return true;
}

}  // namespace

int FileSqliteHold(FileFolder folder, std::string_view path)
{
    if (sqlite3_initialize() != SQLITE_OK)
        return FileErrorCode(ENOMEM);
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || !TakeCalls(vfs))
        return FileErrorCode(ENOSYS);
    std::string name(path);
    std::vector<char> full(static_cast<std::size_t>(vfs->mxPathname) + 1);
    int code = vfs->xFullPathname(vfs, name.c_str(), static_cast<int>(full.size()), full.data());
    // sqlite tells of a link on the way, which it then refuses to open.
    if (code == SQLITE_OK_SYMLINK)
        return FileErrorCode(ELOOP);
    if (code != SQLITE_OK)
        return FileErrorCode(ENAMETOOLONG);
    std::string spelt(full.data());
    std::size_t slash = spelt.rfind('/');
    if (slash == std::string::npos || slash + 1 == spelt.size())
        return FileErrorCode(EINVAL);
    Held held;
    held.Fd = folder.Fd;
    held.Dir = spelt.substr(0, slash);
    held.Name = spelt.substr(slash + 1);
    HeldFolders().push_back(held);
    return 0;
}

void FileSqliteLetGo(FileFolder folder)
{
    std::vector<Held>& held = HeldFolders();
    for (std::size_t i = held.size(); i-- > 0;)
        if (held[i].Fd == folder.Fd)
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
}
