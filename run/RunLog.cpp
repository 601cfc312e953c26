/*
 * Keeps notes while the run goes on and turns them, with the shared State, into warning lines and
 * one closing decision line. RunProgram calls the Note functions as it passes each point and hands
 * LogRunEnd to the ending code, so the closing line is built from whatever was noted by then, on
 * early ends too. Warnings given through Tell go to a sink when one is set and to the log
 * otherwise, while the closing line goes to the log alone. The order of calls matters: the record
 * must be noted before the decision changes the caller's level or flags, and the line must be open
 * before its carrier is asked for.
 */
#include "run/RunLog.h"

#include "base/RunState.h"
#include "config/Configuration.h"
#include "platform/Fossil.h"
#include "platform/Log.h"
#include "ratio/Decision.h"
#include "ratio/FlagMask.h"
#include "run/Host.h"
#include "text/TextUtil.h"

RunNotes Notes;

namespace {
// While this is set it replaces the log for Tell and TellReason; null sends their lines to the
// log. The flag passed to it is true for a reason and false for an ordinary line.
TellSink Sink = nullptr;
}

void SetTellSink(TellSink sink)
{
    Sink = sink;
}

// Callers ask this first, so that no warning text is built when nobody would receive it.
bool Telling()
{
    return Sink != nullptr || LogActive();
}

void Tell(std::string_view line)
{
    if (Sink != nullptr)
        Sink(line, false);
    else
        LogWrite(line);
}

void TellReason(std::string_view reason)
{
    if (Sink != nullptr)
        Sink(reason, true);
    else
        LogReason(reason);
}

static std::string Number(std::int32_t value)
{
    return std::string(IntToText(value).View());
}

// Works from the look alone and touches neither State nor the driver, so a caller can blank a
// field to silence its warning.
std::vector<std::string> RecordWarnings(const RecordLook& look)
{
    std::vector<std::string> warnings;
    // Calls 0 with 12 messages warns; 0 with 0 stays silent, as a first call may look like that.
    if (look.Calls == 0 && look.MsgsPosted != 0)
        warnings.push_back("Calls is 0 with " + Number(look.MsgsPosted) +
                           " messages posted: the host may not count calls, and then every caller of a ratio of 1"
                           " or more keeps the ratio");
    // The limits themselves pass: 2000 bytes and a name length of 35 are silent, 2001 and 36 warn.
    if (!look.DoorSys && look.Size > LargestKnownRecord)
        warnings.push_back("the record is " + Number(static_cast<std::int32_t>(look.Size)) +
                           " bytes, longer than any known layout: it may be another layout");
    if (!look.DoorSys && look.NameLength > LongestKnownName)
        warnings.push_back("the name's length byte is " + Number(look.NameLength) +
                           ", above 35: the record may be another layout");
    if (look.DoorSys && look.FlagLineUnknown)
        warnings.push_back("DOOR.SYS line 23 (\"" + EscapeControls(look.FlagLine) +
                           "\") is neither flag letters, each in its own column, nor a conference list: no flags"
                           " are read from it, and it is never rewritten");
    // NoteRecordRead filters on the opening word "Baud", so a change to the start of this text
    // must be made there too.
    if (look.Baud == 0 && look.LineAttached)
        warnings.push_back("Baud is 0 (a local logon) while a line is attached: nothing reaches the caller");
    return warnings;
}

// RunProgram sets the stage before the step it names, so after an early end it tells which step
// was under way. LogRunEnd compares stages with >=, which makes the order of the enumerators part
// of the contract.
void NoteStage(RunStage stage)
{
    Notes.Stage = stage;
}

void NotePort(std::uint8_t port)
{
    Notes.PortKnown = true;
    // Kept counting from 0, as the driver does; the decision line adds 1, so a port given as 2 is
    // held as 1 and printed as 2.
    Notes.Port = port;
    LogSelectPort(port);
}

