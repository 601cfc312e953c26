// kelbrant-check --show on a real terminal whose other end the test holds:
// the display as the caller sees it, its key wait live, the code page as the
// terminal shows it, and nothing written.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/tests/ToolRunner.h"

namespace {

struct Terminal {
    int Master = -1;
    pid_t Child = -1;
};

// The program on a new pseudo-terminal as its controlling terminal and its
// standard input, output and error.
Terminal Start(const std::vector<std::string>& args, const std::filesystem::path& folder,
               const std::vector<std::pair<std::string, std::string>>& environment)
{
    Terminal t;
    t.Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.Master < 0 || grantpt(t.Master) != 0 || unlockpt(t.Master) != 0)
        return t;
    std::string slave = ptsname(t.Master);
    t.Child = fork();
    if (t.Child == 0) {
        setsid();
        int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0 || chdir(folder.c_str()) != 0)
            _exit(126);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(KELBRANT_CHECK));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KELBRANT_CHECK, argv.data());
        _exit(127);
    }
    return t;
}

// What the terminal shows within ms milliseconds, until text is there.
bool ReadUntil(const Terminal& t, std::string& seen, const std::string& text, int ms)
{
    for (int waited = 0; waited < ms && seen.find(text) == std::string::npos; waited += 20) {
        pollfd p{t.Master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char block[4096];
            ssize_t n = read(t.Master, block, sizeof block);
            if (n <= 0)
                return false;
            seen.append(block, static_cast<std::size_t>(n));
        }
    }
    return seen.find(text) != std::string::npos;
}

int Finish(Terminal& t, std::string& seen)
{
    ReadUntil(t, seen, "\x01never\x01", 300);
    int status = 0;
    for (int i = 0; i < 250 && waitpid(t.Child, &status, WNOHANG) == 0; ++i)
        usleep(20000);
    if (waitpid(t.Child, &status, WNOHANG) == 0) {
        kill(t.Child, SIGKILL);
        waitpid(t.Child, &status, 0);
    }
    close(t.Master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Show, PlaysTheDisplayAsTheCallerSeesItWithItsKeyWaitLive)
{
    ScratchFolder folder;
    folder.Write("KELBRANT.CFG", "20 10 30 15\r\n");
    // A frame line of the code page, the caller's name, then a key wait.
    folder.Write("RatioBad.ans",
                 "\xBA"
                 " Hi \x06"
                 "A, \x0b"
                 "C!\x01"
                 "after the key\x1a");
    const std::string before = "Hi SAM CALLER, 20!";
    const struct {
        const char* Screen;  // KELBRANT_SCREEN: how the terminal shows the code page
        std::string Frame;
    } cases[] = {{"utf8", "\xE2\x95\x91"}, {"cp437", "\xBA"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Screen);
        const std::string log = (folder.Path / "kelbrant.log").string();
        Terminal t = Start({"--show", "ratio-bad", "."}, folder.Path,
                           {{"KELBRANT_SCREEN", c.Screen}, {"KELBRANT_LOG", log}, {"LANG", "C.UTF-8"}});
        ASSERT_GE(t.Child, 0);
        std::string seen;
        EXPECT_TRUE(ReadUntil(t, seen, before, 5000)) << seen;
        EXPECT_NE(seen.find(c.Frame + " " + before), std::string::npos) << seen;
        // The key wait holds the rest until a key comes.
        ReadUntil(t, seen, "after the key", 400);
        EXPECT_EQ(seen.find("after the key"), std::string::npos) << "the key wait did not wait: " << seen;
        ASSERT_EQ(write(t.Master, "\r", 1), 1);
        EXPECT_TRUE(ReadUntil(t, seen, "after the key", 5000)) << seen;
        EXPECT_EQ(Finish(t, seen), 0) << seen;
        EXPECT_EQ(seen.find("Carrier Lost"), std::string::npos) << seen;
        EXPECT_FALSE(std::filesystem::exists(log)) << "the preview wrote to the log";
    }
    // Nothing but the two files is in the folder.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path))
        ++files;
    EXPECT_EQ(files, 2u);
}

// The figures come from a record when one is named, and the file may be
// named as it is; a name that is neither a file nor a class is refused.
TEST(Show, TakesTheFiguresOfARecordAndAFileByItsName)
{
    ScratchFolder folder;
    folder.Write("KELBRANT.CFG", "30 10 50 20\r\n");
    folder.Write("Menu.ans",
                 "Hello \x06"
                 "A, level \x0b"
                 "C, \x06"
                 "P calls.\x1a");
    RunResult made = RunTool(KELBRANT_EXITINFO,
                             {"make", "DOOR.SYS", "--host", "wwiv", "--name", "Alice Caller", "--level", "30",
                              "--calls", "20", "--msgs", "4"},
                             folder.Path);
    ASSERT_EQ(made.Code, 0) << made.Err;
    const std::string record = folder.Read("DOOR.SYS");
    Terminal t = Start({"--show", "Menu.ans", ".", "--record", "DOOR.SYS"}, folder.Path, {{"KELBRANT_SCREEN", "utf8"}});
    ASSERT_GE(t.Child, 0);
    std::string seen;
    EXPECT_TRUE(ReadUntil(t, seen, "Hello Alice Caller, level 30, 20 calls.", 5000)) << seen;
    EXPECT_EQ(Finish(t, seen), 0) << seen;
    EXPECT_TRUE(folder.Read("DOOR.SYS") == record) << "the record was written";

    RunResult wrong = RunTool(KELBRANT_CHECK, {"--show", "nosuch", "."}, folder.Path);
    EXPECT_EQ(wrong.Code, 2);
    EXPECT_EQ(wrong.Err,
              "kelbrant-check: --show takes a display file in ./ or a class (special, exempt, ratio-ok, "
              "ratio-bad), not nosuch\n");
}

}  // namespace
