#pragma once
// Whether the caller keeps the ratio, what that does to the record, and which
// display file the caller sees.

#include <cstdint>
#include <string_view>

#include "base/Ending.h"
#include "base/RunState.h"
#include "ratio/DisplayPlayer.h"

enum class RatioClass : std::uint8_t { Special, Exempt, RatioBad, RatioOk };

// The class's own name: "Special", "Exempt", "RatioBad" or "RatioOk".
std::string_view RatioClassName(RatioClass ratioClass);
RatioClass ClassifyRatio(std::int16_t ratio, std::uint16_t calls, std::uint16_t msgsPosted);
std::string_view DisplayFileName(RatioClass ratioClass, bool ansi);
void SetSecLevel(std::uint16_t level);

// What the one action does to a caller of entry's level with these counts
// and flags, touching nothing: the class, and the new level, or the flag set
// and its new value (MaskValid false for a malformed mask, which ends a run).
struct ActionResult {
    RatioClass Class = RatioClass::RatioOk;
    bool Bad = false;
    bool IsLevel = true;
    std::uint16_t Level = 0;
    bool MaskValid = true;
    std::uint8_t Set = 0;
    std::uint8_t Value = 0;
};
ActionResult DecideAction(const LevelEntry& entry, std::uint16_t calls, std::uint16_t msgsPosted,
                          const std::uint8_t flags[4]);
// Applies the one action and plays the class's display file. decided, when
// given, is called once the action is applied and the display file is open,
// before the caller is sent any of it: the moment to tell a host that takes
// the decision while the door still runs.
StepOutcome DecideRatio(DecidedNote decided = nullptr);
