// kelbrant-door, the real script, started the ways hosts start it: it must
// run only the kelbrant installed beside it, never one planted in the node
// folder or found on PATH, and hand that program the port, the folders and
// the settings as the program takes them.

#include <gtest/gtest.h>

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
    const Case cases[] = {
        {{}, "1", ""},
        {{"--port", "02", "--line", "stdio"}, "2", Line("FOSSIL_COM2", "stdio")},
        {{"--port", "+2", "--line", "socket:5"}, "2", Line("FOSSIL_COM2", "socket:5")},
        {{"--port", "$4", "--line", "none"}, "4", Line("FOSSIL_COM4", "none")},
        {{"--port", " 3"}, "3", ""},
        {{"--port", "65537"}, "1", ""},
        {{"--log", "logs/door.log"}, "1", Line("KELBRANT_LOG", start + "/logs/door.log")},
        {{"--log", "/var/log/door.log"}, "1", Line("KELBRANT_LOG", "/var/log/door.log")},
        {{"--log", "stderr"}, "1", Line("KELBRANT_LOG", "stderr")},
        {{"--log", "syslog"}, "1", Line("KELBRANT_LOG", "syslog")},
        {{"--record", "DOOR.SYS"}, "1", Line("KELBRANT_RECORD", "DOOR.SYS")},
        {{"--record", "EXITINFO.BBS", "--wwiv", "files"},
         "1",
         Line("KELBRANT_RECORD", "EXITINFO.BBS") + Line("KELBRANT_WWIV", start + "/files")},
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
        {{"--mystic", "data", "node1", "opt/files"}, "kelbrant-door: the Mystic data folder data does not exist\n"},
        {{"--wwiv", "opt", "--mystic", "opt", "node1", "opt/files"}, "usage:"},
        {{"--mystic", "opt", "--synchronet", "node1", "opt/files"}, "usage:"},
        {{"--port", "5", "node1", "opt/files"},
         "kelbrant-door: the port must be 1 to 4 (2, 02, +2 and $2 are port 2), not \"5\"\n"},
        {{"--port", "2x", "node1", "opt/files"},
         "kelbrant-door: the port must be 1 to 4 (2, 02, +2 and $2 are port 2), not \"2x\"\n"},
        {{"--record", "DOOR32.SYS", "node1", "opt/files"},
         "kelbrant-door: the record must be DOOR.SYS or EXITINFO.BBS, not \"DOOR32.SYS\"\n"},
        {{"--bogus", "node1", "opt/files"}, "usage:"},
        {{"node1"}, "usage:"},
        {{"", "opt/files"}, "usage:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        RunResult r = board.Door(".", "opt/bin/kelbrant-door", c.Args);
        EXPECT_EQ(r.Code, 1);
        EXPECT_EQ(r.Out, "") << "no program ran";
        EXPECT_EQ(r.Err.rfind(c.Message, 0), 0u) << r.Err;
    }
}

}  // namespace
