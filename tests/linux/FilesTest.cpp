// The file layer's opens on real files: what stands under a host's name is
// opened once and told by its descriptor, and a link in the sysop's folder
// is followed only for those who could have made it there.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Files.h"

namespace {

namespace testdisk {

// A fresh folder, removed with all in it when the holder goes.
struct TempDir {
    // Stays empty when mkdtemp fails, and the destructor then removes nothing.
    std::string Path;

    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelbrant-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's in place, so the pattern has to be a
        // writable string.
        if (mkdtemp(pattern.data()) != nullptr)
            Path = pattern;
    }
    ~TempDir()
    {
        // The overload that takes an error code reports a failed removal there instead of throwing
        // out of a destructor.
        std::error_code ignored;
        if (!Path.empty())
            std::filesystem::remove_all(Path, ignored);
    }
    // A copy would hold the same path, and the first of the two to go would delete the folder
    // under the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string operator/(const std::string& name) const { return Path + "/" + name; }
};

}  // namespace testdisk

// Returns void because ASSERT_NE needs it; a failed open ends this function only, and the calling
// test runs on. A file already there is emptied and written again, keeping its inode.
void Write(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Reads on from the descriptor's present position and leaves it open, so the caller still has to
// close it. A read error ends the loop like the end of the file does, and shows up as a text that
// is too short.
std::string ReadAll(FileHandle file)
{
    std::string text;
    char block[256];
    std::size_t got = 0;
    while (FileRead(file, block, sizeof block, got) == 0 && got > 0)
        text.append(block, got);
    return text;
}

// Turns a kind into a word so that a failed comparison prints "fifo" and not a number. The switch
// has no default, which lets a compiler warn when a new kind is not handled.
const char* KindText(FileKind kind)
{
    switch (kind) {
    case FileKind::None:
        return "none";
    case FileKind::Regular:
        return "regular";
    case FileKind::Folder:
        return "folder";
    case FileKind::Fifo:
        return "fifo";
    case FileKind::Device:
        return "device";
    case FileKind::Link:
        return "link";
    case FileKind::Socket:
        return "socket";
    case FileKind::Other:
        return "other";
    }
    return "?";
}

}  // namespace

TEST(FileFind, WhatStandsUnderTheNameIsToldByTheDescriptorThatOpenedIt)
{
    enum class Make { Nothing, File, ReadOnly, Folder, Fifo, Link, Socket };
    const struct {
        const char* Claim;
        Make What;
        FileKind Kind;
        int Error;
        // Compared for regular files only; the 0 in the other rows is never looked at.
        int WriteError;
    } cases[] = {
        {"a file", Make::File, FileKind::Regular, 0, 0},
        {"a file without write permission, read-only also for root", Make::ReadOnly, FileKind::Regular, 0, EACCES},
        {"a folder", Make::Folder, FileKind::Folder, EACCES, 0},
        {"a FIFO with no writer, without waiting", Make::Fifo, FileKind::Fifo, EACCES, 0},
        {"a link to a file, never followed", Make::Link, FileKind::Link, ELOOP, 0},
        {"a socket", Make::Socket, FileKind::Socket, ENXIO, 0},
        {"nothing", Make::Nothing, FileKind::None, ENOENT, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        testdisk::TempDir dir;
        const std::string path = dir / "DOOR.SYS";
        // Written in every case, so that the link case points at a file that exists: its ELOOP
        // comes from the link itself, not from a missing target.
        Write(dir / "target", "the target");
        switch (c.What) {
        case Make::Nothing:
            break;
        case Make::File:
        case Make::ReadOnly:
            Write(path, "the record");
            // The mode is set after the writing, since a file already at 0444 could not be opened
            // for writing by an ordinary user.
            ASSERT_EQ(chmod(path.c_str(), c.What == Make::File ? 0640 : 0444), 0);
            break;
        case Make::Folder:
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            break;
        case Make::Fifo:
            // Nobody ever opens this FIFO for writing, so a plain blocking open for reading would
            // hang the test here.
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            break;
        case Make::Link:
            ASSERT_EQ(symlink("target", path.c_str()), 0);
            break;
        case Make::Socket: {
            int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un where{};
            where.sun_family = AF_UNIX;
            // The path and its closing zero must both fit the fixed array, hence less than and not
            // equal. A path such as /tmp/kelbrant-XXXXXX/DOOR.SYS has 29 characters and takes 30
            // bytes.
            ASSERT_LT(path.size(), sizeof where.sun_path);
            std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
            ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0) << std::strerror(errno);
            // Closing the socket does not remove its name, so a socket file is left standing for
            // FileFind to meet.
            close(s);
            break;
        }
        }
        FileFound found;
        FileFind(dir.Path + "/", "DOOR.SYS", true, found);
        EXPECT_EQ(found.Path, path);
        EXPECT_STREQ(KindText(found.Kind), KindText(c.Kind));
        EXPECT_EQ(found.Error, c.Error) << std::strerror(found.Error);
        if (c.Kind == FileKind::Regular) {
            EXPECT_EQ(found.WriteError, c.WriteError);
            EXPECT_GT(found.ModifiedNs, 0);
            EXPECT_EQ(ReadAll(found.File), "the record");
            EXPECT_EQ(FileClose(found.File), 0);
        } else {
            EXPECT_LT(found.File.Fd, 0) << "only a regular file stays open";
        }
    }
}

