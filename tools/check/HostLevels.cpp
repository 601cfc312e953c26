/*
 * Compares the levels that the configuration's actions set with those that the host defines. It
 * stays silent unless the host and its root are known and the host needs such definitions.
 * Unreadable definitions give a single warning; otherwise each undefined level is reported at its
 * line, and a closing note sets the host's levels beside those the actions reach.
 */
#include "tools/check/HostLevels.h"

#include <algorithm>

#include "hosts/Hosts.h"
#include "run/Host.h"
#include "tools/ToolText.h"

void FindHostLevelProblems(const ConfigText& text, FindingList& findings)
{
    RunHost host = HostOfRun();
    if (!host.Known || host.Root.empty())
        return;
    HostLevelDefinitions defined = DefinedHostLevels(host.Host, host.Root);
    if (!defined.Needed)
        return;
    std::string title(FactsOfHost(host.Host).Title);
    // Without the definitions every level would look undefined, so the check stops at this one
    // warning.
    if (!defined.Read) {
        Report(findings, 0, Severity::Warning,
               title + "'s level definitions cannot be read (" + Printable(defined.Reason) +
                   "): kelbrant writes no level into the host's user base without them.");
        return;
    }
    std::vector<std::uint16_t> reached;
    for (const ConfigLine& line : text.Lines) {
        if (!Reachable(line, text.FirstRejected) || !line.Entry.ActionIsLevel)
            continue;
        const LevelEntry& e = line.Entry;
        for (unsigned which = 0; which < 2; ++which) {
            bool ok = which == 0;
            // An action that no caller can get sets no level, so it counts neither as a problem
            // nor as reached.
            if (!(ok ? OkActionApplied(e) : BadActionApplied(e)))
                continue;
            std::uint16_t target = ok ? e.OkLevel : e.BadLevel;
            // Recorded before the tests below, so the closing note also covers levels that the
            // host defines and actions that keep the caller's own level.
            if (std::find(reached.begin(), reached.end(), target) == reached.end())
                reached.push_back(target);
            // A level outside the host's range is the host's limits' finding.
            if (target == e.Level || !HostKeepsLevel(host.Host, target) ||
                std::find(defined.Levels.begin(), defined.Levels.end(), target) != defined.Levels.end())
                continue;
            Report(findings, line.Number, Severity::Warning,
                   std::string(ok ? "the ok action" : "the bad action") + " sets level " + Number(target) + ", which " +
                       title + " does not define (" + Printable(defined.File) +
                       " gives it no minutes a day): kelbrant writes nothing into the host's user base for such a "
                       "caller, who keeps the old level. Define level " +
                       Number(target) + " in the host's security settings.");
        }
    }
    // Sorted only for the note, as the levels were gathered in the order of the lines.
    std::sort(reached.begin(), reached.end());
    Report(findings, 0, Severity::Note,
           title + " defines level" + (defined.Levels.size() == 1 ? " " : "s ") +
               (defined.Levels.empty() ? std::string("none") : JoinLevels(defined.Levels)) + " (" +
               Printable(defined.File) + "); the actions here reach " +
               (reached.empty() ? std::string("no level")
                                : "level" + std::string(reached.size() == 1 ? " " : "s ") + JoinLevels(reached)) +
               ".");
}
