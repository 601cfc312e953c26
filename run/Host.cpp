/*
 * Works out from the environment which host started the program, takes the caller's counts from
 * that host's user base where DOOR.SYS has no real ones, and later writes the decided level there.
 * The order matters: TakeCountsFromHost runs between the reading of the record and the decision,
 * TellHostOfDecision after the decision. Both ask HostOfRun afresh and meet through State.User and
 * Notes, where LevelBefore carries the level from before the decision. Failures become log lines
 * or a Problem text and do not stop the run.
 */
#include "run/Host.h"

#include "base/RunState.h"
#include "platform/Host.h"
#include "platform/Log.h"
#include "run/RunLog.h"
#include "text/TextUtil.h"

namespace {

constexpr HostKind EveryHost[] = {HostKind::Synchronet, HostKind::Wwiv, HostKind::Enigma, HostKind::Mystic};

std::string_view Line(const DoorSysRecord& record, std::size_t number)
{
    // A line that is not there reads as an empty value, so callers need no null check.
    const DoorSysText* text = DoorSysKeptLine(record, number);
    return text == nullptr ? std::string_view() : DoorSysValue(*text);
}

std::string Number(std::uint32_t value)
{
    return std::string(IntToText(static_cast<std::int32_t>(value)).View());
}

std::uint16_t Clamp16(std::uint32_t value)
{
    // Stops at the top instead of wrapping: 70000 becomes 65535, where a bare cast would give
    // 4464.
    return value > 0xFFFFu ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(value);
}

}  // namespace

RunHost HostOfRun()
{
    RunHost run;
    std::string named = HostSetting("KELBRANT_HOST");
    bool haveName = false;
    HostKind byName = HostKind::Wwiv;
    if (!named.empty()) {
        haveName = HostFromName(named, byName);
        if (!haveName) {
            // A name that is not known does not end the search: a root variable below can still
            // name the host, and Problem then travels along with Known true.
            run.Problem = "KELBRANT_HOST=" + EscapeControls(named) + " names no host that kelbrant knows (";
            for (HostKind each : EveryHost)
                run.Problem += std::string(each == EveryHost[0] ? "" : ", ") + std::string(HostName(each));
            run.Problem += ")";
        }
    }
    std::string rootVariable;
    // Goes through all hosts without stopping at the first root, since a second one makes the
    // answer ambiguous. The early return then gives Known false and an empty Root, which keeps
    // callers from writing to either board.
    for (HostKind each : EveryHost) {
        std::string_view variable = FactsOfHost(each).RootVariable;
        if (variable.empty())
            continue;
        std::string root = HostSetting(variable);
        if (root.empty())
            continue;
        if (!rootVariable.empty()) {
            run.Problem = rootVariable + " and " + std::string(variable) + " are both set: no host is written";
            return {false, run.Host, {}, run.Problem};
        }
        rootVariable = variable;
        run.Host = each;
        run.Root = root;
        run.Known = true;
    }
    // Both settings may be given when they agree; two different hosts again leave none known.
    if (haveName && run.Known && byName != run.Host) {
        run.Problem = "KELBRANT_HOST=" + named + " and " + rootVariable + " name two hosts: no host is written";
        return {false, run.Host, {}, run.Problem};
    }
    // Named without a root variable, the host is known but Root stays empty, and the user base is
    // then neither read nor written.
    if (haveName && !run.Known) {
        run.Known = true;
        run.Host = byName;
    }
    return run;
}

HostCaller HostCallerOf(const DoorSysRecord& record)
{
    HostCaller caller;
    caller.Number = Line(record, DoorSysUserNumberLine);
    caller.Handle = Line(record, DoorSysHandleLine);
    caller.RealName = Line(record, DoorSysNameLine);
    caller.Level = record.Fields.SecLevel;
    return caller;
}

std::string HostRunRefusal(HostKind host, bool doorSys, bool actionIsLevel)
{
    HostFacts facts = FactsOfHost(host);
    // The record is checked before the action, so a flag action on EXITINFO.BBS is refused for its
    // record.
    if (!doorSys)
        return "the record is EXITINFO.BBS, not the DOOR.SYS that " + std::string(facts.Title) + " writes";
    if (!actionIsLevel)
        return "a flag action: " + std::string(facts.WithoutFlags);
    return {};
}

