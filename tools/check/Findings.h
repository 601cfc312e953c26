#pragma once
// The findings of kelbrant-check about the configuration itself: what would
// make a run fail, and what works otherwise than a sysop may expect.

#include <string_view>

#include "tools/check/Common.h"

// Each line on its own: rejected lines, numbers, masks and actions.
void FindLineProblems(const ConfigText& text, FindingList& findings);
// What only the whole file shows: levels that an action sets but no line
// serves, text after a Ctrl-Z, no level line at all.
void FindFileProblems(const ConfigText& text, FindingList& findings);

// Prints the findings in the order of their lines, then the count; answers
// the number of errors.
std::size_t PrintFindings(std::string_view shownPath, FindingList& findings);
