/*
 * Turns the bytes of KELBRANT.CFG into level entries. ReadConfigurationTable reads the file in
 * blocks, has NextLine cut them into lines and FinishLines give a last line without an end, and
 * passes each line through DecodeLevelLine into the table. The LineReader carries all state from
 * block to block, so a line, a CR LF pair or the byte-order mark may straddle two blocks.
 * FindLevelEntry then answers from the table alone, and ReadConfiguration joins the two steps for
 * one level.
 */
#include "config/Configuration.h"

#include <string>

#include "base/Ending.h"
#include "base/Messages.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "ratio/FlagMask.h"
#include "text/TextUtil.h"

// Leaves the text in Line for the caller to use; NextLine empties it only when the next line
// begins.
static void EndLine(LineReader& reader)
{
    reader.InLine = false;
    ++reader.Number;
}

static constexpr std::uint8_t ByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

// Takes b as a byte of the mark while the mark may still be coming. A start
// that only looks like the mark is text: its bytes begin the first line.
static bool TakeMarkByte(LineReader& reader, std::uint8_t b)
{
    if (b == ByteOrderMark[reader.MarkBytes]) {
        if (++reader.MarkBytes == sizeof ByteOrderMark) {
            reader.AtStart = false;
            reader.HadMark = true;
        }
        return true;
    }
    // The bytes EF BB 41 come here at 41 with MarkBytes at 2: EF and BB go into Line, and false
    // lets NextLine handle 41 itself as the third character.
    reader.AtStart = false;
    if (reader.MarkBytes != 0) {
        reader.Line.Length = 0;
        reader.InLine = true;
        for (std::uint8_t i = 0; i < reader.MarkBytes; ++i)
            AppendChar(reader.Line, static_cast<char>(ByteOrderMark[i]));
    }
    return false;
}

bool NextLine(LineReader& reader, const std::uint8_t* data, std::size_t size, std::size_t& pos)
{
    while (!reader.Ended && pos < size) {
        std::uint8_t b = data[pos++];
        if (reader.AtStart && TakeMarkByte(reader, b))
            continue;
        // The LF may be the first byte of the next block, so the flag has to outlive the call.
        // Without it, each CR LF would give an extra empty line and Number would run ahead.
        if (reader.AfterCr) {
            reader.AfterCr = false;
            if (b == '\n')
                continue;
        }
        if (!reader.InLine) {
            reader.Line.Length = 0;
            reader.InLine = true;
        }
        if (b == 26) {
            reader.Ended = true;
            // InLine was set just above for this very byte. Taking it back when Line is empty
            // keeps FinishLines from giving an empty line for a Ctrl-Z that follows a line end.
            reader.InLine = reader.Line.Length != 0;
            if (reader.InLine) {
                // The line that the Ctrl-Z cut short is the last one.
                EndLine(reader);
                return true;
            }
            return false;
        }
        if (b == '\r' || b == '\n') {
            reader.AfterCr = b == '\r';
            EndLine(reader);
            return true;
        }
        AppendChar(reader.Line, static_cast<char>(b));
    }
    return false;
}

bool FinishLines(LineReader& reader)
{
    // A file of one or two bytes of the mark alone holds them as its line.
    if (reader.AtStart && reader.MarkBytes != 0)
        TakeMarkByte(reader, 0);
    if (!reader.InLine)
        return false;
    EndLine(reader);
    return true;
}

bool ActionNumber(const ShortText& text, std::uint16_t& level)
{
    std::uint32_t value = 0;
    if (!ParseNumber(text.View(), value))
        return false;
    // Only the low 16 bits count: a value of 65556 becomes level 20.
    level = static_cast<std::uint16_t>(value & 0xFFFFu);
    return true;
}

LineKind DecodeLevelLine(const ShortText& line, LevelEntry& entry)
{
    if (line.Length == 0 || line.Chars[0] == ';')
        return LineKind::Skipped;
    // For "20 10 30 15" this gives level 20, ratio 10, ok level 30 and bad level 15. A first word
    // that is not a number is no error but counts as level 0.
    entry.Level = static_cast<std::uint16_t>(TextToInt(ExtractWords(line, 1, 1)));
    entry.Ratio = TextToInt(ExtractWords(line, 2, 1));
    entry.OkAction = ExtractWords(line, 3, 1);
    // The ok action decides how both actions are read: when it starts with a set letter, the bad
    // action is kept as text without a check. The length is tested first so that no character of
    // an empty text is looked at.
    entry.ActionIsLevel = entry.OkAction.Length == 0 || !IsSetLetter(entry.OkAction.Chars[0]);
    if (entry.ActionIsLevel && !ActionNumber(entry.OkAction, entry.OkLevel))
        return LineKind::Error;
    entry.BadAction = ExtractWords(line, 4, 1);
    if (entry.ActionIsLevel && !ActionNumber(entry.BadAction, entry.BadLevel))
        return LineKind::Error;
    return LineKind::Level;
}

