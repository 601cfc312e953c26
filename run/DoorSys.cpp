#include "run/DoorSys.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t RateLine = 2;
constexpr std::size_t NameLine = 10;
constexpr std::size_t LevelLine = 15;
constexpr std::size_t CallsLine = 16;
constexpr std::size_t GraphicsLine = 20;
constexpr std::size_t FlagsLine = 23;
constexpr std::size_t PostsLine = 52;

// The number is not checked, so the record must have at least that many lines; ParseDoorSys tests
// the line count before its first call. The view points into Bytes and is good only while they
// stay as they are.
std::string_view Text(const DoorSysRecord& record, std::size_t number)
{
    const DoorSysLine& line = record.Lines[number - 1];
    return {reinterpret_cast<const char*>(record.Bytes.data() + line.Start), line.Length};
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A count: decimal digits, blanks around them allowed. Counts beyond 16 bits
// are taken as the largest that the record can carry.
bool Count(std::string_view text, std::uint16_t& value)
{
    text = Trimmed(text);
    if (text.empty())
        return false;
    std::uint32_t total = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        total = total * 10 + static_cast<std::uint32_t>(c - '0');
        // Holding the total at 0x10000 keeps it from wrapping, since the next step gives at most
        // 655369. "70000" thus ends as 65535, while the loop still goes on to refuse a later
        // character that is no digit.
        if (total > 0xFFFF)
            total = 0x10000;
    }
    value = static_cast<std::uint16_t>(total > 0xFFFF ? 0xFFFF : total);
    return true;
}

// Leading digits only: a rate line that is not a number means no rate.
std::uint16_t Rate(std::string_view text)
{
    text = Trimmed(text);
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    // "38400 N" gives 38400, and "115200" gives 65535, the cap that Count applies.
    std::uint16_t value = 0;
    if (digits == 0 || !Count(text.substr(0, digits), value))
        return 0;
    return value;
}

void DecodeFlags(std::string_view text, std::uint8_t flags[4])
{
    // Cleared first, so that a line shorter than 26 columns leaves its missing letters off. A
    // character other than a blank sets the bit of its column, whatever letter it is: "A C" sets
    // bits 0 and 2, which makes flags[0] 5.
    std::memset(flags, 0, 4);
    for (std::size_t column = 0; column < DoorSysFlagColumns && column < text.size(); ++column)
        if (text[column] != ' ')
            flags[column / 8] = static_cast<std::uint8_t>(flags[column / 8] | (1u << (column % 8)));
}

// A difference in the upper six bits of set D alone counts as none, as the line has no column that
// could show it.
bool SameLetters(const std::uint8_t a[4], const std::uint8_t b[4])
{
    // Set D has letters Y and Z only, bits 0 and 1.
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && (a[3] & 3u) == (b[3] & 3u);
}

}  // namespace

void ParseDoorSys(DoorSysRecord& record)
{
    record.Lines.clear();
    record.Fields = DoorSysFields();
    record.Fault = DoorSysFault::None;
    record.FaultLine = 0;
    const std::vector<std::uint8_t>& bytes = record.Bytes;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = start;
        while (end < bytes.size() && bytes[end] != '\n')
            ++end;
        DoorSysLine line;
        line.Start = start;
        line.Length = end - start;
        if (end < bytes.size()) {
            line.EndLength = 1;
            // A CR belongs to the line end only right before the LF: "AB\r\n" has Length 2 and
            // EndLength 2. Length and EndLength together must cover the bytes read, or
            // EncodeDoorSys would drop some.
            if (line.Length > 0 && bytes[end - 1] == '\r') {
                --line.Length;
                line.EndLength = 2;
            }
        }
        record.Lines.push_back(line);
        start = end < bytes.size() ? end + 1 : end;
    }
    // The fault names the first line that is not there, so a file of 51 lines gives 52. The fields
    // keep their defaults.
    if (record.Lines.size() < DoorSysLines) {
        record.Fault = DoorSysFault::TooFewLines;
        record.FaultLine = record.Lines.size() + 1;
        return;
    }

    DoorSysFields& f = record.Fields;
    std::string_view port = Trimmed(Text(record, 1));
    f.Baud = port == "COM0:" || port == "COM0" ? 0 : Rate(Text(record, RateLine));
    f.Name = MakeText(Text(record, NameLine));
    f.Ansi = Trimmed(Text(record, GraphicsLine)) == "GR";
    DecodeFlags(Text(record, FlagsLine), f.Flags);
    const struct {
        std::size_t Line;
        std::uint16_t* Value;
        DoorSysFault Fault;
    } counts[] = {{LevelLine, &f.SecLevel, DoorSysFault::LevelNotNumber},
                  {CallsLine, &f.Calls, DoorSysFault::CallsNotNumber},
                  {PostsLine, &f.MsgsPosted, DoorSysFault::PostsNotNumber}};
    // The first count that fails is the one reported, in the order level, calls, posts. Fields
    // decoded before it stay filled, so a caller has to look at Fault before using them.
    for (const auto& count : counts)
        if (!Count(Text(record, count.Line), *count.Value)) {
            record.Fault = count.Fault;
            record.FaultLine = count.Line;
            return;
        }
}

void EncodeDoorSysFlags(const std::uint8_t flags[4], char columns[DoorSysFlagColumns])
{
    for (std::size_t column = 0; column < DoorSysFlagColumns; ++column)
        columns[column] =
            (static_cast<unsigned>(flags[column / 8]) >> (column % 8)) & 1u ? static_cast<char>('A' + column) : ' ';
}

std::vector<std::uint8_t> EncodeDoorSys(const DoorSysRecord& record, std::uint16_t level, const std::uint8_t flags[4])
{
    const DoorSysFields& f = record.Fields;
    std::vector<std::uint8_t> out;
    // A new level adds at most 5 bytes and new flags at most 26, so 32 more leave no need to grow.
    out.reserve(record.Bytes.size() + 32);
    for (std::size_t number = 1; number <= record.Lines.size(); ++number) {
        const DoorSysLine& line = record.Lines[number - 1];
        const std::uint8_t* text = record.Bytes.data() + line.Start;
        // Numbers are compared, not text: a line "050" stays as it is while the level is 50.
        if (number == LevelLine && level != f.SecLevel) {
            char digits[8];
            std::size_t length = 0;
            std::uint32_t value = level;
            // The digits come out lowest first and are pushed in reverse: 120 is stored as 0, 2,
            // 1. Testing after the first round makes level 0 come out as "0" and not as an empty
            // line.
            do {
                digits[length++] = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value != 0);
            while (length > 0)
                out.push_back(static_cast<std::uint8_t>(digits[--length]));
        } else if (number == FlagsLine && !SameLetters(flags, f.Flags)) {
            char columns[DoorSysFlagColumns];
            EncodeDoorSysFlags(flags, columns);
            out.insert(out.end(), columns, columns + DoorSysFlagColumns);
        } else {
            out.insert(out.end(), text, text + line.Length);
        }
        // The line end is copied for replaced lines too, so a file with LF alone keeps it.
        out.insert(out.end(), text + line.Length, text + line.Length + line.EndLength);
    }
    return out;
}