static RecordLook LookAtRecord()
{
    RecordLook look;
    look.DoorSys = State.UseDoorSys;
    look.Size = static_cast<std::size_t>(State.UseDoorSys ? State.DoorSys.Size : State.ExitInfoFile.Size);
    // Read from the raw record, so that a length byte beyond what the layout allows still shows.
    // DOOR.SYS has no such byte, and 0 keeps that warning quiet.
    look.NameLength = State.UseDoorSys ? 0 : State.ExitInfo.Bytes[UserRecordOffset + UserNameOffset];
    look.Baud = State.ExitInfo.Baud;
    look.Calls = State.User.Calls;
    look.MsgsPosted = State.User.MsgsPosted;
    if (State.UseDoorSys && State.DoorSys.Fields.FlagLine == DoorSysFlagLine::Unknown) {
        look.FlagLineUnknown = true;
        const DoorSysText* line = DoorSysKeptLine(State.DoorSys, DoorSysFlagsLine);
        look.FlagLine = line != nullptr ? std::string(DoorSysValue(*line)) : std::string();
    }
    return look;
}

// Lets LogRunEnd name a record that was picked but could not be read, with dashes for its figures,
// instead of a bare dash for the record.
void NoteRecordChosen()
{
    Notes.RecordChosen = true;
}

void NoteRecordRead()
{
    Notes.RecordRead = true;
    // Copied even when nothing is told, and before the decision can alter State.User. All four
    // flag sets are kept because the configuration, which names the set to change, is read later.
    Notes.LevelBefore = State.User.SecLevel;
    for (unsigned set = 0; set < 4; ++set)
        Notes.FlagsBefore[set] = State.User.Flags[set];
    if (!Telling())
        return;
    // rfind with position 0 matches only at the start of the text. The Baud warning is held back
    // here because the line is not open yet; NoteLineOpened gives it.
    for (const std::string& warning : RecordWarnings(LookAtRecord()))
        if (warning.rfind("Baud", 0) != 0)
            Tell("warning: " + warning);
}

// Needs State.Entry filled, as the ratio comes from it; LogRunEnd therefore calls this only from
// the Decision stage on.
void TellDecisionWarnings()
{
    if (!Telling())
        return;
    // A named host whose DOOR.SYS gives its own count of messages posted
    // (Synchronet, WWIV, Mystic), or whose counts came from its user base,
    // has no such gap: the 0 is the caller's.
    RunHost host = HostOfRun();
    HostFacts facts = FactsOfHost(host.Host);
    // An unknown host never counts as having real counts, and one that takes them from its user
    // base does so only when its root is known.
    bool realCounts = host.Known && (facts.PostsInDoorSys || (facts.CountsFromBase && !host.Root.empty()));
    if (State.UseDoorSys && !realCounts && State.User.MsgsPosted == 0 &&
        ClassifyRatio(State.Entry.Ratio, State.User.Calls, State.User.MsgsPosted) == RatioClass::RatioBad)
        Tell(
            "warning: DOOR.SYS line 52 says 0 messages posted for a caller over the ratio: ENiGMA\xAB, "
            "Magicka, Envy and ViSiON/3 never fill that line, and under them every caller of a ratio is over "
            "it after enough calls");
}

void TellDoorSysWrite(bool flagsKept)
{
    if (!flagsKept || !Telling())
        return;
    const DoorSysRecord& record = State.DoorSys;
    const DoorSysText* line = DoorSysKeptLine(record, DoorSysFlagsLine);
    std::string text = EscapeControls(line != nullptr ? DoorSysValue(*line) : std::string_view());
    if (record.Fields.FlagLine == DoorSysFlagLine::ConferenceList)
        Tell("DOOR.SYS line 23 is a conference list (\"" + text +
             "\"), not flag letters: the flag action changes nothing in the file");
    else
        Tell("DOOR.SYS line 23 (\"" + text +
             "\") holds no flag letters that the program knows: the flag action changes nothing in the file");
}

void NoteLineOpened()
{
    if (!LogActive() || State.ExitInfo.Baud != 0)
        return;
    RecordLook look = LookAtRecord();
    look.Calls = 1;  // the other warnings were given with the record
    look.Size = 0;
    look.NameLength = 0;
    // The carrier bit stands for an attached line: Baud 0 with carrier gives the warning, Baud 0
    // without it is a plain local logon. The port in State.Link must be open for the status to
    // mean anything.
    look.LineAttached = (FossilStatus(State.Link.Port) & FossilCarrierBit) != 0;
    for (const std::string& warning : RecordWarnings(look))
        LogWrite("warning: " + warning);
}

