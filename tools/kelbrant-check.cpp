// kelbrant-check DIR: reads DIR/KELBRANT.CFG with kelbrant's own reader and
// rules, but looks at every line instead of stopping at one caller's. It
// reports what would make a run fail, and what would work otherwise than a
// sysop may expect, one finding per output line, and then shows what the
// callers of each level get and which display file they see.
//
// Exit code: 0 when nothing would fail, 1 when something would, 2 when the
// file cannot be read.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config/Configuration.h"
#include "platform/Files.h"
#include "ratio/Decision.h"
#include "ratio/FlagMask.h"
#include "text/TextUtil.h"
#include "tools/ToolText.h"
#include "tools/check/Line.h"

namespace {

enum class Severity : std::uint8_t { Error, Warning };

struct Finding {
    std::uint32_t Line = 0;  // 0: the file as a whole
    Severity Kind = Severity::Warning;
    std::string Text;
};

struct ConfigLine {
    std::uint32_t Number = 0;
    ShortText Text;
    LineKind Kind = LineKind::Skipped;
    LevelEntry Entry;
    std::uint32_t SameLevelLine = 0;  // an earlier level line of the same level wins
};

struct DisplayUse {
    bool Needed = false;
    std::uint32_t FirstLine = 0;
    std::vector<std::uint16_t> Levels;
    ShortText Path;       // as kelbrant would open it
    bool Opens = false;
    int Error = 0;
};

constexpr RatioClass Classes[4] = {RatioClass::Special, RatioClass::Exempt, RatioClass::RatioOk,
                                   RatioClass::RatioBad};

std::vector<Finding> Findings;

void Report(std::uint32_t line, Severity kind, std::string text)
{
    Findings.push_back({line, kind, std::move(text)});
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

bool ClassPossible(const LevelEntry& entry, RatioClass ratioClass)
{
    switch (ratioClass) {
    case RatioClass::Special:
        return entry.Ratio == -1;
    case RatioClass::Exempt:
        return entry.Ratio == 0;
    case RatioClass::RatioOk:
        return entry.Ratio > 0;
    case RatioClass::RatioBad:
        break;
    }
    return entry.Ratio > 0 || entry.Ratio < -1;
}

bool OkActionApplied(const LevelEntry& entry)
{
    return entry.Ratio >= -1;
}

bool BadActionApplied(const LevelEntry& entry)
{
    return entry.Ratio > 0 || entry.Ratio < -1;
}

std::string ClassName(RatioClass ratioClass)
{
    switch (ratioClass) {
    case RatioClass::Special:
        return "special";
    case RatioClass::Exempt:
        return "exempt";
    case RatioClass::RatioOk:
        return "within ratio";
    case RatioClass::RatioBad:
        break;
    }
    return "over ratio";
}

// "a caller of level 20 within the ratio", and the like.
std::string Who(std::string_view levels, bool plural, RatioClass ratioClass)
{
    std::string who = plural ? "callers of levels " : "a caller of level ";
    who.append(levels);
    switch (ratioClass) {
    case RatioClass::Special:
        return who + " (special)";
    case RatioClass::Exempt:
        return who + " (exempt)";
    case RatioClass::RatioOk:
        return who + " within the ratio";
    case RatioClass::RatioBad:
        break;
    }
    return who + " over the ratio";
}

bool IsSetLetter(char c)
{
    return (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd');
}

// Why a mask is malformed, in the words of its first fault.
std::string MaskFault(const ShortText& mask)
{
    if (mask.Length == 0)
        return "the line has no such action";
    if (!IsSetLetter(mask.Chars[0]))
        return "a flag mask begins with a set letter A to D";
    unsigned end = mask.Length < 9 ? mask.Length : 9u;
    for (unsigned i = 1; i < end; ++i) {
        char c = mask.Chars[i];
        if (c != 'X' && c != 'x' && c != '-' && c != '?')
            return "its character " + Quoted(std::string_view(&mask.Chars[i], 1)) + " at position " + Number(i + 1) +
                   " is not X, - or ?";
    }
    return "it has " + Number(mask.Length - 1) + " of the eight mask characters";
}

std::string BitList(const std::vector<unsigned>& bits)
{
    if (bits.size() == 8)
        return "all bits";
    std::string text = bits.size() == 1 ? "bit " : "bits ";
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (i != 0)
            text += ",";
        text += Number(bits[i]);
    }
    return text;
}

// What a valid mask does: "B: bit 4 on", "A: bits 0,1 on, bit 7 off".
std::string MaskEffect(const ShortText& mask)
{
    std::vector<unsigned> on, off;
    for (unsigned bit = 0; bit < 8; ++bit) {
        char c = mask.Chars[1 + bit];
        if (c == 'X' || c == 'x')
            on.push_back(bit);
        else if (c == '-')
            off.push_back(bit);
    }
    std::string text(1, static_cast<char>(mask.Chars[0] & ~0x20));
    text += ": ";
    if (on.empty() && off.empty())
        return text + "unchanged";
    if (!on.empty())
        text += BitList(on) + " on";
    if (!off.empty())
        text += (on.empty() ? "" : ", ") + BitList(off) + " off";
    return text;
}

bool MaskValid(const ShortText& mask)
{
    const std::uint8_t flags[4] = {};
    std::uint8_t set = 0, value = 0;
    return EvaluateFlagMask(mask, flags, set, value);
}

// A number's value as the configuration's syntax reads it, before it is cut
// to 16 bits.
bool FullValue(const ShortText& text, std::int32_t& value)
{
    std::uint32_t raw = 0;
    if (!ParseNumber(text.View(), raw))
        return false;
    value = static_cast<std::int32_t>(raw);
    return true;
}

bool HasLeadingBlankComment(const ShortText& line)
{
    std::string_view text = line.View();
    std::size_t first = text.find_first_not_of(" \t");
    return first != 0 && first != std::string_view::npos && text[first] == ';';
}

bool TabInFields(const ShortText& line)
{
    for (std::uint8_t word = 1; word <= 4; ++word)
        if (ExtractWords(line, word, 1).View().find('\t') != std::string_view::npos)
            return true;
    return false;
}

void CheckRejected(const ConfigLine& line, const std::vector<ConfigLine>& lines, bool first)
{
    const LevelEntry& e = line.Entry;
    std::uint16_t ignored = 0;
    std::string why;
    if (!ActionNumber(e.OkAction, ignored)) {
        if (e.OkAction.Length == 0)
            why = "it has no ok action (a level line has four fields: level, ratio, ok action, bad action)";
        else
            why = "its ok action " + Quoted(e.OkAction.View()) + " is neither a flag mask nor a number";
    } else {
        ShortText bad = ExtractWords(line.Text, 4, 1);
        if (bad.Length == 0)
            why = "it has no bad action";
        else if (IsSetLetter(bad.Chars[0]))
            why = "its ok action is a level, so its bad action must be one too, and " + Quoted(bad.View()) +
                  " is a flag mask";
        else
            why = "its bad action " + Quoted(bad.View()) + " is not a number";
    }
    std::string text = "kelbrant rejects this line: " + why +
                       ". Every caller whose level has no line above it stops here with"
                       " \"Error in the configuration file!\" (exit 1)";
    if (first) {
        // The levels listed below whose callers meet this line first.
        std::vector<std::string> later;
        for (const ConfigLine& other : lines) {
            if (other.Number <= line.Number || other.Kind != LineKind::Level)
                continue;
            bool above = false;
            for (const ConfigLine& earlier : lines)
                above = above || (earlier.Number < line.Number && earlier.Kind == LineKind::Level &&
                                  earlier.Entry.Level == other.Entry.Level);
            std::string level = Number(other.Entry.Level);
            if (!above && std::find(later.begin(), later.end(), level) == later.end())
                later.push_back(level);
        }
        if (!later.empty()) {
            text += ", so no caller reaches the line";
            text += later.size() == 1 ? " for level " : "s for levels ";
            for (std::size_t i = 0; i < later.size(); ++i)
                text += (i == 0 ? "" : ", ") + later[i];
            text += " below";
        }
    }
    Report(line.Number, Severity::Error, text + ".");
}

void CheckNumbers(const ConfigLine& line)
{
    const LevelEntry& e = line.Entry;
    std::int32_t value = 0;
    ShortText levelWord = ExtractWords(line.Text, 1, 1);
    if (!FullValue(levelWord, value))
        Report(line.Number, Severity::Warning,
               "the level " + Quoted(levelWord.View()) + " is not a number, so this line is for level 0.");
    else if (value < 0 || value > 65535)
        Report(line.Number, Severity::Warning,
               "the level " + Quoted(levelWord.View()) + " does not fit in 16 bits: this line is for level " +
                   Number(e.Level) + ".");
    ShortText ratioWord = ExtractWords(line.Text, 2, 1);
    if (ratioWord.Length != 0) {
        if (!FullValue(ratioWord, value))
            Report(line.Number, Severity::Warning,
                   "the ratio " + Quoted(ratioWord.View()) + " is not a number, so it reads as 0 and level " +
                       Number(e.Level) + " is exempt.");
        else if (value < -32768 || value > 32767)
            Report(line.Number, Severity::Warning,
                   "the ratio " + Quoted(ratioWord.View()) + " does not fit in 16 bits: it reads as " +
                       Number(e.Ratio) + ".");
    }
}

void CheckRatio(const ConfigLine& line)
{
    const LevelEntry& e = line.Entry;
    if (e.Ratio < -1)
        Report(line.Number, Severity::Warning,
               "a ratio of " + Number(e.Ratio) + " puts every caller of level " + Number(e.Level) +
                   " over the ratio: the ok action is never applied.");
}

void CheckLevelAction(const ConfigLine& line, const ShortText& action, bool ok, std::uint16_t level)
{
    std::int32_t value = 0;
    if (!FullValue(action, value) || (value >= 0 && value <= 65535))
        return;
    std::string which = ok ? "the ok action " : "the bad action ";
    std::string how = value < 0 ? " is negative and wraps in 16 bits" : " does not fit in 16 bits and wraps";
    Report(line.Number, Severity::Warning,
           which + Quoted(action.View()) + how + ": the new level is " + Number(level) + ".");
}

void CheckMask(const ConfigLine& line, const ShortText& mask, bool ok)
{
    const LevelEntry& e = line.Entry;
    bool applied = ok ? OkActionApplied(e) : BadActionApplied(e);
    std::string which = ok ? "the ok action" : "the bad action";
    std::string level = Number(e.Level);
    if (MaskValid(mask)) {
        if (applied && mask.Length > 9)
            Report(line.Number, Severity::Warning,
                   which + " " + Quoted(mask.View()) + " has characters after the ninth, which are ignored: it acts as " +
                       Quoted(mask.View().substr(0, 9)) + ".");
        return;
    }
    std::string subject;
    if (mask.Length == 0)
        subject = which + " is missing";
    else if (!IsSetLetter(mask.Chars[0]))
        subject = which + " " + Quoted(mask.View()) +
                  " is not a flag mask, but the ok action is one, and that makes both actions flag masks";
    else
        subject = which + " " + Quoted(mask.View()) + " is not a valid flag mask (" + MaskFault(mask) + ")";
    if (!applied) {
        Report(line.Number, Severity::Warning,
               subject + "; it is never applied, since " +
                   (ok ? "every caller of level " + level + " is over the ratio."
                       : "level " + level + (e.Ratio == -1 ? " is special." : " is exempt.")));
        return;
    }
    RatioClass who = !ok ? RatioClass::RatioBad
                     : e.Ratio == -1 ? RatioClass::Special
                     : e.Ratio == 0  ? RatioClass::Exempt
                                     : RatioClass::RatioOk;
    Report(line.Number, Severity::Error,
           subject + ": " + Who(level, false, who) +
               " would end the run with \" Command Line Error - Program Terminating!\" (exit 0), see no display"
               " file, and keep the record unchanged.");
}

std::string JoinLevels(const std::vector<std::uint16_t>& levels)
{
    std::string text;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i != 0)
            text += i + 1 == levels.size() ? " and " : ", ";
        text += Number(levels[i]);
    }
    return text;
}

