/*
 * The first call of ScratchFolder makes a uniquely named folder and registers RemoveScratchFolder
 * for the end of the process; later calls return the same path. WriteWholeFile and ReadWholeFile
 * move whole files through plain descriptors. A failure to make the folder or to write aborts the
 * process, while a file that cannot be opened for reading gives an empty string.
 */
#pragma once
// A scratch folder for the fuzz targets that need real files, on a memory
// file system when there is one, made once per process.

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

inline std::string& ScratchName()
{
    static std::string name;
    return name;
}

// The folder and what the targets left in it go when the process ends.
inline void RemoveScratchFolder()
{
    const std::string& folder = ScratchName();
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.' || (entry->d_name[1] != '\0' && entry->d_name[1] != '.'))
                unlink((folder + "/" + entry->d_name).c_str());
        closedir(dir);
    }
    // rmdir takes only an empty folder, hence the unlinks before it.
    rmdir(folder.c_str());
}

inline const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        if (const char* tmp = std::getenv("KELBRANT_FUZZ_TMP"))
            base = tmp;
        std::string pattern = base + "/kelbrant-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        // The name is filled before the handler is registered, so it is destroyed only after the
        // handler has run. The constant in ScratchFolder is completed later and is gone by then,
        // so the handler must not use it.
        ScratchName() = pattern;
        std::atexit(RemoveScratchFolder);
        return pattern;
    }();
    return folder;
}

inline void WriteWholeFile(const std::string& path, std::string_view bytes, mode_t mode = 0644)
{
    // open applies the mode only to a file that it creates, so an old file would keep its own.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than it was given; the loop goes on from there.
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            std::perror("write");
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

inline std::string ReadWholeFile(const std::string& path)
{
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char block[4096];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0)
        bytes.append(block, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
}
