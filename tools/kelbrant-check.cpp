// kelbrant-check DIR: reads DIR/KELBRANT.CFG with kelbrant's own reader and
// rules, but looks at every line instead of stopping at one caller's. It
// reports what would make a run fail, and what would work otherwise than a
// sysop may expect, one finding per output line, and then shows what the
// callers of each level get and which display file they see.
//
// Exit code: 0 when nothing would fail, 1 when something would, 2 when the
// file cannot be read.
//
// The stages live in tools/check/: the lines, the findings, the display
// files and the caller table.

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "tools/ToolText.h"
#include "tools/check/Board.h"
#include "tools/check/Callers.h"
#include "tools/check/Display.h"
#include "tools/check/Findings.h"
#include "tools/check/HostLevels.h"
#include "tools/check/HostLimits.h"
#include "tools/check/Line.h"
#include "tools/check/Log.h"
#include "tools/check/Lines.h"
#include "tools/check/Record.h"

namespace {

// The command line: the folder, and the options that take a value, each
// carried out by a stage of its own.
struct CheckArguments {
    bool Help = false;
    bool List = false;
    std::string_view Format;
    std::string_view Dir;
    std::vector<std::pair<std::string_view, std::string_view>> Options;
};

// The options of the form "--name VALUE".
const std::vector<std::string_view> ValueOptions = {"--record", "--line", "--log", "--board"};

bool ParseArguments(int argc, char** argv, CheckArguments& args)
{
    bool haveDir = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            args.Help = true;
            continue;
        }
        if (arg == "--list") {
            args.List = true;
            continue;
        }
        if (arg == "--format") {
            if (i + 1 == argc)
                return false;
            args.Format = argv[++i];
            continue;
        }
        bool known = false;
        for (std::string_view name : ValueOptions)
            known = known || arg == name;
        if (known) {
            if (i + 1 == argc)
                return false;
            args.Options.emplace_back(arg, argv[++i]);
            continue;
        }
        if (haveDir || arg.empty())
            return false;
        args.Dir = arg;
        haveDir = true;
    }
    return true;
}

int Usage(std::FILE* to, int code)
{
    std::fprintf(to,
                 "usage: kelbrant-check DIR\n"
                 "       kelbrant-check --record FILE DIR\n"
                 "       kelbrant-check --line SETTING\n"
                 "       kelbrant-check --log WHERE\n"
                 "       kelbrant-check --board HOST:BBSDIR [--list] [--format text|csv|json] DIR\n"
                 "Checks DIR/KELBRANT.CFG and the display files in DIR as kelbrant would use them;\n"
                 "with --record, shows what a run on the record FILE would do, writing nothing;\n"
                 "with --line, opens the line that SETTING names as kelbrant would, sending nothing;\n"
                 "with --log, tells whether KELBRANT_LOG=WHERE can take the log, and if not why;\n"
                 "with --board, shows what kelbrant would do to every caller of the board at BBSDIR\n"
                 "(HOST synchronet or wwiv) if each called now, writing nothing.\n");
    return code;
}

int CheckFolder(std::string_view folder)
{
    std::string dir(folder);
    if (dir.back() != '/')
        dir += '/';
    std::string path = FileResolvePath(dir, "KELBRANT.CFG");
    ConfigText text;
    std::size_t total = 0;
    bool opened = false;
    if (int code = ReadWholeFile(path, text.Data, SIZE_MAX, total, opened)) {
        std::fprintf(stderr, "kelbrant-check: cannot %s %s: %s\n", opened ? "read" : "open", Printable(path).c_str(),
                     ErrorText(code).c_str());
        return 2;
    }
    ReadConfigLines(text);
    FindingList findings;
    FindLineProblems(text, findings);
    DisplayUses uses;
    FindDisplayUses(dir, text, uses);
    ReportMissingDisplayFiles(dir, uses, findings);
    CheckDisplayContents(dir, uses, findings);
    FindFileProblems(text, findings);
    FindHostLevelProblems(text, findings);
    FindHostLimits(text, findings);
    std::size_t errors = PrintFindings(Printable(path), findings);
    PrintCallerTable(dir, text, uses);
    PrintDisplayTable(dir, uses);
    return errors != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CheckArguments args;
    if (!ParseArguments(argc, argv, args))
        return Usage(stderr, 2);
    if (args.Help)
        return FinishOutput("kelbrant-check", Usage(stdout, 0));
    if (args.Options.size() > 1)
        return Usage(stderr, 2);
    bool board = args.Options.size() == 1 && args.Options[0].first == "--board";
    BoardFormat format = BoardFormat::Text;
    if ((args.List || !args.Format.empty()) && !board)
        return Usage(stderr, 2);
    if (!args.Format.empty() && !BoardFormatFromName(args.Format, format))
        return Usage(stderr, 2);
    for (const auto& [name, value] : args.Options) {
        if (name == "--line" && args.Dir.empty())
            return FinishOutput("kelbrant-check", CheckLine(std::string(value).c_str()));
        if (name == "--log" && args.Dir.empty())
            return FinishOutput("kelbrant-check", CheckLog(std::string(value).c_str()));
        if (name == "--board" && !args.Dir.empty())
            return FinishOutput("kelbrant-check", CheckBoard(value, args.Dir, args.List, format));
        if (name == "--record" && !args.Dir.empty())
            return FinishOutput("kelbrant-check", CheckRecord(value, args.Dir));
        return Usage(stderr, 2);
    }
    if (args.Dir.empty())
        return Usage(stderr, 2);
    return FinishOutput("kelbrant-check", CheckFolder(args.Dir));
}
