#pragma once
// A whole run of the program in a scratch folder of its own, with the fake
// driver and console and the real file layer over the faulty seam: the
// host's files as a test starts, the run in a child process, and what the
// run left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run/Run.h"
#include "tests/faults/FaultySeam.h"
#include "tests/fakes/FakeDriver.h"

inline std::string ReadAll(const std::string& path)
{
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "(missing)";
    char block[4096];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0)
        bytes.append(block, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
}

inline void WriteAll(const std::string& path, const std::string& bytes, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

inline std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The caller's record: SAM CALLER, 25 calls, 2 messages, level 20, an ANSI
// terminal, 2400 baud; then 424 bytes that a newer host wrote after it.
inline std::string OldRecord()
{
    std::string bytes(476, '\0');
    bytes[0] = '\x60';  // 2400 baud
    bytes[1] = '\x09';
    const std::string name = "SAM CALLER";
    bytes[241] = static_cast<char>(name.size());
    bytes.replace(242, name.size(), name);
    bytes[241 + 119] = '\x08';
    bytes[241 + 128] = '\x02';
    bytes[241 + 132] = '\x14';
    bytes[241 + 134] = '\x19';
    for (unsigned i = 0; i < 424; ++i)
        bytes.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    return bytes;
}

// The same record after the run: level 20 over the ratio is given level 15.
inline std::string NewRecord()
{
    std::string bytes = OldRecord();
    bytes[241 + 132] = '\x0f';
    return bytes;
}

// The caller's line stands in the second 4096-byte block of the file.
inline std::string Configuration()
{
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "; " + std::string(76, static_cast<char>('a' + i % 26)) + "\r\n";
    text += "10 5 20 5\r\n20 10 30 15\r\n30 0 31 31\r\n";
    return text;
}

// Longer than one 65536-byte block of the player; the Ctrl-Z is in the second.
inline std::string DisplayFile()
{
    std::string text =
        "Hello \x06"
        "A!\r\n";
    for (int i = 0; i < 900; ++i)
        text += "Line " + std::to_string(i) + std::string(70, '.') + "\r\n";
    text +=
        "\x1a"
        "not shown";
    return text;
}

class FaultRun : public ::testing::Test {
protected:
    std::string Base;     // the scratch folder
    std::string Folder;   // the program's folder and the current folder of the run
    std::string Console;  // what the run wrote to its console

    void SetUp() override
    {
        char pattern[] = "/tmp/kelbrant-faults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Base = pattern;
        Folder = Base + "/run";
        ASSERT_EQ(mkdir(Folder.c_str(), 0755), 0);
        WriteAll(Folder + "/EXITINFO.BBS", OldRecord(), 0640);
        WriteAll(Folder + "/KELBRANT.CFG", Configuration(), 0644);
        WriteAll(Folder + "/RatioBad.ans", DisplayFile(), 0644);
    }

    void TearDown() override
    {
        for (const std::string& name : Entries(Folder))
            unlink((Folder + "/" + name).c_str());
        rmdir(Folder.c_str());
        for (const std::string& name : Entries(Base))
            unlink((Base + "/" + name).c_str());
        rmdir(Base.c_str());
    }

    // In the child: the faults armed, the console kept in a file, the run.
    [[noreturn]] void Run(const std::vector<SeamFault>& faults, std::size_t writeLimit = 0, bool trace = false)
    {
        int console = open((Base + "/console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(console, 2);
        if (trace)
            TraceCalls(open((Base + "/trace").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (chdir(Folder.c_str()) != 0)
            _exit(90);
        ResetFake();
        ClearFaults();
        LimitWrites(writeLimit);
        for (const SeamFault& fault : faults)
            ArmFault(fault);
        const char* arguments[] = {"1", Folder.c_str()};
        RunProgram(2, arguments);
    }

    std::string ConsoleText() { return ReadAll(Base + "/console"); }
    std::string Trace() { return ReadAll(Base + "/trace"); }
    std::string Record() { return ReadAll(Folder + "/EXITINFO.BBS"); }

    mode_t RecordMode()
    {
        struct stat info;
        return stat((Folder + "/EXITINFO.BBS").c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
};
