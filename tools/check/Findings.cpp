/*
 * Turns the parsed configuration into findings and prints them. FindLineProblems takes the lines
 * one at a time and picks the checks by the line's kind: a rejected line gets its reason, a
 * repeated level only a warning, and a line in use has its numbers, ratio and actions examined.
 * FindFileProblems then compares lines with each other and looks at the raw bytes after a Ctrl-Z.
 * Both only append to the shared FindingList, so their order does not matter, but PrintFindings
 * has to come last because it sorts and counts what the list holds by then.
 */
#include "tools/check/Findings.h"

#include <algorithm>
#include <cstdio>

#include "base/Messages.h"
#include "ratio/FlagMask.h"
#include "text/TextUtil.h"
#include "tools/ToolText.h"
#include "tools/check/Lines.h"

namespace {

// Why a mask is malformed, in the words of its first fault.
std::string MaskFault(const ShortText& mask)
{
    // The tests run from the first character on, and the length is settled first because the next
    // test reads Chars[0].
    if (mask.Length == 0)
        return "the line has no such action";
    if (!IsSetLetter(mask.Chars[0]))
        return "a flag mask begins with a set letter A to D";
    // A mask is a set letter and eight characters, so a tenth character or later is never blamed
    // here.
    unsigned end = mask.Length < 9 ? mask.Length : 9u;
    for (unsigned i = 1; i < end; ++i) {
        char c = mask.Chars[i];
        if (c != 'X' && c != 'x' && c != '-' && c != '?')
            return "its character " + Quoted(std::string_view(&mask.Chars[i], 1)) + " at position " + Number(i + 1) +
                   " is not X, - or ?";
    }
    // Reached when every character present is good, so the mask can only be too short: "AX-" has
    // length 3 and gives "it has 2 of the eight mask characters".
    return "it has " + Number(mask.Length - 1) + " of the eight mask characters";
}

// A number's value as the configuration's syntax reads it, before it is cut
// to 16 bits.
bool FullValue(const ShortText& text, std::int32_t& value)
{
    std::uint32_t raw = 0;
    if (!ParseNumber(text.View(), raw))
        return false;
    // The cast brings back the sign, so that callers can tell a negative number from a large one:
    // a raw 4294967291 becomes -5.
    value = static_cast<std::int32_t>(raw);
    return true;
}

// Tells a comment that was indented by mistake. A ";" in the first column gives first == 0 and a
// line of blanks gives npos, and neither counts.
bool HasLeadingBlankComment(const ShortText& line)
{
    std::string_view text = line.View();
    std::size_t first = text.find_first_not_of(" \t");
    return first != 0 && first != std::string_view::npos && text[first] == ';';
}

constexpr const char* FieldNames[4] = {"level", "ratio", "ok action", "bad action"};

// The name of the byte at text[at], and whether it passes for a blank to the
// eye: "a tab (byte 9)", "the control byte ^G (byte 7)".
std::string ByteName(std::string_view text, std::size_t at, bool& blankLike)
{
    auto b = static_cast<std::uint8_t>(text[at]);
    blankLike = true;
    if (b == '\t')
        return "a tab (byte 9)";
    if (b == 255)
        return "a no-break space of the DOS code page (byte 255)";
    // Needs two bytes, so the size is tested before the second is read. A lone 194 at the end of
    // the field falls through to the non-ASCII wording.
    if (b == 0xC2 && at + 1 < text.size() && static_cast<std::uint8_t>(text[at + 1]) == 0xA0)
        return "a UTF-8 no-break space (bytes 194 160)";
    blankLike = false;
    if (b < 32 || b == 127)
        return "the control byte " + Printable(text.substr(at, 1)) + " (byte " + Number(b) + ")";
    return "the non-ASCII byte " + Number(b) + " (" + Printable(text.substr(at, 1)) + " in the DOS code page)";
}

// The cast matters where char is signed: a byte such as 200 would otherwise be negative and pass
// for a control byte. Byte 127 counts as stray, a space does not.
bool StrayByte(char c)
{
    auto b = static_cast<std::uint8_t>(c);
    return b < 32 || b >= 127;
}

// Names the first byte in each field that is not a printable ASCII character;
// answers which fields had one, a bit each.
unsigned CheckFieldBytes(FindingList& findings, const ConfigLine& line)
{
    unsigned fields = 0;
    for (std::uint8_t word = 1; word <= 4; ++word) {
        // A start of 0 means that the line has no such word, and then it has no later one either.
        std::uint8_t start = WordStart(line.Text, 1, word);
        if (start == 0)
            break;
        ShortText fieldText = ExtractWords(line.Text, word, 1);
        std::string_view field = fieldText.View();
        std::size_t at = 0;
        while (at < field.size() && !StrayByte(field[at]))
            ++at;
        if (at == field.size())
            continue;
        // Bit 0 stands for the level and bit 1 for the ratio. CheckNumbers tests the same bits, so
        // a field reported here is not reported again as a bad number.
        fields |= 1u << (word - 1);
        bool blankLike = false;
        std::string name = ByteName(field, at, blankLike);
        // The column goes in through a format, whose text stays whole in the
        // program: a literal copied in pieces leaves "colu" and an
        // instruction byte that a spelling check reads as a word.
        char column[32];
        // WordStart counts from 1 and at from 0, so the sum is a column from 1: a field that
        // starts in column 4 with the byte at index 2 gives column 6.
        std::snprintf(column, sizeof column, " at column %zu", static_cast<std::size_t>(start) + at);
        std::string text = "the " + std::string(FieldNames[word - 1]) + " " + Quoted(field) + " holds " + name + column;
        if (blankLike)
            text += ", which kelbrant does not take for a blank: only spaces separate fields";
        // Only the two numeric fields have a value to show, which tells the sysop what the stray
        // byte made of the number.
        if (word == 1)
            text += ". kelbrant reads the level as " + Number(line.Entry.Level);
        else if (word == 2)
            text += ". kelbrant reads the ratio as " + Number(line.Entry.Ratio);
        text += blankLike ? ". Use a space instead." : ". Remove it.";
        Report(findings, line.Number, Severity::Warning, text);
    }
    return fields;
}

// Works out again why a line was rejected, since the line's kind says only that it was. The ok
// action is tried first because it decides what the bad action has to be. With first set, the
// message also names the levels further down that are cut off by this line.
void CheckRejected(FindingList& findings, const ConfigLine& line, const std::vector<ConfigLine>& lines, bool first)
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
        // The ok action is a number here, so the fault lies in the bad action: it is missing, a
        // flag mask or no number at all.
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
    Report(findings, line.Number, Severity::Error, text + ".");
}

