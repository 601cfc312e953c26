#include "records/DoorSys.h"

#include <cstring>

namespace {

constexpr std::uint8_t CtrlZ = 26;

bool Blank(std::uint8_t c)
{
    return c == ' ' || c == '\t';
}

bool Digit(std::uint8_t c)
{
    return c >= '0' && c <= '9';
}

// A count, saturating: counts beyond 16 bits are taken as the largest that
// the record can carry.
std::uint32_t AddDigit(std::uint32_t total, std::uint8_t c)
{
    // 65536 stands for anything too large. Ten times that plus a digit still fits 32 bits and is
    // again cut to 65536, so a long row of digits cannot wrap round to a small count.
    total = total * 10 + static_cast<std::uint32_t>(c - '0');
    return total > 0xFFFF ? 0x10000 : total;
}

// Line numbers start at 1, the index at 0; -1 marks a line whose text is not kept.
int KeptIndex(std::size_t number)
{
    for (std::size_t i = 0; i < DoorSysKeptCount; ++i)
        if (DoorSysKeptLines[i] == number)
            return static_cast<int>(i);
    return -1;
}

void TakeValueByte(DoorSysText& text, std::uint8_t c)
{
    if (text.ValueKept < DoorSysKept)
        text.Value[text.ValueKept++] = static_cast<char>(c);
    // ValueLength goes on counting after Value is full, so that a cut value can be told from a
    // whole one.
    ++text.ValueLength;
}

// One byte of a kept line's text.
void TakeByte(DoorSysText& text, std::uint8_t c)
{
    // Head takes the line from its first column, blanks included, because the flags are read by
    // column and the name is taken as it stands.
    if (text.HeadLength < DoorSysKept)
        text.Head[text.HeadLength++] = static_cast<char>(c);
    if (Blank(c)) {
        // Blanks before the value are no part of it; blanks after a part of
        // it are, once something follows them.
        if (text.ValueLength > 0)
            ++text.PendingBlanks;
        return;
    }
    // Waiting blanks join the value only now that more text follows, so trailing ones never do. In
    // "12 34" the blank ends the lead number at 12 and makes Digits false, but leaves
    // DigitsAndCommas alone: "1, 3" can still be a list.
    if (text.PendingBlanks > 0) {
        for (std::uint64_t i = 0; i < text.PendingBlanks && text.ValueKept < DoorSysKept; ++i)
            text.Value[text.ValueKept++] = ' ';
        text.ValueLength += text.PendingBlanks;
        text.PendingBlanks = 0;
        text.Digits = false;
        text.InLead = false;
    }
    TakeValueByte(text, c);
    if (Digit(c)) {
        text.HasDigit = true;
        text.Number = AddDigit(text.Number, c);
        if (text.InLead)
            text.LeadNumber = AddDigit(text.LeadNumber, c);
        return;
    }
    text.Digits = false;
    text.InLead = false;
    if (c != ',')
        text.DigitsAndCommas = false;
}

DoorSysText* Current(DoorSysRecord& record)
{
    return record.LineKept < 0 ? nullptr : &record.Kept[record.LineKept];
}

// The line now read ends here, with endLength bytes of line end.
void EndLine(DoorSysRecord& record, std::uint8_t endLength)
{
    // The place must be stored before LineStart moves on. A line of 5 bytes at 0 that ends in CR
    // LF gets Length 5 and EndLength 2, and the next one starts at 7.
    if (DoorSysText* text = Current(record)) {
        text->Seen = true;
        text->Place.Start = record.LineStart;
        text->Place.Length = record.LineLength;
        text->Place.EndLength = endLength;
    }
    ++record.LineCount;
    record.LineStart += record.LineLength + endLength;
    record.LineLength = 0;
    // LineCount lines are complete, so the line that now begins has the number LineCount + 1.
    record.LineKept = KeptIndex(record.LineCount + 1);
    if (record.LineCount == DoorSysLines)
        record.Done = true;
}

void TextByte(DoorSysRecord& record, std::uint8_t c)
{
    if (DoorSysText* text = Current(record))
        TakeByte(*text, c);
    ++record.LineLength;
}

// The bytes of a line that is not kept, taken up to its end or the block's
// at once; answers how many were taken.
std::size_t SkipLine(DoorSysRecord& record, const std::uint8_t* start, std::size_t left)
{
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(start, '\n', left));
    std::size_t span = lf != nullptr ? static_cast<std::size_t>(lf - start) : left;
    // The search stops at the LF, since a Ctrl-Z beyond it belongs to a later line.
    const auto* z = static_cast<const std::uint8_t*>(std::memchr(start, CtrlZ, span));
    if (z != nullptr) {
        span = static_cast<std::size_t>(z - start);
        record.LineLength += span;
        record.CtrlZ = true;
        record.Done = true;
        return span + 1;
    }
    // A CR is the line end's only right before the LF, which may come in the next block.
    bool cr = span > 0 && start[span - 1] == '\r';
    // A CR at the end is left out of the length. If no LF follows it in the next block,
    // DoorSysFeed adds it back through TextByte.
    record.LineLength += cr ? span - 1 : span;
    if (lf == nullptr) {
        record.PendingCr = cr;
        return span;
    }
    EndLine(record, cr ? 2 : 1);
    return span + 1;
}