std::string ActionText(const LevelEntry& e, bool ok)
{
    if (e.ActionIsLevel)
        return "level " + Number(ok ? e.OkLevel : e.BadLevel);
    const ShortText& mask = ok ? e.OkAction : e.BadAction;
    if (!MaskValid(mask))
        return (mask.Length == 0 ? std::string("no mask") : Printable(mask.View())) + " - invalid, the run ends";
    return Printable(mask.View().substr(0, 9)) + " (" + MaskEffect(mask) + ")";
}

std::string FileCell(const DisplayUse& use, std::size_t dirLength)
{
    std::string name = Printable(use.Path.View().substr(dirLength));
    if (use.Opens)
        return name;
    return name + (use.Error == 2 ? " (missing)" : " (unreadable)");
}

void PrintTable(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.push_back(0);
            // Width in characters: UTF-8 continuation bytes take no column.
            std::size_t w = 0;
            for (char c : row[i])
                w += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            widths[i] = std::max(widths[i], w);
        }
    for (const auto& row : rows) {
        std::string out;
        for (std::size_t i = 0; i < row.size(); ++i) {
            out += row[i];
            if (i + 1 == row.size())
                break;
            std::size_t w = 0;
            for (char c : row[i])
                w += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            out.append(widths[i] - w + 2, ' ');
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        std::printf("%s\n", out.c_str());
    }
}