// What was read is what was opened, whatever comes under the name after.
TEST(FileFind, TheFileOpenedIsReadEvenWhenTheNameIsSwappedAfter)
{
    testdisk::TempDir dir;
    Write(dir / "EXITINFO.BBS", "the host's");
    FileFound found;
    FileFind(dir.Path + "/", "EXITINFO.BBS", true, found);
    ASSERT_EQ(found.Error, 0);
    // The new text goes to a second file that is then renamed over the first. Writing to the old
    // name directly would change the very file that is open, and prove nothing. After the rename,
    // the old file lives on through its descriptor alone.
    Write(dir / "planted", "planted");
    ASSERT_EQ(rename((dir / "planted").c_str(), (dir / "EXITINFO.BBS").c_str()), 0);
    EXPECT_EQ(ReadAll(found.File), "the host's");
    EXPECT_EQ(FileClose(found.File), 0);
}

TEST(FileFind, TheExactNameElseTheFirstInByteOrderElseNothing)
{
    // Capitals sort before small letters in byte order, so "Door.Sys" comes before "door.sys". The
    // last row has one name a letter short and one with more after it: neither may match.
    const struct {
        std::vector<std::string> Names;
        std::string Found;  // "" for none
    } cases[] = {
        {{"DOOR.SYS", "door.sys"}, "DOOR.SYS"},
        {{"door.sys", "Door.Sys"}, "Door.Sys"},
        {{"door.sys"}, "door.sys"},
        {{"DOOR.SY", "DOOR.SYS.OLD"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Found);
        testdisk::TempDir dir;
        // Each file holds its own name, so the text read back tells which one was opened.
        for (const std::string& name : c.Names)
            Write(dir / name, name);
        FileFound found;
        FileFind(dir.Path + "/", "DOOR.SYS", false, found);
        if (c.Found.empty()) {
            EXPECT_EQ(found.Error, ENOENT);
            EXPECT_STREQ(KindText(found.Kind), "none");
            continue;
        }
        EXPECT_EQ(found.Path, dir / c.Found);
        EXPECT_EQ(ReadAll(found.File), c.Found);
        EXPECT_EQ(FileClose(found.File), 0);
        // The lookup that only gives a path must choose the same name as the one that opens the
        // file.
        EXPECT_EQ(FileResolvePath(dir.Path + "/", "DOOR.SYS"), dir / c.Found);
    }
}

// The sysop's files may be links that the sysop made; a link of anyone else
// is not followed, and a link to what is no file is no file.
TEST(FileOpenRead, ALinkIsFollowedOnlyWhenRootTheUserOrTheFoldersOwnerMadeIt)
{
    // As the test runs as root, the user and root are the same id here, and the cases do not tell
    // those two rules apart.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a link of another user's";
    const uid_t other = 65534;
    const struct {
        const char* Claim;
        // Relative to the folder that holds the link: from files, "../art/file" reaches art/file
        // in the temporary folder.
        const char* Target;
        uid_t LinkOwner;
        uid_t FolderOwner;
        // What FileOpenRead returns: 0, an errno value, or FileErrorForeignLink for a link it
        // refuses to follow.
        int Code;
    } cases[] = {
        {"a link of root's", "../art/file", 0, 0, 0},
        {"a link of the folder's owner", "../art/file", other, other, 0},
        {"a link of another user's", "../art/file", other, 0, FileErrorForeignLink},
        {"a link of root's to a FIFO, without waiting", "../art/fifo", 0, 0, EACCES},
        {"a link of root's to nothing", "../art/none", 0, 0, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Claim);
        testdisk::TempDir dir;
        ASSERT_EQ(mkdir((dir / "art").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "files").c_str(), 0755), 0);
        Write(dir / "art/file", "the art");
        ASSERT_EQ(mkfifo((dir / "art/fifo").c_str(), 0644), 0);
        const std::string link = dir / "files/RatioBad.ans";
        ASSERT_EQ(symlink(c.Target, link.c_str()), 0);
        // lchown changes the link itself; chown would follow it and change the target's owner, or
        // fail where the target is missing.
        ASSERT_EQ(lchown(link.c_str(), c.LinkOwner, c.LinkOwner), 0);
        // The second and third cases have the same link owner and differ only here: with the
        // folder owned by 65534 the link is followed, with the folder owned by 0 it is refused.
        ASSERT_EQ(chown((dir / "files").c_str(), c.FolderOwner, c.FolderOwner), 0);
        FileHandle file;
        EXPECT_EQ(FileOpenRead(link, file), c.Code);
        if (c.Code == 0) {
            EXPECT_EQ(ReadAll(file), "the art");
            EXPECT_EQ(FileClose(file), 0);
        } else {
            EXPECT_LT(file.Fd, 0);
        }
    }
}
