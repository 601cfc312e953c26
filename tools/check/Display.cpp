/*
 * Works out which display files the configured levels can lead to, reads those files as a caller
 * would be shown them, and reports what would go wrong. The state is the DisplayUses table,
 * indexed by ratio class and by form, 0 for ANSI and 1 for plain. FindDisplayUses must fill it
 * first; the report of missing files needs no more than that. CheckDisplayContents then adds the
 * content of each file that opened, and PrintDisplayTable prints only files whose content was read
 * to the end. All of them must be given the same directory, because names are cut from the stored
 * paths by its length.
 */
#include "tools/check/Display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/Messages.h"
#include "platform/Files.h"
#include "ratio/DisplayPlayer.h"
#include "ratio/DisplayScan.h"
#include "tools/ToolText.h"

void FindDisplayUses(const std::string& dir, const ConfigText& text, DisplayUses& uses)
{
    for (const ConfigLine& line : text.Lines) {
        if (line.Kind != LineKind::Level || line.SameLevelLine != 0)
            continue;
        const LevelEntry& e = line.Entry;
        for (unsigned c = 0; c < 4; ++c) {
            if (!ClassPossible(e, Classes[c]))
                continue;
            for (unsigned form = 0; form < 2; ++form) {
                DisplayUse& use = uses.Use[c][form];
                // The first line that needs a file resolves and tries it; later lines only add
                // their level. FirstLine is therefore the earliest such line in the list, and the
                // file is tried once however many levels share it.
                if (!use.Needed) {
                    use.Needed = true;
                    use.FirstLine = line.Number;
                    use.Path = FileResolvePath(dir, DisplayFileName(Classes[c], form == 0));
                    FileHandle file;
                    // Opened only to learn whether it can be; the bytes are read later by
                    // ReadContent.
                    use.Error = FileOpenRead(use.Path, file);
                    use.Opens = use.Error == 0;
                    FileClose(file);
                }
                if (std::find(use.Levels.begin(), use.Levels.end(), e.Level) == use.Levels.end())
                    use.Levels.push_back(e.Level);
            }
        }
    }
}

void ReportMissingDisplayFiles(const std::string& dir, const DisplayUses& uses, FindingList& findings)
{
    for (unsigned c = 0; c < 4; ++c)
        for (unsigned form = 0; form < 2; ++form) {
            const DisplayUse& use = uses.Use[c][form];
            if (!use.Needed || use.Opens)
                continue;
            // Drops the directory from the front of the path. A path shorter than dir would make
            // substr throw.
            std::string name = Printable(use.Path.substr(dir.size()));
            std::string problem = use.Error == 2 ? " is missing from " + Printable(dir)
                                                 : " cannot be opened (" + ErrorText(use.Error) + ")";
            Report(findings, use.FirstLine, Severity::Error,
                   name + problem + ": " + Who(JoinLevels(use.Levels), use.Levels.size() > 1, Classes[c]) +
                       (form == 0 ? " with an ANSI terminal" : " without ANSI") + " would stop with \"" +
                       std::string(MessageNoDisplay) + Printable(use.Path) + "\" (exit 1).");
        }
}

