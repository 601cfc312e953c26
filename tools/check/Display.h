#pragma once
// The display files of kelbrant-check: which of them the callers of each
// level can be shown, and whether kelbrant can open them.

#include <string>

#include "tools/check/Common.h"

struct DisplayUse {
    bool Needed = false;
    std::uint32_t FirstLine = 0;
    std::vector<std::uint16_t> Levels;
    ShortText Path;  // as kelbrant would open it
    bool Opens = false;
    int Error = 0;
};

// By class, in the order of Classes, then ANSI and plain.
struct DisplayUses {
    DisplayUse Use[4][2];
};

// Every display file that a reachable-looking level line can show.
void FindDisplayUses(const std::string& dir, const ConfigText& text, DisplayUses& uses);
void ReportMissingDisplayFiles(const std::string& dir, const DisplayUses& uses, FindingList& findings);
