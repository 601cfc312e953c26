// kelbrant-check --log: what each kind of KELBRANT_LOG value gets, and why a
// log that cannot be used is refused.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tools/tests/ToolRunner.h"

namespace {

// Gives kelbrant-check --log files, links, folders, a FIFO and a device and compares its whole
// answer and exit code, 0 for a log that can be used and 1 for one that cannot. Two tests hand
// tables of LogCase to RunCases; the third starts the tool in a private mount namespace with /proc
// covered. File modes do not stop the superuser, so refusals over permission are tried as user
// 65534 when the tests run as root.
const std::string Dropped = "a line that it cannot take at once is dropped, and the last line counts them";

struct LogCase {
    std::string Where;
    int Code;
    std::string Out;  // after the "log: WHERE" line
};

void RunCases(const std::vector<LogCase>& cases, const std::filesystem::path& folder, bool asNobody)
{
    for (const LogCase& c : cases) {
        SCOPED_TRACE("--log " + c.Where);
        // setpriv gives up the user, the group and the extra groups and then becomes the tool, so
        // the exit code and output are the tool's own. Standard error must be empty, so setpriv
        // may not complain either.
        RunResult r =
            asNobody ? RunTool("/usr/bin/setpriv",
                               {"--reuid=65534", "--regid=65534", "--clear-groups", KELBRANT_CHECK, "--log", c.Where},
                               folder)
                     : RunTool(KELBRANT_CHECK, {"--log", c.Where}, folder);
        EXPECT_EQ(r.Code, c.Code);
        EXPECT_EQ(r.Out, "log: " + c.Where + "\n" + c.Out);
        EXPECT_EQ(r.Err, "");
    }
}

TEST(CheckLog, EveryKindOfLogIsToldAndOneThatCannotBeUsedSaysWhy)
{
    ScratchFolder scratch;
    const std::string dir = scratch.Path.string();
    scratch.Write("kelbrant.log", "earlier lines\n");
    // symlink does not ask whether its target exists, which is what makes the dangling link
    // possible. The FIFO made below has no reader and still counts as usable.
    ASSERT_EQ(symlink((dir + "/kelbrant.log").c_str(), (dir + "/link.log").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/nowhere.log").c_str(), (dir + "/dangling.log").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    const std::string relative = "note: a relative path is taken from the folder the program runs in\n";
    RunCases(
        {
            {dir + "/kelbrant.log", 0, "usable: yes: a file, appended to\n"},
            {"kelbrant.log", 0, relative + "usable: yes: a file, appended to\n"},
            {dir + "/new.log", 0, "usable: yes: no such file yet: the first run makes it, with mode 0640\n"},
            {dir + "/link.log", 1,
             "usable: no: a symbolic link to " + dir +
                 "/kelbrant.log: the log is never opened through a link, so the run logs nothing; name the file "
                 "itself\n"},
            {dir + "/dangling.log", 1,
             "usable: no: a symbolic link to " + dir +
                 "/nowhere.log: the log is never opened through a link, so the run logs nothing; name the file "
                 "itself\n"},
            {dir, 1, "usable: no: a folder: name a file in it\n"},
            {dir + "/nowhere/kelbrant.log", 1, "usable: no: the folder " + dir + "/nowhere does not exist\n"},
            {dir + "/kelbrant.log/x", 1, "usable: no: Not a directory\n"},
            {dir + "/fifo", 0,
             "usable: yes: a FIFO: the run logs nothing when no program reads it as the run starts; " + Dropped + "\n"},
            {"/dev/null", 0, "usable: yes: a device or socket, written as it is; " + Dropped + "\n"},
            {"stderr", 0,
             "usable: yes: standard error of the run, never when that is the caller's line; " + Dropped + "\n"},
            {"", 1, "usable: no: empty: nothing is logged\n"},
        },
        scratch.Path, false);
    // The file is as it was, and the check made none.
    EXPECT_EQ(scratch.Read("kelbrant.log"), "earlier lines\n");
    struct stat info {};
    // lstat does not follow links. nowhere.log is the target of the dangling link, so it would
    // exist now had the tool opened that link to create a file.
    EXPECT_NE(lstat((dir + "/new.log").c_str(), &info), 0);
    EXPECT_NE(lstat((dir + "/nowhere.log").c_str(), &info), 0);
}

TEST(CheckLog, AFileOrFolderThatTheUserMayNotWriteIsRefused)
{
    ScratchFolder scratch;
    const std::string dir = scratch.Path.string();
    scratch.Write("kelbrant.log", "earlier lines\n");
    ASSERT_EQ(mkdir((dir + "/closed").c_str(), 0555), 0);
    ASSERT_EQ(chmod((dir + "/kelbrant.log").c_str(), 0444), 0);
    // The superuser may write anything: the check then runs as nobody.
    const bool asNobody = geteuid() == 0;
    if (asNobody) {
        // Other users must be able to pass through the folder. The trial run with --help separates
        // a machine where the tool cannot run as nobody, which skips the test, from a wrong answer
        // about the log.
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        if (RunTool("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", KELBRANT_CHECK, "--help"},
                    scratch.Path)
                .Code != 0)
            GTEST_SKIP() << "the check cannot run as nobody here (setpriv, or a folder on the way)";
    }
    RunCases(
        {
            {dir + "/kelbrant.log", 1, "usable: no: permission denied: this user may not write it\n"},
            {dir + "/closed/kelbrant.log", 1,
             "usable: no: permission denied: the folder " + dir + "/closed does not let this user make the file\n"},
        },
        scratch.Path, asNobody);
}

// Without /proc (a chroot or a container), the file is looked at through the
// descriptor that opened it all the same: the system's permission check
// answers for it.
TEST(CheckLog, WithoutProcAFileIsStillToldFromItsDescriptor)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime reads /proc at the start.
    GTEST_SKIP() << "sanitized build: its runtime needs /proc";
#endif
    if (geteuid() != 0)
        GTEST_SKIP() << "a private mount namespace needs the superuser";
    ScratchFolder scratch;
    const std::string dir = scratch.Path.string();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    scratch.Write("open.log", "");
    scratch.Write("closed.log", "");
    ASSERT_EQ(chmod((dir + "/closed.log").c_str(), 0444), 0);
    // sh -c takes the first word after the script as $0 and the rest as $@, so exec runs the given
    // command in place of the shell. The && chain reaches it only when the mount worked and
    // /proc/self is gone. Private propagation keeps the mount out of the rest of the system.
    const std::string hide = "mount -t tmpfs hidden /proc && test ! -e /proc/self && exec \"$0\" \"$@\"";
    auto run = [&](const std::vector<std::string>& command) {
        std::vector<std::string> args = {"--mount", "--propagation", "private", "/bin/sh", "-c", hide};
        args.insert(args.end(), command.begin(), command.end());
        return RunTool("/usr/bin/unshare", args, scratch.Path);
    };
    // Tries the arrangement with a harmless command first, so that a refused namespace or mount
    // skips the test.
    if (run({"/bin/true"}).Code != 0)
        GTEST_SKIP() << "no private mount namespace with /proc hidden here";
    // Root could write closed.log in spite of its mode, so setpriv comes inside the namespace,
    // after the mount that needs root. The log path must stay the last word of a command, since
    // the loop takes it from there for the expected first line.
    const struct {
        std::vector<std::string> Command;
        int Code;
        std::string Out;
    } cases[] = {
        {{KELBRANT_CHECK, "--log", dir + "/open.log"}, 0, "usable: yes: a file, appended to\n"},
        {{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KELBRANT_CHECK, "--log",
          dir + "/closed.log"},
         1,
         "usable: no: permission denied: this user may not write it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Command.back());
        RunResult r = run(c.Command);
        EXPECT_EQ(r.Code, c.Code) << r.Err;
        EXPECT_EQ(r.Out, "log: " + c.Command.back() + "\n" + c.Out);
    }
}

}  // namespace
