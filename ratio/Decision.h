#pragma once
// Whether the caller keeps the ratio, what that does to the record, and which
// display file the caller sees.

#include <cstdint>
#include <string_view>

#include "base/Ending.h"
#include "ratio/DisplayPlayer.h"

enum class RatioClass : std::uint8_t { Special, Exempt, RatioBad, RatioOk };

// The class's own name: "Special", "Exempt", "RatioBad" or "RatioOk".
std::string_view RatioClassName(RatioClass ratioClass);
RatioClass ClassifyRatio(std::int16_t ratio, std::uint16_t calls, std::uint16_t msgsPosted);
std::string_view DisplayFileName(RatioClass ratioClass, bool ansi);
void SetSecLevel(std::uint16_t level);
// Applies the one action and plays the class's display file. decided, when
// given, is called once the action is applied and the display file is open,
// before the caller is sent any of it: the moment to tell a host that takes
// the decision while the door still runs.
StepOutcome DecideRatio(DecidedNote decided = nullptr);
