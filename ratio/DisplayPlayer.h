#pragma once
// Plays one display file to the caller: text bytes go out unchanged, and the
// control codes wait, pause, enable stop keys and insert the caller's figures.

#include <cstdint>
#include <string_view>

#include "text/ShortText.h"

constexpr std::uint8_t WaitCode = 1;
constexpr std::uint8_t PauseCode = 2;
constexpr std::uint8_t StopOnCode = 3;
constexpr std::uint8_t UserMacro = 6;
constexpr std::uint8_t RatioMacro = 11;
constexpr std::uint8_t DisplayEnd = 26;

// The text that a macro inserts, from the working record and the entry.
ShortText UserMacroText(std::uint8_t selector);
ShortText RatioMacroText(std::uint8_t selector);

void PlayDisplayFile(std::string_view path);
inline void PlayDisplayFile(const ShortText& path) { PlayDisplayFile(path.View()); }
