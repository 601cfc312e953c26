#pragma once
// A flag-mask action: a set letter A to D, then eight characters for bits 0
// to 7: "X" sets the bit, "-" clears it, "?" keeps it as it was.

#include <cstdint>
#include <string>

#include "base/Ending.h"
#include "text/ShortText.h"

using FlagMask = ShortText;

// A, B, C or D, in either case: the letters that begin a flag mask.
bool IsSetLetter(char c);
// The flag set (0 to 3) that a set letter names.
std::uint8_t SetOfLetter(char letter);
// A flag set as its eight mask characters, bit 0 first: "X-------".
std::string FlagSetText(std::uint8_t value);

// The flag set (0 to 3) and its new value; false for a malformed mask. A
// mask with fewer than eight mask characters is malformed.
bool EvaluateFlagMask(const FlagMask& mask, const std::uint8_t flags[4], std::uint8_t& set, std::uint8_t& value);
// Rewrites the named set of the caller's flags; a malformed mask stops the
// run, with exit code 0.
StepOutcome ApplyFlagMask(FlagMask mask);