// The level and the ratio as numbers; skipped is the set of those not to
// examine, a bit each.
void CheckNumbers(FindingList& findings, const ConfigLine& line, unsigned skipped)
{
    const LevelEntry& e = line.Entry;
    std::int32_t value = 0;
    ShortText levelWord = ExtractWords(line.Text, 1, 1);
    // The level is unsigned in 16 bits: 70000 is reported as level 4464, which is 70000 - 65536. A
    // number that cannot be read counts as 0.
    if ((skipped & 1u) == 0 && !FullValue(levelWord, value))
        Report(findings, line.Number, Severity::Warning,
               "the level " + Quoted(levelWord.View()) + " is not a number, so this line is for level 0.");
    else if ((skipped & 1u) == 0 && (value < 0 || value > 65535))
        Report(findings, line.Number, Severity::Warning,
               "the level " + Quoted(levelWord.View()) + " does not fit in 16 bits: this line is for level " +
                   Number(e.Level) + ".");
    ShortText ratioWord = ExtractWords(line.Text, 2, 1);
    // A missing ratio is passed over here, since a line that short has no ok action either and
    // CheckRejected says so.
    if (ratioWord.Length != 0 && (skipped & 2u) == 0) {
        if (!FullValue(ratioWord, value))
            Report(findings, line.Number, Severity::Warning,
                   "the ratio " + Quoted(ratioWord.View()) + " is not a number, so it reads as 0 and level " +
                       Number(e.Level) + " is exempt.");
        else if (value < -32768 || value > 32767)
            Report(findings, line.Number, Severity::Warning,
                   "the ratio " + Quoted(ratioWord.View()) + " does not fit in 16 bits: it reads as " +
                       Number(e.Ratio) + ".");
    }
}