namespace {

constexpr std::size_t SauceSize = 128;

// Whole UTF-8 sequences in the bytes shown, and the high bytes that are no
// part of one; a control code between two bytes breaks a sequence.
struct Utf8Count {
    unsigned Expected = 0;  // continuation bytes still to come
    unsigned Taken = 0;     // bytes of the sequence so far
};

// Takes one shown byte at a time, so a sequence may cross from one block to the next. C3 A9 counts
// as one sequence: C3 sets Expected to 1, and A9 brings it to 0.
void CountUtf8(Utf8Count& state, DisplayContent& content, std::uint8_t b)
{
    bool continuation = (b & 0xC0) == 0x80;
    if (state.Expected != 0) {
        if (continuation) {
            ++state.Taken;
            if (--state.Expected == 0)
                ++content.Utf8Sequences;
            return;
        }
        // The bytes taken so far were no sequence. The byte that broke it is not used up but goes
        // on to be judged as a possible first byte: E2 82 C3 A9 gives two other bytes and then one
        // whole sequence.
        content.OtherHighBytes += state.Taken;
        state.Expected = 0;
    }
    if (b < 0x80)
        return;
    state.Taken = 1;
    // C0, C1, F5 and above, and a continuation byte with nothing before it, start no sequence and
    // fall to the last branch.
    if (b >= 0xC2 && b <= 0xDF)
        state.Expected = 1;
    else if (b >= 0xE0 && b <= 0xEF)
        state.Expected = 2;
    else if (b >= 0xF0 && b <= 0xF4)
        state.Expected = 3;
    else
        ++content.OtherHighBytes;
}

void BreakUtf8(Utf8Count& state, DisplayContent& content)
{
    if (state.Expected != 0)
        content.OtherHighBytes += state.Taken;
    state.Expected = 0;
}

// Expects a fresh content, since the counters are added to and Size starts the offsets. Read is
// set only at the very end, so after a failure the partial counts are not taken for a result.
void ReadContent(std::string_view path, DisplayContent& content)
{
    FileHandle file;
    if ((content.Error = FileOpenRead(path, file)) != 0)
        return;
    // Static, so the buffer stays off the stack, but only one call may run at a time.
    static std::uint8_t block[65536];
    std::uint8_t tail[SauceSize];  // the last bytes of the file, in a ring
    DisplayScanner scan;
    DisplayItem item;
    Utf8Count utf8;
    bool playing = true;
    std::uint64_t linesBefore = 0;  // line feeds before the block
    std::size_t got = 0;
    // The line of an offset in the block now read.
    auto lineAt = [&](std::uint64_t at) {
        // While a block is scanned, content.Size is still the offset where that block starts, so
        // an offset before it would wrap around here.
        std::size_t in = static_cast<std::size_t>(at - content.Size);
        return 1 + linesBefore + static_cast<std::uint64_t>(std::count(block, block + (in < got ? in : got), '\n'));
    };
    for (;;) {
        if ((content.Error = FileRead(file, block, sizeof block, got)) != 0 || got == 0)
            break;
        // The byte at file offset n goes to slot n % 128. This goes on after a Ctrl-Z has ended
        // the playing, because a SAUCE record normally stands behind it.
        for (std::size_t i = 0; i < got; ++i)
            tail[(content.Size + i) % SauceSize] = block[i];
        std::size_t pos = 0;
        while (playing && NextDisplayItem(scan, block, got, pos, item)) {
            std::uint64_t at = content.Size + pos;
            switch (item.Kind) {
            case DisplayItemKind::End:
                playing = false;
                content.HasEnd = true;
                // ReportContent relies on this being 0 when the Ctrl-Z is the first byte of the
                // file.
                content.Shown = at;
                continue;
            case DisplayItemKind::Text:
                for (std::size_t j = item.Start; j < item.End; ++j)
                    CountUtf8(utf8, content, block[j]);
                continue;
            case DisplayItemKind::Wait:
            case DisplayItemKind::Pause:
                // Tested before the counter rises, so only the first wait or pause sets the line.
                if (content.Waits + content.Pauses == 0)
                    content.FirstHoldLine = lineAt(at);
                ++(item.Kind == DisplayItemKind::Wait ? content.Waits : content.Pauses);
                break;
            case DisplayItemKind::StopOn:
                content.StopKeys = true;
                break;
            case DisplayItemKind::Macro:
                // The order of the two tests matters: a known macro must not reach the increment.
                // Only the first unknown one records its place.
                if (!IsMacroSelector(item.Code, item.Selector) && content.UnknownMacros++ == 0) {
                    // The code stands two bytes before where the item ends.
                    content.FirstUnknownAt = at - 2;
                    // A macro can be split between blocks. With the code at offset 65535 and the
                    // selector at 65536, at - 2 lies before the block, so the line is taken at the
                    // block's start; the code is no line feed, so that is the same line.
                    content.FirstUnknownLine = lineAt(at - 2 < content.Size ? content.Size : at - 2);
                    content.FirstUnknownCode = item.Code;
                    content.FirstUnknownSelector = item.Selector;
                }
                break;
            }
            // Text and End items skip this by their continue; for a sequence cut by the end, the
            // call after the loop does the work.
            BreakUtf8(utf8, content);
        }
        linesBefore += static_cast<std::uint64_t>(std::count(block, block + got, '\n'));
        // Must follow the scan, which uses the block's starting offset and the line feeds before
        // it.
        content.Size += got;
    }
    int closing = FileClose(file);
    // A read error is kept in preference to an error on closing.
    if (content.Error == 0)
        content.Error = closing;
    if (content.Error != 0)
        return;
    // The file may end between a macro's code and its selector. The code is then the last byte,
    // hence Size - 1, and linesBefore already covers the whole file.
    if (playing && FinishDisplayItems(scan, item) && !IsMacroSelector(item.Code, item.Selector) &&
        content.UnknownMacros++ == 0) {
        content.FirstUnknownAt = content.Size - 1;
        content.FirstUnknownLine = 1 + linesBefore;
        content.FirstUnknownCode = item.Code;
        content.FirstUnknownSelector = item.Selector;
    }
    BreakUtf8(utf8, content);
    if (!content.HasEnd)
        content.Shown = content.Size;
    if (content.Size >= SauceSize) {
        std::uint8_t first[7];
        // Once the ring is full, slot Size % 128 holds its oldest byte. For a file of 300 bytes
        // that is slot 44, which holds offset 172, where the last 128 bytes begin.
        for (std::size_t i = 0; i < sizeof first; ++i)
            first[i] = tail[(content.Size + i) % SauceSize];
        content.HasSauce = std::memcmp(first, "SAUCE00", sizeof first) == 0;
        content.SauceAt = content.Size - SauceSize;
        // Takes the line feeds inside the record off the total; their order in the ring makes no
        // difference to the count.
        content.SauceLine = 1 + linesBefore - static_cast<std::uint64_t>(std::count(tail, tail + SauceSize, '\n'));
    }
    content.Read = true;
}

std::string Plural(std::uint64_t count, const char* one, const char* many)
{
    return Number(static_cast<std::int64_t>(count)) + " " + (count == 1 ? one : many);
}

std::string MacroName(std::uint8_t code)
{
    return code == UserMacro ? "Ctrl-F" : "Ctrl-K";
}

// The line of a display file, as a finding gives it.
std::uint32_t LineNumber(std::uint64_t line)
{
    // Held at the largest 32-bit number, as a plain cast would wrap to a small and wrong line.
    return line > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(line);
}

// What is in a display file is found at its own lines; that it cannot be
// read belongs to the configuration's line that shows it.
void ReportContent(const std::string& name, const std::string& file, const DisplayUse& use, FindingList& findings)
{
    const DisplayContent& c = use.Content;
    std::uint32_t line = use.FirstLine;
    if (c.Error != 0) {
        Report(findings, line, Severity::Error,
               name + " cannot be read (" + ErrorText(c.Error) +
                   "): a caller who is shown it stops with \"Runtime "
                   "error\".");
        return;
    }
    if (c.Shown == 0) {
        ReportIn(findings, file, 0, Severity::Warning,
                 name + (c.Size == 0 ? " is empty" : " begins with a Ctrl-Z") + ": the caller is shown nothing.");
        return;
    }
    std::uint64_t hold = LongestHold(c);
    // A single key wait, 60 s, passes without a warning; one wait and one pause, 62 s, do not.
    if (hold > 60) {
        std::string text = name + " can hold a caller who never presses a key for up to " + Duration(hold) + ": " +
                           Plural(c.Waits, "key wait", "key waits") + " (Ctrl-A, 60 s each) and " +
                           Plural(c.Pauses, "pause", "pauses") + " (Ctrl-B, 2 s each).";
        if (c.Waits > 1)
            text += " In a local logon each key wait writes the carrier-lost line to the console.";
        ReportIn(findings, file, LineNumber(c.FirstHoldLine), Severity::Warning, text);
    }
    // Without a Ctrl-Z, Shown equals Size and so lies past SauceAt. A file with a record then gets
    // this warning and not the note below.
    if (c.HasSauce && c.Shown > c.SauceAt)
        ReportIn(findings, file, LineNumber(c.SauceLine), Severity::Warning,
                 name + " has a SAUCE record at offset " + Number(static_cast<std::int64_t>(c.SauceAt)) +
                     " and no Ctrl-Z before it: the record's 128 bytes reach the caller" +
                     (c.HasEnd ? "" : ", and the control codes among them act") +
                     ". Put a Ctrl-Z (byte 26) before the record.");
    else if (!c.HasEnd)
        ReportIn(findings, file, 0, Severity::Note,
                 name + " has no Ctrl-Z: it is shown to its last byte, and so is anything appended to it.");
    if (c.UnknownMacros != 0) {
        std::string selector = Quoted(std::string_view(reinterpret_cast<const char*>(&c.FirstUnknownSelector), 1));
        std::string text = name + " has " + Plural(c.UnknownMacros, "macro", "macros") +
                           " whose selector letter kelbrant does not know, the first a " +
                           MacroName(c.FirstUnknownCode) + " " + selector + " at offset " +
                           Number(static_cast<std::int64_t>(c.FirstUnknownAt)) + ": " +
                           (c.UnknownMacros == 1 ? "it inserts" : "they insert") +
                           " nothing (Ctrl-F takes A, M or "
                           "P; Ctrl-K takes A to E).";
        ReportIn(findings, file, LineNumber(c.FirstUnknownLine), Severity::Warning, text);
    }
    // One high byte outside a whole sequence is enough to drop the warning. A line drawn with C4
    // C4 C4 does so, because each C4 is a first byte that the next fails to continue.
    if (c.Utf8Sequences != 0 && c.OtherHighBytes == 0)
        ReportIn(findings, file, 0, Severity::Warning,
                 name + " is UTF-8 text (" + Plural(c.Utf8Sequences, "character", "characters") +
                     " of two bytes or more), but kelbrant sends the DOS code page: each such character reaches the "
                     "caller as two to four wrong ones. Save the file in code page 437.");
}

}  // namespace

