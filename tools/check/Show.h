#pragma once
// kelbrant-check --show FILE|CLASS DIR [--record FILE]: a display file played
// on this terminal as the caller would see it.

#include <string_view>

// Plays the display through kelbrant's own player and link, with this
// terminal as the caller's line: the macros filled from the record, or from
// sample figures without one; pauses, key waits and stop keys live; the code
// page sent as this terminal shows it. Nothing is written to any file, and
// nothing to the log. Ends the process, as the run does, with the terminal
// put back: 0 when the display was played (or stopped by a key), 1 when it
// cannot be, 2 for a wrong name or record.
[[noreturn]] void ShowDisplay(std::string_view what, std::string_view dir, std::string_view record);