bool Count(const DoorSysText* text, std::uint16_t& value)
{
    // The length test is needed because Digits turns false only at a byte that is no digit, which
    // an empty value does not have. "1,000" and "12 34" are no counts.
    if (text == nullptr || text->ValueLength == 0 || !text->Digits)
        return false;
    value = static_cast<std::uint16_t>(text->Number > 0xFFFF ? 0xFFFF : text->Number);
    return true;
}

bool ValueIs(const DoorSysText* text, std::string_view wanted)
{
    // The full length is compared first, so a long value whose kept part happens to match is
    // refused.
    return text != nullptr && text->ValueLength == wanted.size() && DoorSysValue(*text) == wanted;
}

bool SameLetters(const std::uint8_t a[4], const std::uint8_t b[4])
{
    // Set D has letters Y and Z only, bits 0 and 1.
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && (a[3] & 3u) == (b[3] & 3u);
}

// Line 23: a column is a set flag when it holds its own letter, upper or
// lower case. A line with any other text (a dash for each flag that is off,
// digits, a letter out of its column) gives no flags at all: reading it as
// letters would set flags that the host never meant.
DoorSysFlagLine ReadFlagLine(const DoorSysText& line, std::uint8_t flags[4])
{
    if (line.ValueLength > 0 && line.DigitsAndCommas && line.HasDigit)
        return DoorSysFlagLine::ConferenceList;
    if (line.ValueLength == 0)
        return DoorSysFlagLine::Letters;
    std::size_t first = 0;
    while (first < line.HeadLength && Blank(static_cast<std::uint8_t>(line.Head[first])))
        ++first;
    // The value, from its first byte to its last, lies within the 26 columns.
    if (first + line.ValueLength > DoorSysFlagColumns)
        return DoorSysFlagLine::Unknown;
    std::uint8_t found[4] = {};
    for (std::size_t column = first; column < first + line.ValueLength; ++column) {
        auto c = static_cast<std::uint8_t>(line.Head[column]);
        if (Blank(c))
            continue;
        std::size_t code = c;
        if (code != 'A' + column && code != 'a' + column)
            return DoorSysFlagLine::Unknown;
        found[column / 8] = static_cast<std::uint8_t>(found[column / 8] | (1u << (column % 8)));
    }
    std::memcpy(flags, found, 4);
    return DoorSysFlagLine::Letters;
}

}  // namespace

const DoorSysText* DoorSysKeptLine(const DoorSysRecord& record, std::size_t number)
{
    int index = KeptIndex(number);
    // A kept line that the file ended before reaching gives null too, not an empty text.
    if (index < 0 || !record.Kept[index].Seen)
        return nullptr;
    return &record.Kept[index];
}

std::string_view DoorSysValue(const DoorSysText& text)
{
    return {text.Value, text.ValueKept};
}

void DoorSysBegin(DoorSysRecord& record)
{
    record = DoorSysRecord();
    // EndLine sets LineKept for the following line only, so the first line's index is set here.
    record.LineKept = KeptIndex(1);
}

void DoorSysFeed(DoorSysRecord& record, const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    while (at < size && !record.Done) {
        if (record.LineKept < 0 && !record.PendingCr) {
            at += SkipLine(record, data + at, size - at);
            continue;
        }
        std::uint8_t c = data[at++];
        if (record.PendingCr) {
            record.PendingCr = false;
            if (c == '\n') {
                EndLine(record, 2);
                continue;
            }
            // A CR right before the Ctrl-Z that ends the file ends the last
            // line, as it does at the file's end.
            if (c == CtrlZ)
                EndLine(record, 1);
            else
                TextByte(record, '\r');
        }
        if (c == '\n') {
            EndLine(record, 1);
        } else if (c == '\r') {
            record.PendingCr = true;
        } else if (c == CtrlZ) {
            // A DOS editor's end of file: what follows is no line, and the
            // write-back keeps it.
            record.CtrlZ = true;
            record.Done = true;
        } else {
            TextByte(record, c);
        }
    }
    record.Size += size;
}