// Uses the same test that decides whether the ok action is examined at all, so this warning
// explains why the action checks stay silent about it.
void CheckRatio(FindingList& findings, const ConfigLine& line)
{
    const LevelEntry& e = line.Entry;
    if (!OkActionApplied(e))
        Report(findings, line.Number, Severity::Warning,
               "a ratio of " + Number(e.Ratio) + " puts every caller of level " + Number(e.Level) +
                   " over the ratio: the ok action is never applied.");
}

// Expects an action that is applied, with level as the value already cut to 16 bits. An ok action
// of -1 is reported with the new level 65535; anything from 0 to 65535 passes without a word.
void CheckLevelAction(FindingList& findings, const ConfigLine& line, const ShortText& action, bool ok,
                      std::uint16_t level)
{
    std::int32_t value = 0;
    if (!FullValue(action, value) || (value >= 0 && value <= 65535))
        return;
    std::string which = ok ? "the ok action " : "the bad action ";
    std::string how = value < 0 ? " is negative and wraps in 16 bits" : " does not fit in 16 bits and wraps";
    Report(findings, line.Number, Severity::Warning,
           which + Quoted(action.View()) + how + ": the new level is " + Number(level) + ".");
}

// Asks the evaluator itself, so the check and a run agree on what a valid mask is. The flags are
// zeros and both results are dropped: only the answer counts.
bool MaskValid(const ShortText& mask)
{
    const std::uint8_t flags[4] = {};
    std::uint8_t set = 0, value = 0;
    return EvaluateFlagMask(mask, flags, set, value);
}

