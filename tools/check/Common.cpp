/*
 * Gives the stages of the check one set of rules and words, so that a level line, a ratio class or
 * a list of levels is judged and named alike wherever it is reported. Findings are appended to a
 * list that the caller owns, in the order they are reported. The questions about classes rest on
 * ClassifyRatio, and the text helpers build the pieces that findings and tables are made of.
 */
#include "tools/check/Common.h"

#include <algorithm>
#include <cstdio>

#include "tools/ToolText.h"

void Report(FindingList& findings, std::uint32_t line, Severity kind, std::string text)
{
    findings.push_back({line, {}, kind, std::move(text)});
}

void ReportIn(FindingList& findings, std::string file, std::uint32_t line, Severity kind, std::string text)
{
    findings.push_back({line, std::move(file), kind, std::move(text)});
}

bool Reachable(const ConfigLine& line, std::uint32_t firstRejected)
{
    return line.Kind == LineKind::Level && line.SameLevelLine == 0 &&
           (firstRejected == 0 || line.Number < firstRejected);
}

// With two probes, a level can answer true for at most two classes.
bool ClassPossible(const LevelEntry& entry, RatioClass ratioClass)
{
    // The fewest calls against a message, and the most: between them every
    // class that the level's ratio allows.
    return ClassifyRatio(entry.Ratio, 1, 1) == ratioClass || ClassifyRatio(entry.Ratio, 65535, 1) == ratioClass;
}

bool OkActionApplied(const LevelEntry& entry)
{
    return ClassPossible(entry, RatioClass::Special) || ClassPossible(entry, RatioClass::Exempt) ||
           ClassPossible(entry, RatioClass::RatioOk);
}

bool BadActionApplied(const LevelEntry& entry)
{
    return ClassPossible(entry, RatioClass::RatioBad);
}

namespace {

// The report's words for a class: its name in the callers' table, and what
// follows "a caller of level 20".
struct ClassWords {
    RatioClass Class;
    const char* Name;
    const char* AfterWho;
};

constexpr ClassWords Words[] = {
    {RatioClass::Special, "special", " (special)"},
    {RatioClass::Exempt, "exempt", " (exempt)"},
    {RatioClass::RatioOk, "within ratio", " within the ratio"},
    {RatioClass::RatioBad, "over ratio", " over the ratio"},
};

const ClassWords& WordsOf(RatioClass ratioClass)
{
    for (const ClassWords& words : Words)
        if (words.Class == ratioClass)
            return words;
    // Reached only by a value outside the table; the index ties this to the table's length.
    return Words[3];
}

}  // namespace

std::string ClassName(RatioClass ratioClass)
{
    return WordsOf(ratioClass).Name;
}

std::string Who(std::string_view levels, bool plural, RatioClass ratioClass)
{
    std::string who = plural ? "callers of levels " : "a caller of level ";
    who.append(levels);
    return who + WordsOf(ratioClass).AfterWho;
}

std::string Quoted(std::string_view text)
{
    std::string quoted(1, '"');
    quoted += Printable(text);
    quoted += '"';
    return quoted;
}

std::string Number(std::int64_t value)
{
    return std::to_string(value);
}

std::string JoinLevels(const std::vector<std::uint16_t>& levels)
{
    std::string text;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // Levels 10, 20 and 30 become "10, 20 and 30"; one level stands alone, and an empty list
        // gives an empty text.
        if (i != 0)
            text += i + 1 == levels.size() ? " and " : ", ";
        text += Number(levels[i]);
    }
    return text;
}

// Width in characters: UTF-8 continuation bytes take no column.
static std::size_t Columns(const std::string& text)
{
    std::size_t w = 0;
    for (char c : text)
        w += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return w;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Rows may differ in length. Since i rises by one, one new column is enough.
            if (widths.size() <= i)
                widths.push_back(0);
            widths[i] = std::max(widths[i], Columns(row[i]));
        }
    for (const auto& row : rows) {
        std::string out;
        for (std::size_t i = 0; i < row.size(); ++i) {
            out += row[i];
            if (i + 1 == row.size())
                break;
            out.append(widths[i] - Columns(row[i]) + 2, ' ');
        }
        // An empty last cell would otherwise leave the padding of the cell before it.
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        std::printf("%s\n", out.c_str());
    }
}
