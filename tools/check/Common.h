#pragma once
// What the stages of kelbrant-check share: the findings, the lines as
// kelbrant reads them, the ratio classes a level's callers fall into, and the
// words and tables of the report.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/Configuration.h"
#include "ratio/Decision.h"
#include "text/ShortText.h"

enum class Severity : std::uint8_t { Error, Warning, Note };

struct Finding {
    std::uint32_t Line = 0;  // 0: the file as a whole
    std::string File;        // the display file it is about; empty for the configuration file
    Severity Kind = Severity::Warning;
    std::string Text;
};

using FindingList = std::vector<Finding>;

void Report(FindingList& findings, std::uint32_t line, Severity kind, std::string text);
// A finding about a display file itself, on its own line.
void ReportIn(FindingList& findings, std::string file, std::uint32_t line, Severity kind, std::string text);

struct ConfigLine {
    std::uint32_t Number = 0;
    ShortText Text;
    LineKind Kind = LineKind::Skipped;
    LevelEntry Entry;
    std::uint32_t SameLevelLine = 0;  // an earlier level line of the same level wins
};

// The configuration file as kelbrant reads it.
struct ConfigText {
    std::vector<std::uint8_t> Data;
    std::vector<ConfigLine> Lines;
    bool Ended = false;           // a Ctrl-Z ended the file
    std::size_t EndPos = 0;       // just after the Ctrl-Z, when there is one
    std::uint32_t CtrlZLine = 0;  // the line where the Ctrl-Z stands
    std::uint32_t FirstRejected = 0;
    bool AnyLevelLine = false;
    bool HadMark = false;  // a UTF-8 byte-order mark came first
};

// The line that a caller of its level finds.
bool Reachable(const ConfigLine& line, std::uint32_t firstRejected);

constexpr RatioClass Classes[4] = {RatioClass::Special, RatioClass::Exempt, RatioClass::RatioOk, RatioClass::RatioBad};

// Whether some caller of the level falls into the class, as kelbrant
// classifies callers.
bool ClassPossible(const LevelEntry& entry, RatioClass ratioClass);
bool OkActionApplied(const LevelEntry& entry);
bool BadActionApplied(const LevelEntry& entry);

std::string ClassName(RatioClass ratioClass);
// "a caller of level 20 within the ratio", and the like.
std::string Who(std::string_view levels, bool plural, RatioClass ratioClass);

std::string Quoted(std::string_view text);
std::string Number(std::int64_t value);
std::string JoinLevels(const std::vector<std::uint16_t>& levels);

// Prints rows in columns two blanks apart, measured in characters.
void PrintTable(const std::vector<std::vector<std::string>>& rows);
