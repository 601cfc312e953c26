#include "run/Run.h"

#include <cstring>

#include "base/Messages.h"
#include "base/RunState.h"
#include "config/Configuration.h"
#include "run/End.h"
#include "run/Host.h"
#include "run/Record.h"
#include "run/RunLog.h"
#include "link/Link.h"
#include "platform/Console.h"
#include "ratio/Decision.h"
#include "text/TextUtil.h"

void ShowUsage()
{
    for (std::string_view line : UsageLines)
        WriteConsoleLine(line);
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
        EndWithMessage(1, {MessageInvalidPort});
    auto driverPort = static_cast<std::uint8_t>(port - 1);
    ConsoleSelectPort(driverPort);
    NotePort(driverPort);
    if (State.FilesPath.empty() || State.FilesPath.back() != '/')
        State.FilesPath.push_back('/');

    NoteStage(RunStage::Record);
    EndIfStopped(ReadRecord());
    TakeCountsFromHost();
    NoteStage(RunStage::Link);
    if (!OpenPort(driverPort, State.ExitInfo.Baud, State.User.Attribute))
        EndWithMessage(1, {MessageNoFossil});
    NoteLineOpened();
    SendColoured(7, 0, MakeText("\r\n"));
    SendColoured(7, 0, MakeText("Kelbrant for RA - Ver: 1.20\r\n"));
    NoteStage(RunStage::Configuration);
    EndIfStopped(ReadConfiguration(State.FilesPath, State.User.SecLevel, State.Entry));
    NoteStage(RunStage::Decision);
    // A host that takes the decision from its own file while the door runs
    // is told before the display.
    EndIfStopped(DecideRatio(TellHostOfDecision));
    NoteStage(RunStage::WriteBack);
    EndIfStopped(WriteRecord());
    NoteStage(RunStage::Done);
    EndRun(0);
}
