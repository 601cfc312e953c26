#include "run/Run.h"

#include <cstring>

#include "config/Configuration.h"
#include "base/Ending.h"
#include "run/ExitInfo.h"
#include "run/Record.h"
#include "run/RunLog.h"
#include "run/Wwiv.h"
#include "base/RunState.h"
#include "link/Link.h"
#include "platform/Console.h"
#include "ratio/Decision.h"
#include "text/TextUtil.h"

void ShowUsage()
{
    WriteConsoleLine("Program syntax is as follows:");
    WriteConsoleLine("");
    WriteConsoleLine("KELBRANT [Comm Port] [Path to KELBRANT files]");
    WriteConsoleLine("");
    WriteConsoleLine("Where:");
    WriteConsoleLine("             Comm Port = The port number of the BBS line to use.");
    WriteConsoleLine("Path to KELBRANT files = The complete path to the KELBRANT files.");
    WriteConsoleLine("");
    WriteConsoleLine("  Eg- KELBRANT 1 C:\\KELBRANT\\");
}

void RunProgram(int count, const char* const* arguments)
{
    SetEndNote(LogRunEnd);
    // An empty argument is no argument, as it could never be one on a
    // command line split at blanks.
    const char* words[3] = {};
    int found = 0;
    for (int i = 0; i < count; ++i) {
        if (arguments[i][0] == '\0')
            continue;
        if (found < 3)
            words[found] = arguments[i];
        ++found;
    }
    if (found != 2) {
        ShowUsage();
        EndRun(1);
    }

    auto port = static_cast<std::uint16_t>(TextToInt(MakeText(words[0])));
    State.FilesPath = words[1];
    if (port < 1 || port > 4)
        EndWithMessage(1, {"Invalid Comm Port specified!"});
    auto driverPort = static_cast<std::uint8_t>(port - 1);
    ConsoleSelectPort(driverPort);
    NotePort(driverPort);
    if (State.FilesPath.empty() || State.FilesPath.back() != '/')
        State.FilesPath.push_back('/');

    NoteStage(RunStage::Record);
    ReadRecord();
    NoteStage(RunStage::Link);
    if (!OpenPort(driverPort, State.ExitInfo.Baud, State.User.Attribute))
        EndWithMessage(1, {"Unable to initialize the FOSSIL driver! Program ABORT!"});
    NoteLineOpened();
    SendColoured(7, 0, MakeText("\r\n"));
    SendColoured(7, 0, MakeText("Kelbrant for RA - Ver: 1.20\r\n"));
    NoteStage(RunStage::Configuration);
    EndIfStopped(ReadConfiguration(State.FilesPath, State.User.SecLevel, State.Entry));
    NoteStage(RunStage::Decision);
    // A host that takes the decision from its own file while the door runs
    // is told before the display.
    EndIfStopped(DecideRatio(WriteWwivLevel));
    NoteStage(RunStage::WriteBack);
    WriteRecord();
    NoteStage(RunStage::Done);
    EndRun(0);
}
