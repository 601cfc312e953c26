// Both tools on a standard output that cannot take their report: the loss is
// said on standard error and the exit code is 2, never the code of a report
// that nobody saw.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tests/ToolRunner.h"

namespace {

struct FullOutputCase {
    const char* Tool;
    std::vector<std::string> Args;
    const char* Name;
};

TEST(ToolOutput, AFullStandardOutputIsExitCodeTwoAndAMessage)
{
    ScratchFolder folder;
    RunResult made = RunTool(KELBRANT_EXITINFO, {"make", "EXITINFO.BBS", "--level", "20"}, folder.Path);
    ASSERT_EQ(made.Code, 0) << made.Err;
    const FullOutputCase cases[] = {
        {KELBRANT_CHECK, {KELBRANT_EXAMPLES}, "kelbrant-check"},
        {KELBRANT_CHECK, {"--help"}, "kelbrant-check"},
        {KELBRANT_EXITINFO, {"show", "EXITINFO.BBS"}, "kelbrant-exitinfo"},
        {KELBRANT_EXITINFO, {"--help"}, "kelbrant-exitinfo"},
    };
    for (const FullOutputCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + c.Args[0]);
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", c.Tool};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        RunResult run = RunTool("/bin/sh", args, folder.Path);
        EXPECT_EQ(run.Code, 2);
        EXPECT_EQ(run.Err, std::string(c.Name) + ": cannot write the output: no space left on device\n");

        // The same command with somewhere to write succeeds.
        RunResult fine = RunTool(c.Tool, c.Args, folder.Path);
        EXPECT_EQ(fine.Code, 0) << fine.Err;
        EXPECT_NE(fine.Out, "");
    }
}

}  // namespace
