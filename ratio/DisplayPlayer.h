#pragma once
// Plays one display file to the caller: text bytes go out unchanged, and the
// control codes wait, pause, enable stop keys and insert the caller's figures.

#include <cstdint>
#include <string_view>

#include "ratio/DisplayScan.h"
#include "text/ShortText.h"

// The text that a macro inserts, from the working record and the entry.
ShortText UserMacroText(std::uint8_t selector);
ShortText RatioMacroText(std::uint8_t selector);
// Whether the macro of that code inserts anything for the selector.
bool IsMacroSelector(std::uint8_t code, std::uint8_t selector);

void PlayDisplayFile(std::string_view path);
inline void PlayDisplayFile(const ShortText& path) { PlayDisplayFile(path.View()); }