std::uint64_t LongestHold(const DisplayContent& content)
{
    // Widened before multiplying, so that large counts do not overflow. Three waits and five
    // pauses give 190.
    return std::uint64_t{content.Waits} * 60 + std::uint64_t{content.Pauses} * 2;
}

std::string Duration(std::uint64_t seconds)
{
    std::uint64_t h = seconds / 3600, min = seconds / 60 % 60, s = seconds % 60;
    std::string text;
    auto part = [&text](std::uint64_t value, const char* unit) {
        if (!text.empty())
            text += ' ';
        text += Number(static_cast<std::int64_t>(value)) + " " + unit;
    };
    // Parts that are zero are left out: 190 gives "3 min 10 s" and 3605 gives "1 h 5 s". Only a
    // duration of 0 prints its zero, as "0 s".
    if (h != 0)
        part(h, "h");
    if (min != 0)
        part(min, "min");
    if (s != 0 || text.empty())
        part(s, "s");
    return text;
}

void CheckDisplayContents(const std::string& dir, DisplayUses& uses, FindingList& findings)
{
    for (auto& byClass : uses.Use)
        for (DisplayUse& use : byClass) {
            if (!use.Needed || !use.Opens)
                continue;
            // The file is opened anew, so one that opened earlier can still fail here;
            // ReportContent then reports that error.
            ReadContent(use.Path, use.Content);
            ReportContent(Printable(use.Path.substr(dir.size())), Printable(use.Path), use, findings);
        }
}