bool CountsFromHostBase(const RunHost& host, const DoorSysRecord& record, UserRecord& user, std::string& line)
{
    // False with an empty line means there was nothing to look up; false with text means the
    // lookup failed. In both cases user keeps the values it came with.
    line.clear();
    if (!host.Known || host.Root.empty() || !FactsOfHost(host.Host).CountsFromBase)
        return false;
    BoardUser found;
    std::string reason;
    if (!FindHostCaller(host.Host, host.Root, HostCallerOf(record), found, reason)) {
        line = "user base: " + reason + "; the counts of DOOR.SYS are taken";
        return false;
    }
    user.Calls = Clamp16(HostCallsOfNextCall(host.Host, found));
    user.MsgsPosted = Clamp16(found.MsgsPosted);
    user.SecLevel = found.Level;
    line = "user base: record " + Number(found.Number) + " \"" + EscapeControls(found.Handle) + "\": calls " +
           Number(user.Calls) + ", messages " + Number(user.MsgsPosted) + ", level " + Number(found.Level) +
           " taken from it";
    return true;
}

void TakeCountsFromHost()
{
    if (!State.UseDoorSys)
        return;
    std::string line;
    // The base's level replaces the one read, so LevelBefore must follow it. Otherwise
    // TellHostOfDecision would take the difference between DOOR.SYS and the base for a change made
    // by the decision. The host's Problem is not logged here, as TellHostOfDecision does that.
    if (CountsFromHostBase(HostOfRun(), State.DoorSys, State.User, line))
        Notes.LevelBefore = State.User.SecLevel;
    if (!line.empty())
        LogWrite(line);
}

bool TellHostLimits(const RunHost& host, std::uint16_t before, std::uint16_t after)
{
    // An unchanged level gives no warning even when it lies outside the host's range, since
    // nothing was asked of the host.
    if (!host.Known || after == before || HostKeepsLevel(host.Host, after))
        return false;
    HostFacts facts = FactsOfHost(host.Host);
    Tell("warning: " + std::string(facts.Title) + " keeps levels " + Number(facts.Levels.Lowest) + " to " +
         Number(facts.Levels.Highest) + " only: level " + Number(after) +
         " does not reach it, and the caller keeps level " + Number(before));
    return true;
}

void TellHostOfDecision()
{
    RunHost host = HostOfRun();
    if (!host.Problem.empty())
        LogWrite("warning: " + host.Problem);
    if (!host.Known)
        return;
    HostFacts facts = FactsOfHost(host.Host);
    std::string title(facts.Title);
    bool levelAction = State.Entry.ActionIsLevel;
    std::uint16_t before = Notes.LevelBefore;
    std::uint16_t after = State.User.SecLevel;
    // The record is still written as decided: the host is the one that
    // turns the level away.
    if (levelAction && TellHostLimits(host, before, after))
        Notes.HostOutcome = title + " keeps level " + Number(before);
    // The limits above are told for any known host; from here on it takes one that rereads its
    // user record and whose root is named.
    if (!facts.RereadsUser || host.Root.empty())
        return;
    std::string notWritten = title + "'s user file not written, the caller keeps what it holds";
    // HostDryRun asks the same question first, so a dry run and a real run give the same reason.
    std::string refusal = HostRunRefusal(host.Host, State.UseDoorSys, levelAction);
    if (!refusal.empty()) {
        LogWrite("user file: nothing written: " + refusal);
        Notes.HostOutcome = notWritten;
        return;
    }
    HostWrite write = WriteHostLevel(host.Host, host.Root, HostCallerOf(State.DoorSys), after);
    LogWrite(write.Text);
    switch (write.Outcome) {
    case HostWriteOutcome::Written:
        Notes.HostOutcome = title + "'s user file written, level " + Number(after);
        break;
    case HostWriteOutcome::Unchanged:
        Notes.HostOutcome = title + "'s user file holds level " + Number(after) + " already";
        break;
    case HostWriteOutcome::Refused:
    case HostWriteOutcome::Failed:
        // A warning about the level limits may already stand in HostOutcome; it is kept and
        // extended, as it explains why the level did not arrive.
        Notes.HostOutcome = Notes.HostOutcome.empty() ? notWritten : Notes.HostOutcome + ", its user file not written";
        break;
    }
}

std::string HostDryRun(const RunHost& host, bool doorSys, bool actionIsLevel, const DoorSysRecord& record,
                       std::uint16_t level)
{
    // Takes the host as given: Known, Root and RereadsUser are the caller's to check beforehand.
    std::string refusal = HostRunRefusal(host.Host, doorSys, actionIsLevel);
    if (!refusal.empty())
        return "nothing would be written: " + refusal;
    return PlanHostLevel(host.Host, host.Root, HostCallerOf(record), level).Text;
}
