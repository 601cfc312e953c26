// The configuration examples that the configuration guide and kelbrant.cfg(5)
// show are ones that a sysop can copy: kelbrant-check finds nothing in them
// that would fail, with the sample display files beside them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/tests/ToolRunner.h"

namespace {

std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The lines between the first opening line at or after the heading and the
// next closing line.
std::string Block(const std::string& text, const std::string& heading, const std::string& open,
                  const std::string& close)
{
    std::size_t at = text.find(heading);
    if (at == std::string::npos)
        return "";
    std::size_t start = text.find("\n" + open + "\n", at);
    if (start == std::string::npos)
        return "";
    start += open.size() + 2;
    std::size_t end = text.find("\n" + close + "\n", start - 1);
    return end == std::string::npos ? "" : text.substr(start, end + 1 - start);
}

// The text of a manual page's example as it reads on the screen.
std::string Unescaped(std::string text)
{
    for (std::size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at + 1))
        text.erase(at, 1);
    return text;
}

TEST(DocumentedExamples, EveryConfigurationShownPassesTheCheck)
{
    const std::string guide = FileText(std::string(KELBRANT_SOURCE) + "/docs/configuration.md");
    const std::string page = FileText(std::string(KELBRANT_SOURCE) + "/man/kelbrant.cfg.5");
    const struct {
        const char* Where;
        std::string Configuration;
    } examples[] = {
        {"docs/configuration.md, KELBRANT.CFG", Block(guide, "\n## KELBRANT.CFG\n", "```", "```")},
        {"kelbrant.cfg(5), EXAMPLES", Unescaped(Block(page, "\n.SH EXAMPLES\n", ".EX", ".EE"))},
    };
    for (const auto& example : examples) {
        SCOPED_TRACE(example.Where);
        ASSERT_NE(example.Configuration.find("255"), std::string::npos) << example.Configuration;
        ScratchFolder folder;
        for (const auto& entry : std::filesystem::directory_iterator(KELBRANT_EXAMPLES))
            if (entry.is_regular_file() && entry.path().filename() != "KELBRANT.CFG")
                std::filesystem::copy_file(entry.path(), folder.Path / entry.path().filename());
        folder.Write("KELBRANT.CFG", example.Configuration);
        RunResult check = RunTool(KELBRANT_CHECK, {"."}, folder.Path);
        EXPECT_EQ(check.Code, 0) << example.Configuration << check.Out;
        EXPECT_EQ(check.Out.find(": error: "), std::string::npos) << check.Out;
    }
}

}  // namespace