void PrintDisplayTable(const std::string& dir, const DisplayUses& uses)
{
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"FILE", "BYTES", "SHOWN", "KEY WAITS", "PAUSES", "HOLDS UP TO", "STOP KEYS", "ENDS"});
    for (const auto& byClass : uses.Use)
        for (const DisplayUse& use : byClass) {
            const DisplayContent& c = use.Content;
            if (!use.Needed || !c.Read)
                continue;
            std::string ends = !c.HasEnd                           ? "at its end"
                               : c.HasSauce && c.Shown < c.SauceAt ? "Ctrl-Z, then SAUCE"
                                                                   : "Ctrl-Z";
            // With a Ctrl-Z inside the record itself, this follows "Ctrl-Z"; with none at all, it
            // follows "at its end".
            if (c.HasSauce && c.Shown > c.SauceAt)
                ends += " (SAUCE shown)";
            rows.push_back({Printable(use.Path.substr(dir.size())), Number(static_cast<std::int64_t>(c.Size)),
                            Number(static_cast<std::int64_t>(c.Shown)), Number(c.Waits), Number(c.Pauses),
                            Duration(LongestHold(c)), c.StopKeys ? "yes" : "no", ends});
        }
    // Only the heading is there, so not even the blank line is printed.
    if (rows.size() == 1)
        return;
    std::printf("\n");
    PrintTable(rows);
}
