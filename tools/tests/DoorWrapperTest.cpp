// kelbrant-door, the real script, started the ways hosts start it: it must
// run only the kelbrant installed beside it, never one planted in the node
// folder or found on PATH, and hand that program the port, the folders and
// the settings as the program takes them.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/tests/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

// The program beside the wrapper reports where it runs, what it was given and
// what of the environment is its own; a planted one only says it ran.
const char* const Reporter =
    "#!/bin/sh\n"
    "echo \"dir=$(pwd)\"\n"
    "echo \"args=$*\"\n"
    "env | grep -E '^(FOSSIL_COM|KELBRANT_)' | sort\n";
const char* const Planted = "#!/bin/sh\necho PLANTED \"$0\"\nexit 99\n";

void WriteProgram(const fs::path& path, const char* text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A board laid out as the hosts lay it: the installed wrapper and program in
// opt/bin, a node folder, the program's files, and a kelbrant planted in the
// node folder and in a folder on PATH.
struct Board {
    ScratchFolder Root;
    fs::path Bin, Node, Files, Elsewhere;
    explicit Board(bool installed = true)
    {
        Bin = Root.Path / "opt" / "bin";
        Node = Root.Path / "node1";
        Files = Root.Path / "opt" / "files";
        Elsewhere = Root.Path / "path";
        fs::create_directories(Files);
        fs::copy_file(KELBRANT_DOOR_SCRIPT, Root.Path / "kelbrant-door");
        fs::create_directories(Bin);
        fs::copy_file(KELBRANT_DOOR_SCRIPT, Bin / "kelbrant-door");
        if (installed)
            WriteProgram(Bin / "kelbrant", Reporter);
        WriteProgram(Node / "kelbrant", Planted);
        WriteProgram(Node / "bin" / "kelbrant", Planted);
        WriteProgram(Elsewhere / "kelbrant", Planted);
    }
    std::string PathList() const { return Elsewhere.string() + ":" + Node.string() + ":/usr/bin:/bin"; }
    RunResult Door(const std::string& from, const std::string& script, const std::vector<std::string>& args,
                   const char* cdpath = "", const char* oldpwd = "/") const
    {
        const std::string path = PathList();
        return RunTool(script, args, Root.Path / from, {{"PATH", path.c_str()}, {"CDPATH", cdpath}, {"OLDPWD", oldpwd}},
                       20);
    }
};

std::string Line(const std::string& name, const std::string& value)
{
    return name + "=" + value + "\n";
}

TEST(DoorWrapper, RunsOnlyTheProgramBesideItHoweverItIsStarted)
{
    struct Case {
        const char* Name;
        const char* From;    // the start folder, under the board's root
        std::string Script;  // how the host names the wrapper
        std::vector<std::string> Args;
    };
    Board board;
    const std::string bin = board.Bin.string();
    fs::create_symlink(board.Bin / "kelbrant-door", board.Node / "door");
    const Case cases[] = {
        {"from its own folder", "opt/bin", "./kelbrant-door", {"../../node1", "../files"}},
        {"by a relative path", "opt", "bin/kelbrant-door", {"../node1", "files"}},
        {"from the node folder", "node1", "../opt/bin/kelbrant-door", {".", "../opt/files"}},
        {"by its full path", "node1", bin + "/kelbrant-door", {board.Node.string(), board.Files.string()}},
        {"through a link in the node folder", "node1", "./door", {".", "../opt/files"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RunResult r = board.Door(c.From, c.Script, c.Args);
        EXPECT_EQ(r.Code, 0) << r.Err;
        EXPECT_EQ(r.Out.find("PLANTED"), std::string::npos) << r.Out;
        EXPECT_EQ(r.Out, Line("dir", board.Node.string()) + Line("args", "1 " + board.Files.string())) << r.Err;
    }
}

TEST(DoorWrapper, WithNoProgramBesideItRunsNothing)
{
    Board board(false);
    for (const char* script : {"./kelbrant-door", "./opt/bin/kelbrant-door"}) {
        SCOPED_TRACE(script);
        RunResult r = board.Door(".", script, {"node1", "opt/files"});
        EXPECT_EQ(r.Code, 1);
        EXPECT_EQ(r.Out, "");
        EXPECT_NE(r.Err.find("kelbrant-door: no kelbrant program beside it in /"), std::string::npos) << r.Err;
    }
}

TEST(DoorWrapper, FoldersAreTakenFromTheStartFolderAsWritten)
{
    Board board;
    // A folder that CDPATH would find instead, a folder named "-" (which cd
    // takes for OLDPWD) and a node folder whose name starts with "-".
    fs::create_directories(board.Root.Path / "decoy" / "files");
    fs::create_directories(board.Root.Path / "opt" / "-");
    fs::create_directories(board.Root.Path / "opt" / "-n1");
    const std::string decoy = (board.Root.Path / "decoy").string();
    const std::string opt = (board.Root.Path / "opt").string();

    RunResult r = board.Door("opt", "bin/kelbrant-door", {"../node1", "files"}, decoy.c_str());
    EXPECT_EQ(r.Out, Line("dir", board.Node.string()) + Line("args", "1 " + opt + "/files")) << r.Err;

    r = board.Door("opt", "bin/kelbrant-door", {"--", "-n1", "-"}, decoy.c_str(), decoy.c_str());
    EXPECT_EQ(r.Out, Line("dir", opt + "/-n1") + Line("args", "1 " + opt + "/-")) << r.Err;
}

TEST(DoorWrapper, HandsOverThePortAndTheSettingsAsTheProgramTakesThem)
{
    struct Case {
        std::vector<std::string> Options;
        std::string Port;     // the port the program is given
        std::string Setting;  // the environment it gets, sorted
    };
    Board board;
    const std::string start = (board.Root.Path / "opt").string();
    std::ofstream(board.Files / "config.json") << "{}";
    const Case cases[] = {
        {{}, "1", ""},
        {{"--port", "02", "--line", "stdio"}, "2", Line("FOSSIL_COM2", "stdio")},
        {{"--port", "+2", "--line", "socket:5"}, "2", Line("FOSSIL_COM2", "socket:5")},
        {{"--port", "$4", "--line", "none"}, "4", Line("FOSSIL_COM4", "none")},
        {{"--port", " 3"}, "3", ""},
        {{"--port", "65537"}, "1", ""},
        // The caller's character set as Synchronet's %> names it, on the port's line.
        {{"--charset", "utf-8"}, "1", Line("FOSSIL_COM1_CHARSET", "utf8")},
        {{"--port", "3", "--line", "stdio", "--charset", "UTF-8"},
         "3",
         Line("FOSSIL_COM3", "stdio") + Line("FOSSIL_COM3_CHARSET", "utf8")},
        {{"--charset", "cp437"}, "1", Line("FOSSIL_COM1_CHARSET", "cp437")},
        {{"--charset", "us-ascii"}, "1", Line("FOSSIL_COM1_CHARSET", "cp437")},
        {{"--charset", "cbm-ascii"}, "1", Line("FOSSIL_COM1_CHARSET", "cp437")},
        {{"--charset", ""}, "1", ""},
        {{"--log", "logs/door.log"}, "1", Line("KELBRANT_LOG", start + "/logs/door.log")},
        {{"--log", "/var/log/door.log"}, "1", Line("KELBRANT_LOG", "/var/log/door.log")},
        {{"--log", "stderr"}, "1", Line("KELBRANT_LOG", "stderr")},
        {{"--log", "syslog"}, "1", Line("KELBRANT_LOG", "syslog")},
        {{"--record", "DOOR.SYS"}, "1", Line("KELBRANT_RECORD", "DOOR.SYS")},
        {{"--record", "EXITINFO.BBS", "--wwiv", "files"},
         "1",
         Line("KELBRANT_RECORD", "EXITINFO.BBS") + Line("KELBRANT_WWIV", start + "/files")},
        {{"--record", "DOOR.SYS", "--enigma", "files/"},
         "1",
         Line("KELBRANT_ENIGMA", start + "/files") + Line("KELBRANT_RECORD", "DOOR.SYS")},
        {{"--line", "telnet:5", "--record", "DOOR.SYS", "--mystic", "files"},
         "1",
         Line("FOSSIL_COM1", "telnet:5") + Line("KELBRANT_MYSTIC", start + "/files") +
             Line("KELBRANT_RECORD", "DOOR.SYS")},
        {{"--synchronet", "--record", "DOOR.SYS"},
         "1",
         Line("KELBRANT_HOST", "synchronet") + Line("KELBRANT_RECORD", "DOOR.SYS")},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.Options;
        args.insert(args.end(), {"../node1", "files"});
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult r = board.Door("opt", "bin/kelbrant-door", args);
        EXPECT_EQ(r.Code, 0) << r.Err;
        EXPECT_EQ(r.Out, Line("dir", board.Node.string()) + Line("args", c.Port + " " + start + "/files") + c.Setting)
            << r.Err;
    }
}

TEST(DoorWrapper, RefusesWhatItCannotHandOverWithItsOwnMessage)
{
    struct Case {
        std::vector<std::string> Args;
        const char* Message;
    };
    Board board;
    std::ofstream(board.Root.Path / "plain") << "x";
    const Case cases[] = {
        {{"nowhere", "opt/files"}, "kelbrant-door: the node folder nowhere does not exist\n"},
        {{"plain", "opt/files"}, "kelbrant-door: the node folder plain is not a folder\n"},
        {{"node1", "gone"}, "kelbrant-door: the files folder gone does not exist\n"},
        {{"node1", "plain"}, "kelbrant-door: the files folder plain is not a folder\n"},
        {{"--wwiv", "wwiv", "node1", "opt/files"}, "kelbrant-door: the WWIV folder wwiv does not exist\n"},
        {{"--enigma", "plain", "node1", "opt/files"}, "kelbrant-door: the ENiGMA½ folder plain is not a folder\n"},
        {{"--enigma", "opt", "--wwiv", "opt", "node1", "opt/files"},
         "kelbrant-door: --wwiv, --enigma, --mystic and --synchronet each name a host: give one\n"},
        {{"--synchronet", "--enigma", "opt", "node1", "opt/files"},
         "kelbrant-door: --wwiv, --enigma, --mystic and --synchronet each name a host: give one\n"},
        {{"--mystic", "data", "node1", "opt/files"}, "kelbrant-door: the Mystic data folder data does not exist\n"},
        {{"--wwiv", "opt", "--mystic", "opt", "node1", "opt/files"},
         "kelbrant-door: --wwiv, --enigma, --mystic and --synchronet each name a host: give one\n"},
        {{"--mystic", "opt", "--synchronet", "node1", "opt/files"},
         "kelbrant-door: --wwiv, --enigma, --mystic and --synchronet each name a host: give one\n"},
        {{"--port", "5", "node1", "opt/files"},
         "kelbrant-door: the port must be 1 to 4 (2, 02, +2 and $2 are port 2), not \"5\"\n"},
        {{"--port", "2x", "node1", "opt/files"},
         "kelbrant-door: the port must be 1 to 4 (2, 02, +2 and $2 are port 2), not \"2x\"\n"},
        {{"--record", "DOOR32.SYS", "node1", "opt/files"},
         "kelbrant-door: the record must be DOOR.SYS or EXITINFO.BBS, not \"DOOR32.SYS\"\n"},
        {{"--charset", "latin1", "node1", "opt/files"},
         "kelbrant-door: the charset must be utf-8, cp437, us-ascii or cbm-ascii (Synchronet's %>), not \"latin1\"\n"},
        {{"--charset", "utf-8\n", "node1", "opt/files"}, "kelbrant-door: the charset must be"},
        {{"--record", "DOOR.SYS\n", "node1", "opt/files"},
         "kelbrant-door: the record must be DOOR.SYS or EXITINFO.BBS, not \"DOOR.SYS\n\"\n"},
        {{"--wwiv", "opt", "node1", "opt/files"},
         "kelbrant-door: the WWIV folder @/opt holds no config.json: name the board's own folder, the one with "
         "config.json\n"},
        // A node's temp folder named as "." (a chain started there): the folder itself, in full.
        {{"--wwiv", ".", "node1", "opt/files"},
         "kelbrant-door: the WWIV folder @ holds no config.json: name the board's own folder, the one with "
         "config.json\n"},
        {{"--bogus", "node1", "opt/files"}, "kelbrant-door: unknown option --bogus\nusage:"},
        {{"node1"}, "usage:"},
        {{"", "opt/files"}, "usage:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        RunResult r = board.Door(".", "opt/bin/kelbrant-door", c.Args);
        // A command line that cannot start the program is the tools' exit 2.
        EXPECT_EQ(r.Code, 2);
        EXPECT_EQ(r.Out, "") << "no program ran";
        std::string message = c.Message;
        if (message.find('@') != std::string::npos)
            message.replace(message.find('@'), 1, board.Root.Path.string());
        EXPECT_EQ(r.Err.rfind(message, 0), 0u) << r.Err;
    }
}

// Every option given without its value, with an empty one, twice or
// misspelled is named with the form it takes, and nothing runs.
TEST(DoorWrapper, AWrongOptionIsNamedWithItsFormAndNothingRuns)
{
    Board board;
    const struct {
        std::vector<std::string> Args;
        const char* Message;
    } cases[] = {
        {{"node1", "opt/files", "--line"}, ""},  // after the folders, an option is no option: the usage
        {{"--line"}, "kelbrant-door: --line needs a value: --line SETTING ("},
        {{"--log", "--line", "none", "node1", "opt/files"}, "kelbrant-door: --log needs a value: --log WHERE ("},
        {{"--port", "", "node1", "opt/files"}, "kelbrant-door: --port needs a value, not an empty one: --port N"},
        {{"--record", "", "node1", "opt/files"}, "kelbrant-door: --record needs a value, not an empty one: --record "},
        {{"--wwiv", "", "node1", "opt/files"}, "kelbrant-door: --wwiv needs a value, not an empty one: --wwiv "},
        {{"--log", "a", "--log", "b", "node1", "opt/files"},
         "kelbrant-door: --log is given twice: give it once, as --log WHERE"},
        {{"--lien", "none", "node1", "opt/files"},
         "kelbrant-door: unknown option --lien: did you mean --line SETTING ("},
        {{"--recrod", "DOOR.SYS", "node1", "opt/files"},
         "kelbrant-door: unknown option --recrod: did you mean --record NAME (DOOR.SYS or EXITINFO.BBS)?\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        RunResult r = board.Door(".", "opt/bin/kelbrant-door", c.Args);
        EXPECT_EQ(r.Code, 2);
        EXPECT_EQ(r.Out, "") << "no program ran";
        EXPECT_EQ(r.Err.rfind(*c.Message != '\0' ? c.Message : "usage: kelbrant-door", 0), 0u) << r.Err;
    }
    for (const char* option : {"--help", "--version"}) {
        RunResult r = board.Door(".", "opt/bin/kelbrant-door", {option});
        EXPECT_EQ(r.Code, 0);
        EXPECT_EQ(r.Err, "");
        EXPECT_NE(r.Out.find(std::string(option) == "--help" ? "usage: kelbrant-door"
                                                             : "kelbrant-door " KELBRANT_VERSION "\n"),
                  std::string::npos)
            << r.Out;
    }
}

// With the checker installed beside it, the line and the log are looked at
// before the program starts: a slip gets the setting meant, a log that
// cannot be written says why, and nothing runs.
TEST(DoorWrapper, TheLineAndTheLogAreCheckedBeforeTheProgramStarts)
{
    Board board;
    fs::copy_file(KELBRANT_CHECK, board.Bin / "kelbrant-check");
    // A socket that the wrapper inherits, as a host hands over the caller's.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const std::string socket = "socket:" + std::to_string(pair[1]);
    const std::string fossil = "FOSSIL_COM1=" + socket + "\n";
    const struct {
        std::vector<std::string> Options;
        int Code;
        const char* Says;  // a line of standard error, or of the program's report
    } cases[] = {
        {{"--line", "sockt:5"}, 2, "kelbrant-door: did you mean --line socket:5?\n"},
        {{"--line", "Stdio"}, 2, "kelbrant-door: did you mean --line stdio?\n"},
        {{"--line", "socket:900"}, 2, "  descriptor 900 is not open: the host must pass it open\n"},
        {{"--log", "/nonexistent/x.log"}, 2, "  the folder /nonexistent does not exist\n"},
        {{"--line", "none", "--log", "logs.txt"}, 0, "FOSSIL_COM1=none\n"},
        {{"--line", "stdio", "--log", "stderr"}, 0, "KELBRANT_LOG=stderr\n"},
        {{"--line", socket}, 0, fossil.c_str()},
        // Standard output is a pipe here, and standard input /dev/null.
        {{"--line", "socket:1"}, 2, "  descriptor 1 is not a socket\n"},
        {{"--line", "telnet:0"}, 2, "  descriptor 0 is not a socket\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.Options;
        args.insert(args.end(), {"node1", "opt/files"});
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult r = board.Door(".", "opt/bin/kelbrant-door", args);
        EXPECT_EQ(r.Code, c.Code) << r.Err;
        EXPECT_NE((c.Code == 0 ? r.Out : r.Err).find(c.Says), std::string::npos) << r.Out << r.Err;
        if (c.Code != 0) {
            EXPECT_EQ(r.Out, "") << "no program ran";
        }
        EXPECT_FALSE(fs::exists(board.Root.Path / "logs.txt")) << "the check made the log";
    }
    close(pair[0]);
    close(pair[1]);
}

// Names are taken as given: a node folder, a files folder and a WWIV folder
// whose names end in a line feed are not the folders without it.
TEST(DoorWrapper, NamesEndingInALineFeedAreTakenAsGiven)
{
    Board board;
    const char* const exact =
        "#!/bin/sh\n"
        "d=$(pwd && echo .)\n"
        "printf 'dir=%s|\\n' \"${d%??}\"\n"
        "for a in \"$@\"; do printf 'arg=%s|\\n' \"$a\"; done\n"
        "printf 'wwiv=%s|\\n' \"$KELBRANT_WWIV\"\n";
    WriteProgram(board.Bin / "kelbrant", exact);
    for (const char* name : {"trail", "trail\n", "ex", "ex\n", "bbs", "bbs\n"})
        fs::create_directories(board.Root.Path / name);
    std::ofstream(board.Root.Path / "bbs" / "config.json") << "{}";
    std::ofstream(board.Root.Path / "bbs\n" / "config.json") << "{}";
    RunResult r = board.Door(".", "opt/bin/kelbrant-door", {"--wwiv", "bbs\n", "trail\n", "ex\n"});
    EXPECT_EQ(r.Code, 0) << r.Err;
    const std::string root = board.Root.Path.string();
    EXPECT_EQ(r.Out, "dir=" + root + "/trail\n|\narg=1|\narg=" + root + "/ex\n|\nwwiv=" + root + "/bbs\n|\n");
}

// "bash kelbrant-door" by its bare name finds the script on PATH, as bash
// does, when the start folder has none: the kelbrant planted in the start
// folder is never run. A script in the start folder is the one bash runs.
TEST(DoorWrapper, StartedByItsBareNameItFindsItselfWhereTheShellDid)
{
    Board board;
    const std::string path = board.Bin.string() + ":/usr/bin:/bin";
    RunResult r =
        RunTool("/bin/bash", {"kelbrant-door", ".", "../opt/files"}, board.Node, {{"PATH", path.c_str()}}, 20);
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out, Line("dir", board.Node.string()) + Line("args", "1 " + board.Files.string())) << r.Err;

    // In the board's root a copy of the script stands beside no program.
    r = RunTool("/bin/bash", {"kelbrant-door", "node1", "opt/files"}, board.Root.Path, {{"PATH", path.c_str()}}, 20);
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("no kelbrant program beside it in " + board.Root.Path.string()), std::string::npos) << r.Err;
}

}  // namespace