void LogRunEnd(int code)
{
    if (!LogActive())
        return;
    if (Notes.RecordRead && Notes.Stage >= RunStage::Decision)
        TellDecisionWarnings();
    std::string line = "decision: ";
    if (Notes.PortKnown)
        line += "port " + Number(Notes.Port + 1) + " (" + std::string(LogLineSetting(Notes.Port).View()) + ")";
    else
        line += "port -";
    if (!Notes.RecordRead) {
        line += ", record ";
        if (Notes.RecordChosen) {
            line += State.UseDoorSys ? State.DoorSysName.View() : State.ExitInfoName.View();
            line += ", caller -, level -, calls -, messages -, ratio -, class -, display -";
        } else {
            line += "-";
        }
    } else {
        const UserRecord& user = State.User;
        line += ", record ";
        line += State.UseDoorSys ? State.DoorSysName.View() : State.ExitInfoName.View();
        // A multi-node board's runs share the log: the node tells them apart.
        if (const DoorSysText* node = State.UseDoorSys ? DoorSysKeptLine(State.DoorSys, DoorSysNodeLine) : nullptr;
            node != nullptr && node->Digits && node->ValueKept != 0 && node->ValueKept <= 5)
            line += ", node " + std::string(DoorSysValue(*node));
        line += ", caller \"" + EscapeControls(user.Name.View()) + "\"";
        bool done = Notes.Stage == RunStage::Done;
        // From the Decision stage on the configuration has been read, so Entry can be used; before
        // that the line falls back to the level and prints dashes for ratio, class and display.
        bool configured = Notes.Stage >= RunStage::Decision;
        const LevelEntry& entry = State.Entry;
        if (configured && !entry.ActionIsLevel) {
            // The set that the applied mask names.
            const ShortText& mask = ClassifyRatio(entry.Ratio, user.Calls, user.MsgsPosted) == RatioClass::RatioBad
                                        ? entry.BadAction
                                        : entry.OkAction;
            // A mask opening with B gives set 1, printed as B with FlagsBefore[1]. An empty mask,
            // or one with no set letter, falls back to set A.
            std::uint8_t set = mask.Length > 0 && IsSetLetter(mask.Chars[0]) ? SetOfLetter(mask.Chars[0]) : 0;
            line += ", flag set ";
            line += static_cast<char>('A' + set);
            line += " " + FlagSetText(Notes.FlagsBefore[set]);
            line += done ? " -> " + FlagSetText(user.Flags[set]) : " (kept)";
        } else {
            line += ", level " + Number(Notes.LevelBefore);
            // The new value is printed only once the write-back has succeeded; until then the
            // working copy may already differ from what the host holds, so the line says kept.
            line += done ? " -> " + Number(user.SecLevel) : " (kept)";
        }
        line += ", calls " + Number(user.Calls) + ", messages " + Number(user.MsgsPosted);
        if (configured) {
            RatioClass ratioClass = ClassifyRatio(entry.Ratio, user.Calls, user.MsgsPosted);
            line += ", ratio " + Number(entry.Ratio);
            line += ", class ";
            line += RatioClassName(ratioClass);
            line += ", display ";
            line += DisplayFileName(ratioClass, State.Link.Ansi);
        } else {
            line += ", ratio -, class -, display -";
        }
    }
    line += ", outcome ";
    // A key stop is tested before a lost carrier, so a run with both reports the key. An exit code
    // of 0 before the Done stage counts as a key stop only if the link says so, and otherwise as
    // an early end.
    if (code == 0 && Notes.Stage == RunStage::Done)
        line += State.Link.Stopped       ? "stopped by a key, written back"
                : State.Link.CarrierLost ? "carrier lost, written back"
                                         : "written back";
    else if (code == 0 && State.Link.Stopped)
        line += "stopped by a key";
    else
        line += "early end, exit " + Number(code);
    if (!Notes.HostOutcome.empty())
        line += "; " + Notes.HostOutcome;
    LogLastLine(line);
}