StepOutcome ReadConfigurationTable(std::string_view filesPath, ConfigurationTable& table, const std::uint16_t* stopAt)
{
    table = ConfigurationTable();
    // One place for each 16-bit value, so a level can be used as an index without a range test.
    table.FirstOfLevel.assign(65536, -1);
    std::string path = FileResolvePath(filesPath, "KELBRANT.CFG");
    FileHandle file;
    if (int code = FileOpenRead(path, file)) {
        LogReason(path + " (the folder argument): " + std::string(LogErrorText(code).View()));
        std::string first(MessageNoConfigBefore);
        first.append(filesPath).append("KELBRANT.CFG").append(MessageNoConfigAfter);
        return StopWithMessage(1, {first, MessageAbort});
    }

    // An end leaves the file open: the process ends right after it.
    LineReader reader;
    std::uint8_t block[4096];
    bool done = false;
    bool atEnd = false;
    while (!done && !atEnd) {
        std::size_t got = 0;
        if (int error = FileRead(file, block, sizeof block, got))
            return StopWithRuntimeError(error, Location::ConfigRead);
        std::size_t pos = 0;
        bool haveLine = false;
        while (!done) {
            // A read of 0 bytes is the end of the file. FinishLines then gives at most one line,
            // and its second call returns false and leaves the loop.
            if (got != 0) {
                haveLine = NextLine(reader, block, got, pos);
            } else {
                haveLine = FinishLines(reader);
                atEnd = true;
            }
            if (!haveLine) {
                // False from NextLine usually means that the block is used up and another is to be
                // read; only after a Ctrl-Z does it end the file.
                if (reader.Ended)
                    atEnd = true;
                break;
            }
            LevelEntry entry;
            switch (DecodeLevelLine(reader.Line, entry)) {
            case LineKind::Skipped:
                break;
            case LineKind::Error:
                table.HasError = true;
                table.Error = {reader.Number, reader.Line};
                done = true;
                break;
            case LineKind::Level:
                // The first line of a level wins; later ones are decoded, and can still be in
                // error, but are not stored.
                if (table.FirstOfLevel[entry.Level] < 0) {
                    table.FirstOfLevel[entry.Level] = static_cast<std::int32_t>(table.Items.size());
                    table.Items.push_back({{reader.Number, reader.Line}, entry});
                }
                done = stopAt != nullptr && entry.Level == *stopAt;
                break;
            }
        }
    }
    // A line in error ends the run at once, as it always has: the file is
    // left for the end to close.
    if (table.HasError)
        return {};
    if (int error = FileClose(file))
        return StopWithRuntimeError(error, Location::ConfigClose);
    return {};
}

StepOutcome FindLevelEntry(const ConfigurationTable& table, std::uint16_t level, LevelEntry& entry,
                           ConfigurationLine* where)
{
    // The level is looked up before the error is considered, so a level whose line stands above
    // the line in error is still found. A table that was never filled has no places and counts as
    // holding no level.
    std::int32_t item = table.FirstOfLevel.empty() ? -1 : table.FirstOfLevel[level];
    if (item >= 0) {
        const ConfigurationTable::Item& found = table.Items[static_cast<std::size_t>(item)];
        entry = found.Entry;
        if (where != nullptr)
            *where = found.Where;
        return {};
    }
    if (table.HasError) {
        std::string second(MessageLineWithError);
        second.append(table.Error.Text.View());
        return StopWithMessage(1, {MessageConfigError, second});
    }
    return StopWithMessage(1, {MessageNoLevel, MessageAbort});
}

StepOutcome ReadConfiguration(std::string_view filesPath, std::uint16_t level, LevelEntry& entry,
                              ConfigurationLine* where)
{
    ConfigurationTable table;
    // A line in error does not stop here: the table comes back with HasError set, and
    // FindLevelEntry makes the end from it.
    if (StepOutcome read = ReadConfigurationTable(filesPath, table, &level); Stops(read))
        return read;
    return FindLevelEntry(table, level, entry, where);
}