// Handles an action that is or has to be a flag mask. How much a bad mask matters depends on
// whether a caller can meet it: an applied one is an error, one that is never applied only a
// warning.
void CheckMask(FindingList& findings, const ConfigLine& line, const ShortText& mask, bool ok)
{
    const LevelEntry& e = line.Entry;
    bool applied = ok ? OkActionApplied(e) : BadActionApplied(e);
    std::string which = ok ? "the ok action" : "the bad action";
    std::string level = Number(e.Level);
    if (MaskValid(mask)) {
        // Ignored characters are worth a warning only where the action takes effect.
        if (applied && mask.Length > 9)
            Report(findings, line.Number, Severity::Warning,
                   which + " " + Quoted(mask.View()) +
                       " has characters after the ninth, which are ignored: it acts as " +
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
    // The reason differs by action: an ok action is idle when the ratio puts everyone over it, a
    // bad action when the level is special or exempt and nobody can be over it.
    if (!applied) {
        Report(findings, line.Number, Severity::Warning,
               subject + "; it is never applied, since " +
                   (ok ? "every caller of level " + level + " is over the ratio."
                       : "level " + level + (ClassPossible(e, RatioClass::Special) ? " is special." : " is exempt.")));
        return;
    }
    // The bad action belongs to callers over the ratio. For the ok action the loop keeps the last
    // other class in Classes that is possible at this level.
    RatioClass who = RatioClass::RatioBad;
    if (ok)
        for (RatioClass c : Classes)
            if (c != RatioClass::RatioBad && ClassPossible(e, c))
                who = c;
    Report(findings, line.Number, Severity::Error,
           subject + ": " + Who(level, false, who) + " would end the run with \"" + std::string(MessageBadMask) +
               "\" (exit 0), see no display file, and keep the record unchanged.");
}

}  // namespace

// Every line that is not skipped first has its bytes checked, and only then do the ways part. A
// rejected line and a repeated level each leave early, so the action checks see only lines that
// were decoded and are the first for their level.
void FindLineProblems(const ConfigText& text, FindingList& findings)
{
    for (const ConfigLine& line : text.Lines) {
        if (line.Kind == LineKind::Skipped)
            continue;
        const LevelEntry& e = line.Entry;
        bool blankComment = HasLeadingBlankComment(line.Text);
        if (blankComment)
            Report(findings, line.Number, Severity::Warning,
                   "the line begins with a blank before the \";\", so it is not a comment but a level line, for "
                   "level 0. Remove the blank to make it a comment.");
        // The 3 sets the bits of level and ratio. The words of an indented comment are no numbers,
        // and complaining about each would bury the real advice.
        unsigned skipped = CheckFieldBytes(findings, line) | (blankComment ? 3u : 0u);
        if (line.Kind == LineKind::Error) {
            CheckNumbers(findings, line, skipped);
            // Only the first rejected line stops callers on its way to the lines below, so only
            // that one lists the levels cut off.
            CheckRejected(findings, line, text.Lines, line.Number == text.FirstRejected);
            continue;
        }
        // The numbers and actions of a line that is never used have no effect, so nothing more is
        // said about them.
        if (line.SameLevelLine != 0) {
            Report(findings, line.Number, Severity::Warning,
                   "level " + Number(e.Level) + " already has its line on line " + Number(line.SameLevelLine) +
                       ", which kelbrant finds first: this line is never used.");
            continue;
        }
        CheckNumbers(findings, line, skipped);
        CheckRatio(findings, line);
        // The two level checks are guarded here, while CheckMask tests for itself whether its
        // action is applied, as it reports idle masks too.
        if (e.ActionIsLevel) {
            if (OkActionApplied(e))
                CheckLevelAction(findings, line, e.OkAction, true, e.OkLevel);
            if (BadActionApplied(e))
                CheckLevelAction(findings, line, e.BadAction, false, e.BadLevel);
        } else {
            CheckMask(findings, line, e.OkAction, true);
            CheckMask(findings, line, e.BadAction, false);
        }
    }
}

void FindFileProblems(const ConfigText& text, FindingList& findings)
{
    if (text.HadMark)
        Report(findings, 1, Severity::Note,
               "the file begins with a UTF-8 byte-order mark (bytes 239 187 191), which kelbrant skips.");

    // A level that an action sets needs a line of its own, or the caller's
    // next call stops.
    std::vector<std::uint16_t> reachable;
    // Collected in a pass of its own because an action may set a level whose line stands further
    // down.
    for (const ConfigLine& line : text.Lines)
        if (Reachable(line, text.FirstRejected))
            reachable.push_back(line.Entry.Level);
    for (const ConfigLine& line : text.Lines) {
        if (!Reachable(line, text.FirstRejected) || !line.Entry.ActionIsLevel)
            continue;
        const LevelEntry& e = line.Entry;
        for (unsigned which = 0; which < 2; ++which) {
            bool ok = which == 0;
            std::uint16_t target = ok ? e.OkLevel : e.BadLevel;
            // Passed over are an action that is never applied, one that keeps the caller's own
            // level, a bad action that repeats the level of an applied ok action, and a level that
            // a reachable line serves. If both actions set an unserved level 30, only the ok
            // action is reported.
            if (!(ok ? OkActionApplied(e) : BadActionApplied(e)) || target == e.Level ||
                (!ok && OkActionApplied(e) && e.OkLevel == e.BadLevel) ||
                std::find(reachable.begin(), reachable.end(), target) != reachable.end())
                continue;
            Report(findings, line.Number, Severity::Error,
                   std::string(ok ? "the ok action" : "the bad action") + " sets level " + Number(target) +
                       ", which has no line that a caller reaches: on the next call such a caller stops with \"" +
                       std::string(MessageNoLevel) + "\" (exit 1).");
        }
    }

    // Text that a Ctrl-Z hides.
    const std::vector<std::uint8_t>& data = text.Data;
    if (text.Ended) {
        bool hiddenText = false;
        for (std::size_t i = text.EndPos; i < data.size(); ++i) {
            std::uint8_t b = data[i];
            // Blanks, line ends and further Ctrl-Z bytes are mere padding, so a file that ends in
            // a run of them gets no warning.
            if (b != ' ' && b != '\t' && b != '\r' && b != '\n' && b != 26)
                hiddenText = true;
        }
        if (hiddenText) {
            std::vector<std::uint16_t> hidden;
            // A fresh reader goes on from the end position through the same decoding as the live
            // lines. Rejected lines are listed too, since only skipped ones are left out.
            LineReader rest;
            std::size_t at = text.EndPos;
            while (NextConfigLine(rest, data, at)) {
                LevelEntry entry;
                if (DecodeLevelLine(rest.Line, entry) != LineKind::Skipped)
                    hidden.push_back(entry.Level);
            }
            std::string message = "a Ctrl-Z ends the file here: the text after it is never read";
            if (!hidden.empty())
                message += std::string(", including the level line") + (hidden.size() > 1 ? "s" : "") + " for level" +
                           (hidden.size() > 1 ? "s " : " ") + JoinLevels(hidden);
            Report(findings, text.CtrlZLine, Severity::Warning, message + ".");
        }
    }
    if (!text.AnyLevelLine)
        Report(findings, 0, Severity::Error,
               "there is no level line: every caller stops with \"" + std::string(MessageNoLevel) + "\" (exit 1).");
}

// Sorts the caller's list in place, then prints it. An empty File stands for the configuration,
// and the closing count always carries the configuration's path, even when it includes findings
// about display files.
std::size_t PrintFindings(std::string_view shownPath, FindingList& findings)
{
    // The configuration's findings by their lines, then each display file's.
    std::vector<std::string> files;
    for (const Finding& f : findings)
        if (!f.File.empty() && std::find(files.begin(), files.end(), f.File) == files.end())
            files.push_back(f.File);
    // The configuration ranks 0 and display files follow in the order of their first finding, not
    // by name. The names in files are copies, so moving the findings during the sort does not
    // disturb the lookup.
    auto rank = [&files](const Finding& f) {
        return f.File.empty() ? 0 : 1 + (std::find(files.begin(), files.end(), f.File) - files.begin());
    };
    std::stable_sort(findings.begin(), findings.end(), [&rank](const Finding& a, const Finding& b) {
        return rank(a) != rank(b) ? rank(a) < rank(b) : a.Line < b.Line;
    });
    std::string shown(shownPath);
    std::size_t errors = 0;
    std::size_t warnings = 0;
    for (const Finding& f : findings) {
        errors += f.Kind == Severity::Error;
        warnings += f.Kind == Severity::Warning;
        const char* kind = f.Kind == Severity::Error ? "error" : f.Kind == Severity::Warning ? "warning" : "note";
        const std::string& file = f.File.empty() ? shown : f.File;
        std::string where = f.Line == 0 ? file + ":" : file + ":" + Number(f.Line) + ":";
        std::printf("%s %s: %s\n", where.c_str(), kind, f.Text.c_str());
    }
    // Notes are not counted, so "no problems found" can follow a printed note.
    if (errors + warnings == 0)
        std::printf("%s: no problems found.\n", shown.c_str());
    else
        std::printf("%s: %zu error%s, %zu warning%s.\n", shown.c_str(), errors, errors == 1 ? "" : "s", warnings,
                    warnings == 1 ? "" : "s");
    return errors;
}
