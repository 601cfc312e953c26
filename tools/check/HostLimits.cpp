/*
 * Warns where a reachable line asks for something the host named in the environment cannot hold: a
 * flag action where it has no flags, or a new level that it does not keep. The limits come from
 * the host's facts, so no file of the host is read here.
 */
#include "tools/check/HostLimits.h"

#include "hosts/Hosts.h"
#include "run/Host.h"
#include "tools/ToolText.h"

void FindHostLimits(const ConfigText& text, FindingList& findings)
{
    RunHost host = HostOfRun();
    if (!host.Known)
        return;
    HostFacts facts = FactsOfHost(host.Host);
    std::string title = Printable(facts.Title);
    std::string range = "levels " + Number(facts.Levels.Lowest) + " to " + Number(facts.Levels.Highest);
    for (const ConfigLine& line : text.Lines) {
        if (!Reachable(line, text.FirstRejected))
            continue;
        const LevelEntry& e = line.Entry;
        if (!e.ActionIsLevel) {
            // WithoutFlags doubles as switch and wording: when it is empty there is nothing to
            // warn about, otherwise it is the reason shown. One warning covers both actions of the
            // line.
            if (!facts.WithoutFlags.empty() && (OkActionApplied(e) || BadActionApplied(e)))
                Report(findings, line.Number, Severity::Warning,
                       "a flag action under " + title + ": " + std::string(facts.WithoutFlags) +
                           "; its callers keep what the host holds");
            continue;
        }
        const struct {
            bool Applied;
            std::uint16_t Level;
            const char* Name;
        } actions[] = {{OkActionApplied(e), e.OkLevel, "ok"}, {BadActionApplied(e), e.BadLevel, "bad"}};
        // An action that leaves the level as it is changes nothing for the host, so it passes even
        // when that level is out of range.
        for (const auto& action : actions)
            if (action.Applied && action.Level != e.Level && !HostKeepsLevel(host.Host, action.Level))
                Report(findings, line.Number, Severity::Warning,
                       "the " + std::string(action.Name) + " action sets level " + Number(action.Level) + ", which " +
                           title + " does not keep (it keeps " + range + "): its callers keep level " +
                           Number(e.Level));
    }
}
