#pragma once
// KELBRANT.CFG: for each security level, a ratio and the ok and bad actions.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/Ending.h"
#include "base/RunState.h"
#include "text/ShortText.h"

// Reads DOS text lines from bytes handed in by blocks: a line ends at CR, CR
// LF or a lone LF; a Ctrl-Z ends the file; a line keeps its first 255
// characters and the rest up to its end is skipped. A UTF-8 byte-order mark
// at the very start, which editors of today may put there, is skipped.
struct LineReader {
    ShortText Line;
    bool Ended = false;          // Ctrl-Z seen: nothing more is read
    bool AfterCr = false;        // the last byte ended a line with CR: an LF next belongs to it
    bool InLine = false;         // bytes of an unfinished line are in Line
    std::uint32_t Number = 0;    // the number of the line in Line, counting from 1
    bool AtStart = true;         // no byte but those of a byte-order mark read yet
    std::uint8_t MarkBytes = 0;  // how many bytes of the mark have been read
    bool HadMark = false;        // the file began with the whole mark
};

// Feeds bytes from data[pos]; true when a whole line is in reader.Line, with
// pos just after it. At the end of the input, FinishLines gives the last
// line that had no line end.
bool NextLine(LineReader& reader, const std::uint8_t* data, std::size_t size, std::size_t& pos);
bool FinishLines(LineReader& reader);

enum class LineKind : std::uint8_t { Skipped, Level, Error };

// Decodes one line into entry in the order that stops at the first bad
// action. Comment and empty lines are Skipped.
LineKind DecodeLevelLine(const ShortText& line, LevelEntry& entry);
// An action number: the number syntax of TextToInt, except that a text that
// is not a number is false instead of 0.
bool ActionNumber(const ShortText& text, std::uint16_t& level);

// Where the level's line is: its number, counting from 1, and its text.
struct ConfigurationLine {
    std::uint32_t Number = 0;
    ShortText Text;
};

// KELBRANT.CFG as runs of every level find it, read once: the level lines in
// file order, the first of each level found by its level, and the line in
// error that ends the reading, when there is one: no run reads past it.
struct ConfigurationTable {
    struct Item {
        ConfigurationLine Where;
        LevelEntry Entry;
    };
    std::vector<Item> Items;
    std::vector<std::int32_t> FirstOfLevel;  // 65536 places: the item of each level, or -1
    bool HasError = false;
    ConfigurationLine Error;  // the line that no run reads past
};

// Reads KELBRANT.CFG in filesPath (which ends in "/") into table, up to the
// line in error or the end; with stopAt, up to that level's line, as far as
// a run of that level reads. Tells the end that a run makes when the file
// cannot be opened or read; a line in error is kept in the table, for
// FindLevelEntry.
StepOutcome ReadConfigurationTable(std::string_view filesPath, ConfigurationTable& table,
                                   const std::uint16_t* stopAt = nullptr);
// The line that a run of level finds, decoded into entry, or the end that
// run makes: the line in error, or no line for the level.
StepOutcome FindLevelEntry(const ConfigurationTable& table, std::uint16_t level, LevelEntry& entry,
                           ConfigurationLine* where = nullptr);

// Finds the line of level in KELBRANT.CFG in filesPath (which ends in "/") and
// decodes it into entry, or tells the end that the run makes when there is
// none or the file is in error. Where the line was is kept in where, when
// given.
StepOutcome ReadConfiguration(std::string_view filesPath, std::uint16_t level, LevelEntry& entry,
                              ConfigurationLine* where = nullptr);