// The line that a caller of its level finds.
bool Reachable(const ConfigLine& line, std::uint32_t firstRejected)
{
    return line.Kind == LineKind::Level && line.SameLevelLine == 0 &&
           (firstRejected == 0 || line.Number < firstRejected);
}

int Usage(std::FILE* to, int code)
{
    std::fprintf(to, "usage: kelbrant-check DIR\n"
                     "Checks DIR/KELBRANT.CFG and the display files in DIR as kelbrant would use them.\n");
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help"))
        return Usage(stdout, 0);
    if (argc == 3 && std::string_view(argv[1]) == "--line")
        return CheckLine(argv[2]);
    if (argc != 2 || argv[1][0] == '\0')
        return Usage(stderr, 2);

    std::string dir = argv[1];
    if (dir.back() != '/')
        dir += '/';
    if (dir.size() + 12 > ShortTextMax) {
        std::fprintf(stderr, "kelbrant-check: the folder name %s is longer than kelbrant can use\n", argv[1]);
        return 2;
    }
    ShortText path = FileResolve(dir, "KELBRANT.CFG");
    std::vector<std::uint8_t> data;
    std::size_t total = 0;
    bool opened = false;
    if (int code = ReadWholeFile(path, data, SIZE_MAX, total, opened)) {
        std::fprintf(stderr, "kelbrant-check: cannot %s %s: %s\n", opened ? "read" : "open",
                     Printable(path.View()).c_str(), ErrorText(code).c_str());
        return 2;
    }

    // The lines, read and decoded one by one, as kelbrant reads them.
    std::vector<ConfigLine> lines;
    LineReader reader;
    std::size_t pos = 0;
    std::uint32_t ctrlZLine = 0;
    for (;;) {
        bool have = NextLine(reader, data.data(), data.size(), pos);
        if (!have && !reader.Ended)
            have = FinishLines(reader);
        if (!have)
            break;
        ConfigLine line;
        line.Number = reader.Number;
        line.Text = reader.Line;
        line.Kind = DecodeLevelLine(line.Text, line.Entry);
        lines.push_back(line);
        if (reader.Ended)
            ctrlZLine = reader.Number;  // the Ctrl-Z cut this line short
    }
    if (reader.Ended && ctrlZLine == 0)
        ctrlZLine = reader.Number + 1;

    std::uint32_t firstRejected = 0;
    bool anyLevelLine = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ConfigLine& line = lines[i];
        if (line.Kind == LineKind::Skipped)
            continue;
        anyLevelLine = true;
        if (line.Kind == LineKind::Error && firstRejected == 0)
            firstRejected = line.Number;
        if (line.Kind != LineKind::Level)
            continue;
        for (std::size_t j = 0; j < i; ++j)
            if (lines[j].Kind == LineKind::Level && lines[j].Entry.Level == line.Entry.Level) {
                line.SameLevelLine = lines[j].Number;
                break;
            }
    }

    // Findings, line by line.
    DisplayUse uses[4][2];
    for (const ConfigLine& line : lines) {
        if (line.Kind == LineKind::Skipped)
            continue;
        const LevelEntry& e = line.Entry;
        bool blankComment = HasLeadingBlankComment(line.Text);
        bool tabs = TabInFields(line.Text);
        if (blankComment)
            Report(line.Number, Severity::Warning,
                   "the line begins with a blank before the \";\", so it is not a comment but a level line, for "
                   "level 0. Remove the blank to make it a comment.");
        if (tabs)
            Report(line.Number, Severity::Warning,
                   "a tab stands between fields, but only blanks separate fields: kelbrant reads the level " +
                       Quoted(ExtractWords(line.Text, 1, 1).View()) + " as " + Number(e.Level) +
                       ". Put blanks between the fields.");
        if (line.Kind == LineKind::Error) {
            if (!tabs && !blankComment)
                CheckNumbers(line);
            CheckRejected(line, lines, line.Number == firstRejected);
            continue;
        }
        if (line.SameLevelLine != 0) {
            Report(line.Number, Severity::Warning,
                   "level " + Number(e.Level) + " already has its line on line " + Number(line.SameLevelLine) +
                       ", which kelbrant finds first: this line is never used.");
            continue;
        }
        if (!tabs && !blankComment)
            CheckNumbers(line);
        CheckRatio(line);
        if (e.ActionIsLevel) {
            if (OkActionApplied(e))
                CheckLevelAction(line, e.OkAction, true, e.OkLevel);
            if (BadActionApplied(e))
                CheckLevelAction(line, e.BadAction, false, e.BadLevel);
        } else {
            CheckMask(line, e.OkAction, true);
            CheckMask(line, e.BadAction, false);
        }
        for (unsigned c = 0; c < 4; ++c) {
            if (!ClassPossible(e, Classes[c]))
                continue;
            for (unsigned form = 0; form < 2; ++form) {
                DisplayUse& use = uses[c][form];
                if (!use.Needed) {
                    use.Needed = true;
                    use.FirstLine = line.Number;
                    use.Path = FileResolve(dir, DisplayFileName(Classes[c], form == 0));
                    FileHandle file;
                    use.Error = FileOpenRead(use.Path, file);
                    use.Opens = use.Error == 0;
                    FileClose(file);
                }
                if (std::find(use.Levels.begin(), use.Levels.end(), e.Level) == use.Levels.end())
                    use.Levels.push_back(e.Level);
            }
        }
    }
    for (unsigned c = 0; c < 4; ++c)
        for (unsigned form = 0; form < 2; ++form) {
            const DisplayUse& use = uses[c][form];
            if (!use.Needed || use.Opens)
                continue;
            std::string name = Printable(use.Path.View().substr(dir.size()));
            std::string problem = use.Error == 2 ? " is missing from " + Printable(dir)
                                                 : " cannot be opened (" + ErrorText(use.Error) + ")";
            Report(use.FirstLine, Severity::Error,
                   name + problem + ": " + Who(JoinLevels(use.Levels), use.Levels.size() > 1, Classes[c]) +
                       (form == 0 ? " with an ANSI terminal" : " without ANSI") +
                       " would stop with \"Unable to locate " + Printable(use.Path.View()) + "\" (exit 1).");
        }

    // A level that an action sets needs a line of its own, or the caller's
    // next call stops.
    std::vector<std::uint16_t> reachable;
    for (const ConfigLine& line : lines)
        if (Reachable(line, firstRejected))
            reachable.push_back(line.Entry.Level);
    for (const ConfigLine& line : lines) {
        if (!Reachable(line, firstRejected) || !line.Entry.ActionIsLevel)
            continue;
        const LevelEntry& e = line.Entry;
        for (unsigned which = 0; which < 2; ++which) {
            bool ok = which == 0;
            std::uint16_t target = ok ? e.OkLevel : e.BadLevel;
            if (!(ok ? OkActionApplied(e) : BadActionApplied(e)) || target == e.Level ||
                (!ok && OkActionApplied(e) && e.OkLevel == e.BadLevel) ||
                std::find(reachable.begin(), reachable.end(), target) != reachable.end())
                continue;
            Report(line.Number, Severity::Error,
                   std::string(ok ? "the ok action" : "the bad action") + " sets level " + Number(target) +
                       ", which has no line that a caller reaches: on the next call such a caller stops with"
                       " \"Unable to find this users security level in the config file.\" (exit 1).");
        }
    }

    // Text that a Ctrl-Z hides.
    if (reader.Ended) {
        bool text = false;
        for (std::size_t i = pos; i < data.size(); ++i) {
            std::uint8_t b = data[i];
            if (b != ' ' && b != '\t' && b != '\r' && b != '\n' && b != 26)
                text = true;
        }
        if (text) {
            std::vector<std::uint16_t> hidden;
            LineReader rest;
            std::size_t at = pos;
            for (;;) {
                bool have = NextLine(rest, data.data(), data.size(), at);
                if (!have && !rest.Ended)
                    have = FinishLines(rest);
                if (!have)
                    break;
                LevelEntry entry;
                if (DecodeLevelLine(rest.Line, entry) != LineKind::Skipped)
                    hidden.push_back(entry.Level);
            }
            std::string message = "a Ctrl-Z ends the file here: the text after it is never read";
            if (!hidden.empty())
                message += std::string(", including the level line") + (hidden.size() > 1 ? "s" : "") +
                           " for level" + (hidden.size() > 1 ? "s " : " ") + JoinLevels(hidden);
            Report(ctrlZLine, Severity::Warning, message + ".");
        }
    }
    if (!anyLevelLine)
        Report(0, Severity::Error,
               "there is no level line: every caller stops with \"Unable to find this users security level in the"
               " config file.\" (exit 1).");

    std::stable_sort(Findings.begin(), Findings.end(),
                     [](const Finding& a, const Finding& b) { return a.Line < b.Line; });
    std::string shown = Printable(path.View());
    std::size_t errors = 0;
    for (const Finding& f : Findings) {
        errors += f.Kind == Severity::Error;
        std::string where = f.Line == 0 ? shown + ":" : shown + ":" + Number(f.Line) + ":";
        std::printf("%s %s: %s\n", where.c_str(), f.Kind == Severity::Error ? "error" : "warning", f.Text.c_str());
    }
    std::size_t warnings = Findings.size() - errors;
    if (Findings.empty())
        std::printf("%s: no problems found.\n", shown.c_str());
    else
        std::printf("%s: %zu error%s, %zu warning%s.\n", shown.c_str(), errors, errors == 1 ? "" : "s", warnings,
                    warnings == 1 ? "" : "s");

    // What the callers of each reachable level get.
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"LINE", "LEVEL", "RATIO", "CALLER", "GETS", "SEES (ANSI)", "SEES (PLAIN)"});
    for (const ConfigLine& line : lines) {
        if (!Reachable(line, firstRejected))
            continue;
        const LevelEntry& e = line.Entry;
        std::string ratio = e.Ratio == -1 ? "special" : e.Ratio == 0 ? "exempt" : Number(e.Ratio) + ":1";
        bool firstRow = true;
        for (unsigned c = 0; c < 4; ++c) {
            if (!ClassPossible(e, Classes[c]))
                continue;
            bool ok = Classes[c] != RatioClass::RatioBad;
            rows.push_back({firstRow ? Number(line.Number) : "", firstRow ? Number(e.Level) : "",
                            firstRow ? ratio : "", ClassName(Classes[c]), ActionText(e, ok),
                            FileCell(uses[c][0], dir.size()), FileCell(uses[c][1], dir.size())});
            firstRow = false;
        }
    }
    std::printf("\n");
    if (rows.size() == 1)
        std::printf("No caller reaches a level line.\n");
    else
        PrintTable(rows);
    if (firstRejected != 0)
        std::printf("Lines from line %u on are not listed: every caller who gets to line %u stops there.\n",
                    static_cast<unsigned>(firstRejected), static_cast<unsigned>(firstRejected));
    if (rows.size() > 1)
        std::printf("Callers of any other level stop with \"Unable to find this users security level in the"
                    " config file.\" (exit 1).\n");
    return errors != 0 ? 1 : 0;
}
