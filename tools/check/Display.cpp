#include "tools/check/Display.h"

#include <algorithm>

#include "platform/Files.h"
#include "tools/ToolText.h"

void FindDisplayUses(const std::string& dir, const ConfigText& text, DisplayUses& uses)
{
    for (const ConfigLine& line : text.Lines) {
        if (line.Kind != LineKind::Level || line.SameLevelLine != 0)
            continue;
        const LevelEntry& e = line.Entry;
        for (unsigned c = 0; c < 4; ++c) {
            if (!ClassPossible(e, Classes[c]))
                continue;
            for (unsigned form = 0; form < 2; ++form) {
                DisplayUse& use = uses.Use[c][form];
                if (!use.Needed) {
                    use.Needed = true;
                    use.FirstLine = line.Number;
                    use.Path = FileResolve(dir, DisplayFileName(Classes[c], form == 0));
                    FileHandle file;
                    use.Error = FileOpenRead(use.Path, file);
                    use.Opens = use.Error == 0;
                    FileClose(file);
                }
                if (std::find(use.Levels.begin(), use.Levels.end(), e.Level) == use.Levels.end())
                    use.Levels.push_back(e.Level);
            }
        }
    }
}

void ReportMissingDisplayFiles(const std::string& dir, const DisplayUses& uses, FindingList& findings)
{
    for (unsigned c = 0; c < 4; ++c)
        for (unsigned form = 0; form < 2; ++form) {
            const DisplayUse& use = uses.Use[c][form];
            if (!use.Needed || use.Opens)
                continue;
            std::string name = Printable(use.Path.View().substr(dir.size()));
            std::string problem = use.Error == 2 ? " is missing from " + Printable(dir)
                                                 : " cannot be opened (" + ErrorText(use.Error) + ")";
            Report(findings, use.FirstLine, Severity::Error,
                   name + problem + ": " + Who(JoinLevels(use.Levels), use.Levels.size() > 1, Classes[c]) +
                       (form == 0 ? " with an ANSI terminal" : " without ANSI") +
                       " would stop with \"Unable to locate " + Printable(use.Path.View()) + "\" (exit 1).");
        }
}
