#pragma once
// The display files of kelbrant-check: which of them the callers of each
// level can be shown, and whether kelbrant can open them.

#include <string>

#include "tools/check/Common.h"

// What the player would make of a display file, read with its own scanner.
struct DisplayContent {
    bool Read = false;
    int Error = 0;  // a read that failed
    std::uint64_t Size = 0;
    bool HasEnd = false;      // a Ctrl-Z ends the display
    std::uint64_t Shown = 0;  // the bytes before it, or the whole file
    std::uint32_t Waits = 0;
    std::uint32_t Pauses = 0;
    bool StopKeys = false;
    std::uint32_t UnknownMacros = 0;
    std::uint64_t FirstUnknownAt = 0;
    std::uint8_t FirstUnknownCode = 0;
    std::uint8_t FirstUnknownSelector = 0;
    bool HasSauce = false;  // "SAUCE00" opens the last 128 bytes
    std::uint64_t SauceAt = 0;
    // The lines (from 1) of the first key wait or pause, the first unknown
    // macro and the SAUCE record.
    std::uint64_t FirstHoldLine = 0;
    std::uint64_t FirstUnknownLine = 0;
    std::uint64_t SauceLine = 0;
    std::uint32_t Utf8Sequences = 0;   // whole UTF-8 sequences of two bytes or more
    std::uint32_t OtherHighBytes = 0;  // bytes from 128 up that are no part of one
};

struct DisplayUse {
    bool Needed = false;
    std::uint32_t FirstLine = 0;
    std::vector<std::uint16_t> Levels;
    std::string Path;  // as kelbrant would open it
    bool Opens = false;
    int Error = 0;
    DisplayContent Content;
};

// By class, in the order of Classes, then ANSI and plain.
struct DisplayUses {
    DisplayUse Use[4][2];
};

// Every display file that a reachable-looking level line can show.
void FindDisplayUses(const std::string& dir, const ConfigText& text, DisplayUses& uses);
void ReportMissingDisplayFiles(const std::string& dir, const DisplayUses& uses, FindingList& findings);

// Reads every display file that opens as the player reads it, and reports
// what would hold, confuse or garble the caller.
void CheckDisplayContents(const std::string& dir, DisplayUses& uses, FindingList& findings);
// A row for each display file that a caller can be shown.
void PrintDisplayTable(const std::string& dir, const DisplayUses& uses);

// The longest time that the waits and pauses can hold a caller who never
// presses a key, in seconds, and as "2 h 13 min".
std::uint64_t LongestHold(const DisplayContent& content);
std::string Duration(std::uint64_t seconds);
