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
#include "tools/check/Show.h"

namespace {

const char* const Tool = "kelbrant-check";

// The options, each carried out by a stage of its own.
const std::vector<ToolOption> Options = {
    {"--record", "FILE"},
    // What an empty FOSSIL_COMn or KELBRANT_LOG does is a fair question.
    {"--line", "SETTING", true},
    {"--no-open", ""},
    {"--log", "WHERE", true},
    {"--show", "FILE|CLASS"},
    {"--board", "HOST:BBSDIR"},
    {"--list", ""},
    {"--format", "text|csv|json"},
};

// The stream and the code are both the caller's, so help asked for goes to standard output with 0
// and a bare command gets the same text on standard error with 2. The code comes back unchanged,
// which lets main print and return in one expression.
int Usage(std::FILE* to, int code)
{
    std::fprintf(to,
                 "usage: kelbrant-check DIR\n"
                 "       kelbrant-check --record FILE DIR\n"
                 "       kelbrant-check --show FILE|CLASS DIR [--record FILE]\n"
                 "       kelbrant-check --line SETTING [--no-open]\n"
                 "       kelbrant-check --log WHERE\n"
                 "       kelbrant-check --board HOST:BBSDIR [--list] [--format text|csv|json] DIR\n"
                 "       kelbrant-check --help | --version\n"
                 "Checks DIR/KELBRANT.CFG and the display files in DIR as kelbrant would use them;\n"
                 "with --record, shows what a run on the record FILE would do, writing nothing;\n"
                 "with --show, plays a display file (a file in DIR, or the class's: special, exempt,\n"
                 "  ratio-ok or ratio-bad) on this terminal as the caller would see it, with the\n"
                 "  figures of the record FILE or sample ones, writing nothing;\n"
                 "with --line, opens the line that SETTING names as kelbrant would, sending nothing;\n"
                 "  with --no-open, looks at the setting and what it names without opening it;\n"
                 "with --log, tells whether KELBRANT_LOG=WHERE can take the log, and if not why;\n"
                 "with --board, shows what kelbrant would do to every caller of the board at BBSDIR\n"
                 "(HOST synchronet, wwiv, enigma or mystic) if each called now, writing nothing.\n");
    return code;
}

// Runs the stages over one folder and gives the exit code: 2 when KELBRANT.CFG cannot be read, 1
// when at least one error was found, otherwise 0. The folder must not be empty, because its last
// character is looked at; main refuses an empty one before it gets here.
int CheckFolder(std::string_view folder)
{
    std::string dir(folder);
    // The folder is put before file names as it stands, so it has to end in a slash: "bbs" becomes
    // "bbs/", while "bbs/" stays as it is.
    if (dir.back() != '/')
        dir += '/';
    std::string path = FileResolvePath(dir, "KELBRANT.CFG");
    ConfigText text;
    std::size_t total = 0;
    bool opened = false;
    // SIZE_MAX sets no limit of its own on the length of the file. A code other than 0 is a
    // failure, and opened tells which of the two steps failed, so that the message can say "open"
    // or "read".
    if (int code = ReadWholeFile(path, text.Data, SIZE_MAX, total, opened)) {
        std::fprintf(stderr, "kelbrant-check: cannot %s %s: %s\n", opened ? "read" : "open", Printable(path).c_str(),
                     ErrorText(code).c_str());
        return 2;
    }
    // The lines have to be split before any stage below, since they all work from text. The Find,
    // Report and Check stages add to the one findings list, and nothing is printed until the list
    // is complete.
    ReadConfigLines(text);
    FindingList findings;
    FindLineProblems(text, findings);
    DisplayUses uses;
    // Fills uses, which the two display checks and both tables at the end read; moved below them,
    // they would work from an empty set.
    FindDisplayUses(dir, text, uses);
    ReportMissingDisplayFiles(dir, uses, findings);
    CheckDisplayContents(dir, uses, findings);
    FindFileProblems(text, findings);
    FindHostLevelProblems(text, findings);
    FindHostLimits(text, findings);
    // The count that comes back is the only result that reaches the exit code. The tables are
    // printed even when there are errors.
    std::size_t errors = PrintFindings(Printable(path), findings);
    PrintCallerTable(dir, text, uses);
    PrintDisplayTable(dir, uses);
    return errors != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    ToolArguments args;
    if (!ReadToolArguments(Tool, argc, argv, 1, Options, args))
        return 2;
    if (args.Help)
        return FinishOutput(Tool, Usage(stdout, 0));
    if (args.Version)
        return PrintVersion(Tool);
    if (args.Words.size() > 1)
        return ToolRefusal(Tool, "one folder only, not " + Printable(args.Words[1]));
    // No folder and an empty folder ("") both give an empty view here, so the test below looks at
    // Words to tell them apart. After it, an empty dir can only mean that no folder was given.
    std::string_view dir = args.Words.empty() ? std::string_view() : args.Words[0];
    if (!args.Words.empty() && dir.empty())
        return ToolRefusal(Tool, "the folder is empty: name the folder of KELBRANT.CFG, such as .");
    // Each of these is null when its option was not given. The tests below compare with nullptr
    // and not with an empty value, so an option given with "" still counts as given.
    const std::string_view* record = args.Value("--record");
    const std::string_view* line = args.Value("--line");
    const std::string_view* log = args.Value("--log");
    const std::string_view* show = args.Value("--show");
    const std::string_view* board = args.Value("--board");
    const std::string_view* formatName = args.Value("--format");
    // --show and --record count as one, because --record may supply the figures for --show. So
    // --show with --record gives 1 and passes, while --log with --board gives 2 and is refused.
    int alone = (line != nullptr ? 1 : 0) + (log != nullptr ? 1 : 0) + (show != nullptr || record != nullptr ? 1 : 0) +
                (board != nullptr ? 1 : 0);
    if (alone > 1)
        return ToolRefusal(Tool,
                           "--line, --log, --board and --record or --show are each a check of their own: give one");
    if ((args.Has("--list") || formatName != nullptr) && board == nullptr)
        return ToolRefusal(Tool, "--list and --format go with --board HOST:BBSDIR");
    // Text stays the format when --format is absent; a name that is not known ends the run here.
    BoardFormat format = BoardFormat::Text;
    if (formatName != nullptr && !BoardFormatFromName(*formatName, format))
        return ToolRefusal(Tool, "--format takes text, csv or json, not " + Printable(*formatName));
    if (args.Has("--no-open") && line == nullptr)
        return ToolRefusal(Tool, "--no-open goes with --line SETTING");
    // This comes before the test for a missing folder, since these two checks take none. At most
    // one of line and log is set by now, so the choice of name in the refusal is never ambiguous.
    if (line != nullptr || log != nullptr) {
        if (!dir.empty())
            return ToolRefusal(Tool, std::string(line != nullptr ? "--line" : "--log") + " takes no folder");
        if (line != nullptr)
            return FinishOutput(Tool, args.Has("--no-open") ? CheckLineForm(std::string(*line).c_str())
                                                            : CheckLine(std::string(*line).c_str()));
        return FinishOutput(Tool, CheckLog(std::string(*log).c_str()));
    }
    if (dir.empty()) {
        // A command without any argument gets the whole usage text; one with options but no folder
        // gets the short refusal that names what is lacking.
        if (args.Given.empty() && argc == 1)
            return Usage(stderr, 2);
        return ToolRefusal(Tool, "a folder is needed: the folder of KELBRANT.CFG and the display files, such as .");
    }
    if (board != nullptr)
        return FinishOutput(Tool, CheckBoard(*board, dir, args.Has("--list"), format));
    // Must be tested before --record: with both given, the record only feeds the display.
    // ShowDisplay ends the process itself, so control never falls through to the lines below.
    if (show != nullptr)
        ShowDisplay(*show, dir, record != nullptr ? *record : std::string_view());
    if (record != nullptr)
        return FinishOutput(Tool, CheckRecord(*record, dir));
    return FinishOutput(Tool, CheckFolder(dir));
}
