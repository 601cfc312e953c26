#pragma once
// Plays one display file to the caller: text bytes go out unchanged, and the
// control codes wait, pause, enable stop keys and insert the caller's figures.

#include <cstdint>
#include <string_view>

#include "base/Ending.h"
#include "ratio/DisplayScan.h"
#include "text/ShortText.h"

// The text that a macro inserts, from the working record and the entry.
ShortText UserMacroText(std::uint8_t selector);
ShortText RatioMacroText(std::uint8_t selector);
// Whether the macro of that code inserts anything for the selector.
bool IsMacroSelector(std::uint8_t code, std::uint8_t selector);

// Called once the display file is open, before any of it is sent.
using DecidedNote = void (*)();

// A file that cannot be opened or read stops the run; a stop key does not.
StepOutcome PlayDisplayFile(std::string_view path, DecidedNote opened = nullptr);
inline StepOutcome PlayDisplayFile(const ShortText& path)
{
    return PlayDisplayFile(path.View());
}
