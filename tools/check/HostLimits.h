#pragma once
// What the host that the environment names (KELBRANT_WWIV, KELBRANT_HOST)
// will not keep: an action to a level outside the host's levels, or a flag
// action where the host's record holds no flags. Each is a warning on its
// line: the run still decides so, and the host keeps the old value.

#include "tools/check/Common.h"

void FindHostLimits(const ConfigText& text, FindingList& findings);
