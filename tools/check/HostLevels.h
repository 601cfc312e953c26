#pragma once
// The findings of kelbrant-check about the host named in the environment:
// the levels that the configuration's actions reach and that the host has
// no definition of.

#include "tools/check/Common.h"

void FindHostLevelProblems(const ConfigText& text, FindingList& findings);