void DoorSysFinish(DoorSysRecord& record)
{
    // A CR that ends the file ends the last line: a host that writes CR
    // alone after each line writes one after the last.
    if (record.PendingCr) {
        record.PendingCr = false;
        EndLine(record, 1);
    }
    // A last line without a line end is a line.
    if (record.LineCount < DoorSysLines && record.LineLength > 0)
        EndLine(record, 0);
    record.Done = true;
    record.Fields = DoorSysFields();
    record.Fault = DoorSysFault::None;
    record.FaultLine = 0;
    if (record.LineCount < DoorSysLines) {
        record.Fault = DoorSysFault::TooFewLines;
        record.FaultLine = record.LineCount + 1;
        return;
    }

    DoorSysFields& f = record.Fields;
    const DoorSysText* port = DoorSysKeptLine(record, DoorSysPortLine);
    const DoorSysText* rate = DoorSysKeptLine(record, DoorSysRateLine);
    // A rate line that does not begin with a number means no rate.
    bool local = ValueIs(port, "COM0:") || ValueIs(port, "COM0");
    f.Baud = local || rate == nullptr
                 ? 0
                 : static_cast<std::uint16_t>(rate->LeadNumber > 0xFFFF ? 0xFFFF : rate->LeadNumber);
    const DoorSysText* name = DoorSysKeptLine(record, DoorSysNameLine);
    f.Name = MakeText(name != nullptr ? std::string_view(name->Head, name->HeadLength) : std::string_view());
    f.Ansi = ValueIs(DoorSysKeptLine(record, DoorSysGraphicsLine), "GR");
    if (const DoorSysText* flags = DoorSysKeptLine(record, DoorSysFlagsLine))
        f.FlagLine = ReadFlagLine(*flags, f.Flags);
    const struct {
        std::size_t Line;
        std::uint16_t* Value;
        DoorSysFault Fault;
    } counts[] = {{DoorSysLevelLine, &f.SecLevel, DoorSysFault::LevelNotNumber},
                  {DoorSysCallsLine, &f.Calls, DoorSysFault::CallsNotNumber},
                  {DoorSysPostsLine, &f.MsgsPosted, DoorSysFault::PostsNotNumber}};
    for (const auto& count : counts)
        if (!Count(DoorSysKeptLine(record, count.Line), *count.Value)) {
            record.Fault = count.Fault;
            record.FaultLine = count.Line;
            return;
        }
}

void ParseDoorSys(DoorSysRecord& record, const std::uint8_t* data, std::size_t size)
{
    DoorSysBegin(record);
    DoorSysFeed(record, data, size);
    DoorSysFinish(record);
}

void DoorSysToUser(const DoorSysFields& f, UserRecord& user)
{
    // The reset comes first, so whatever DOOR.SYS does not supply holds the default of UserRecord.
    user = UserRecord();
    user.Name = f.Name;
    user.Attribute = f.Ansi ? 8 : 0;
    for (unsigned set = 0; set < 4; ++set)
        user.Flags[set] = f.Flags[set];
    user.MsgsPosted = f.MsgsPosted;
    user.SecLevel = f.SecLevel;
    user.Calls = f.Calls;
}

void EncodeDoorSysFlags(const std::uint8_t flags[4], char columns[DoorSysFlagColumns])
{
    // The letter comes from the column, not from the line that was read: bit 1 of set 1 is column
    // 9 and becomes J.
    for (std::size_t column = 0; column < DoorSysFlagColumns; ++column)
        columns[column] =
            (static_cast<unsigned>(flags[column / 8]) >> (column % 8)) & 1u ? static_cast<char>('A' + column) : ' ';
}

void EncodeDoorSys(const DoorSysRecord& record, std::uint16_t level, const std::uint8_t flags[4], DoorSysWrite& write)
{
    const DoorSysFields& f = record.Fields;
    write = DoorSysWrite();
    bool flagsDiffer = !SameLetters(flags, f.Flags);
    write.LevelChanged = level != f.SecLevel;
    bool letters = f.FlagLine == DoorSysFlagLine::Letters;
    write.FlagsChanged = flagsDiffer && letters;
    write.FlagsKept = flagsDiffer && !letters;

    std::uint64_t copied = 0;
    auto replace = [&](const DoorSysLine& line, const char* data, std::size_t size) {
        if (line.Start > copied)
            write.Pieces[write.Count++] = DoorSysPiece{nullptr, 0, copied, line.Start - copied};
        write.Pieces[write.Count++] = DoorSysPiece{data, size, 0, 0};
        copied = line.Start + line.Length;
    };
    if (write.LevelChanged) {
        std::size_t length = 0;
        char digits[8];
        std::uint32_t value = level;
        do {
            digits[length++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (std::size_t i = 0; i < length; ++i)
            write.Level[i] = digits[length - 1 - i];
        replace(record.Kept[KeptIndex(DoorSysLevelLine)].Place, write.Level, length);
    }
    if (write.FlagsChanged) {
        EncodeDoorSysFlags(flags, write.Flags);
        replace(record.Kept[KeptIndex(DoorSysFlagsLine)].Place, write.Flags, DoorSysFlagColumns);
    }
    if (record.Size > copied)
        write.Pieces[write.Count++] = DoorSysPiece{nullptr, 0, copied, record.Size - copied};
}

std::vector<std::uint8_t> DoorSysBytes(const std::uint8_t* file, std::size_t size, const DoorSysWrite& write)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < write.Count; ++i) {
        const DoorSysPiece& piece = write.Pieces[i];
        if (piece.Data != nullptr) {
            out.insert(out.end(), piece.Data, piece.Data + piece.Size);
        } else if (piece.From < size) {
            // A range is cut at the end of the bytes given, so a file shorter than the record's
            // Size is not read past its end.
            std::uint64_t end = piece.From + piece.Length < size ? piece.From + piece.Length : size;
            out.insert(out.end(), file + piece.From, file + end);
        }
    }
    return out;
}
