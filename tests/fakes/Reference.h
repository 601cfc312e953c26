#pragma once
// Slow, obviously correct forms of the rules, written apart from the
// program's own code so that the fuzz targets and the soak can compare the
// two: numbers, words and lines, the flag mask and the display macros.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ref {

// Words: maximal runs of bytes other than the blank, as [start, end] positions
// counting from 1.
struct Word {
    unsigned Start;
    unsigned End;
};

inline std::vector<Word> Words(std::string_view text, unsigned from = 1)
{
    std::vector<Word> words;
    for (unsigned pos = from; pos <= text.size(); ++pos) {
        if (text[pos - 1] == ' ')
            continue;
        unsigned end = pos;
        while (end < text.size() && text[end] != ' ')
            ++end;
        words.push_back({pos, end});
        pos = end;
    }
    return words;
}

inline unsigned WordStart(std::string_view text, unsigned start, unsigned n)
{
    if (text.empty() || n == 0 || start == 0 || start > text.size())
        return 0;
    std::vector<Word> words = Words(text, start);
    return n <= words.size() ? words[n - 1].Start : 0;
}

inline std::string ExtractWords(std::string_view text, unsigned first, unsigned count)
{
    std::vector<Word> words = Words(text);
    if (first == 0 || count == 0 || first > words.size())
        return {};
    std::size_t last = first - 1 + static_cast<std::size_t>(count) - 1;
    if (last >= words.size())
        last = words.size() - 1;
    unsigned from = words[first - 1].Start;
    unsigned to = words[last].End;
    return std::string(text.substr(from - 1, to - from + 1));
}

// The number syntax: sign, decimal digits below 2^31 or "$" and hex digits
// that fit in 32 bits, nothing after. Checked by digit count and comparison
// of digit strings, not by accumulating.
inline bool Number(std::string_view text, std::uint32_t& value)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    bool hex = !text.empty() && text[0] == '$';
    if (hex)
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const std::string_view allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    for (char c : text)
        if (allowed.find(c) == std::string_view::npos)
            return false;
    while (text.size() > 1 && text[0] == '0')
        text.remove_prefix(1);
    std::string digits(text);
    for (char& c : digits)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    const std::string limit = hex ? "FFFFFFFF" : "2147483647";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
        return false;
    std::uint64_t magnitude = std::stoull(digits, nullptr, hex ? 16 : 10);
    value = static_cast<std::uint32_t>(negative ? (0x1'0000'0000ull - magnitude) & 0xFFFF'FFFFull : magnitude);
    return true;
}

inline std::int16_t TextToInt(std::string_view text)
{
    while (!text.empty() && text[0] == ' ')
        text.remove_prefix(1);
    std::uint32_t value = 0;
    if (!Number(text, value))
        return 0;
    unsigned low = value % 65536u;
    return static_cast<std::int16_t>(low >= 32768u ? static_cast<int>(low) - 65536 : static_cast<int>(low));
}

// Unsigned big integers in base 10^9, just enough for the exact decimal
// expansion of a double.
struct Big {
    std::vector<std::uint32_t> Limbs;  // least significant first
};

inline void MulSmall(Big& big, std::uint32_t factor)
{
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : big.Limbs) {
        std::uint64_t product = std::uint64_t{limb} * factor + carry;
        limb = static_cast<std::uint32_t>(product % 1'000'000'000u);
        carry = product / 1'000'000'000u;
    }
    while (carry != 0) {
        big.Limbs.push_back(static_cast<std::uint32_t>(carry % 1'000'000'000u));
        carry /= 1'000'000'000u;
    }
}

inline std::string Decimal(const Big& big)
{
    std::string text;
    for (std::size_t i = big.Limbs.size(); i > 0; --i) {
        std::string part = std::to_string(big.Limbs[i - 1]);
        if (i != big.Limbs.size())
            part.insert(0, 9 - part.size(), '0');
        text += part;
    }
    return text.empty() ? "0" : text;
}

// Fixed-point text of a finite double, rounded half away from zero on its
// exact value, at most 255 bytes.
inline std::string RealToText(double value, unsigned decimals)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::uint64_t exponent = (bits >> 52) & 0x7FF;
    std::uint64_t mantissa = bits & ((1ull << 52) - 1);
    int power = exponent == 0 ? -1074 : static_cast<int>(exponent) - 1075;
    if (exponent != 0)
        mantissa |= 1ull << 52;
    // value = mantissa * 2^power = mantissa * 5^-power / 10^-power.
    Big big;
    big.Limbs.push_back(static_cast<std::uint32_t>(mantissa % 1'000'000'000u));
    big.Limbs.push_back(static_cast<std::uint32_t>(mantissa / 1'000'000'000u % 1'000'000'000u));
    big.Limbs.push_back(static_cast<std::uint32_t>(mantissa / 1'000'000'000'000'000'000u));
    unsigned fractionDigits = 0;
    for (int i = 0; i < power; ++i)
        MulSmall(big, 2);
    for (int i = power; i < 0; ++i) {
        MulSmall(big, 5);
        ++fractionDigits;
    }
    std::string digits = Decimal(big);
    if (digits.size() <= fractionDigits)
        digits.insert(0, fractionDigits + 1 - digits.size(), '0');
    std::string whole = digits.substr(0, digits.size() - fractionDigits);
    std::string fraction = digits.substr(digits.size() - fractionDigits);
    if (fraction.size() < decimals + 1)
        fraction.append(decimals + 1 - fraction.size(), '0');
    std::string kept = whole + fraction.substr(0, decimals);
    if (fraction[decimals] >= '5') {
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9')
            kept[--i] = '0';
        if (i == 0)
            kept.insert(0, 1, '1');
        else
            ++kept[i - 1];
    }
    std::string intPart = kept.substr(0, kept.size() - decimals);
    while (intPart.size() > 1 && intPart[0] == '0')
        intPart.erase(0, 1);
    std::string text = value < 0 ? "-" : "";
    text += intPart;
    if (decimals != 0)
        text += "." + kept.substr(kept.size() - decimals);
    return text.substr(0, 255);
}

// Lines of a configuration file: a line ends at CR, CR LF or a lone LF, a
// Ctrl-Z ends the file, a line keeps its first 255 bytes, and the end of the
// data ends a last line that has bytes. A UTF-8 byte-order mark that opens
// the data is no part of it.
inline std::vector<std::string> Lines(std::string_view data)
{
    std::vector<std::string> lines;
    if (data.substr(0, 3) == "\xEF\xBB\xBF")
        data.remove_prefix(3);
    std::size_t cut = data.find('\x1a');
    if (cut != std::string_view::npos)
        data = data.substr(0, cut);
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t end = data.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.emplace_back(data.substr(pos, 255));
            break;
        }
        lines.emplace_back(data.substr(pos, end - pos > 255 ? 255 : end - pos));
        pos = end + 1;
        if (data[end] == '\r' && pos < data.size() && data[pos] == '\n')
            ++pos;
    }
    return lines;
}

// A flag-set letter opens a mask action: A to D in either case.
inline bool SetLetter(char c)
{
    return (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd');
}

// Applies a mask ("A" to "D", then eight of X, -, ?) to its flag set; false,
// with the flags untouched, for a malformed mask.
inline bool ApplyMask(std::string_view mask, std::uint8_t flags[4])
{
    if (mask.size() < 9 || !SetLetter(mask[0]))
        return false;
    const int set = (mask[0] | 0x20) - 'a';
    std::uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const auto mark = static_cast<std::uint8_t>(1u << bit);
        switch (mask[static_cast<std::size_t>(1 + bit)]) {
        case 'X':
        case 'x':
            value = static_cast<std::uint8_t>(value | mark);
            break;
        case '-':
            break;
        case '?':
            value = static_cast<std::uint8_t>(value | (flags[set] & mark));
            break;
        default:
            return false;
        }
    }
    flags[set] = value;
    return true;
}

inline std::int16_t Low16(std::int64_t value)
{
    auto low = static_cast<std::int32_t>(static_cast<std::uint64_t>(value) & 0xFFFFu);
    return static_cast<std::int16_t>(low >= 32768 ? low - 65536 : low);
}

// What the caller sees, as the figures stand, for a macro: code 6 (the
// caller's name, messages, calls) or 11 (the ratio figures), and its
// selector in either case.
struct MacroFigures {
    std::string_view Name;
    std::uint16_t Calls = 0;
    std::uint16_t MsgsPosted = 0;
    std::int16_t Ratio = 0;
    std::uint16_t Level = 0;  // the matched level entry's
};

inline std::string MacroText(std::uint8_t code, char selector, const MacroFigures& f)
{
    const std::int64_t r = f.Ratio;
    const std::int64_t calls = f.Calls;
    const std::int64_t msgs = f.MsgsPosted;
    if (selector >= 'a' && selector <= 'z')
        selector = static_cast<char>(selector - 'a' + 'A');
    if (code == 6) {
        if (selector == 'A')
            return std::string(f.Name);
        if (selector == 'M')
            return std::to_string(msgs);
        if (selector == 'P')
            return std::to_string(calls);
        return "";
    }
    switch (selector) {
    case 'A':
        return RealToText(static_cast<double>(Low16(calls == 0 ? 1 : calls)) / Low16(msgs == 0 ? 1 : msgs), 2);
    case 'B':
        return r == 0 ? "NONE" : std::to_string(r) + ":1";
    case 'C':
        return std::to_string(f.Level);
    case 'D':
        return r == 0 ? "UNLIMITED" : std::to_string(Low16(msgs == 0 ? r - calls : r * msgs - calls));
    case 'E': {
        if (r == 0)
            return "0";
        std::int64_t v = Low16(calls - r * msgs);
        std::int64_t q = v / r;
        if (v % r != 0 && (v < 0) == (r < 0))
            ++q;
        return std::to_string(q);
    }
    default:
        return "";
    }
}

// DOOR.SYS read whole: a Ctrl-Z ends the file, lines end at LF (a CR right
// before it is part of the end), a last line without an end counts when it
// has bytes; the first 52 lines are the record.
struct DoorSysLook {
    int Fault = 0;  // 0 none, 1 too few lines, 2 level, 3 calls, 4 posts not a number
    std::size_t FaultLine = 0;
    std::uint16_t Baud = 0, Level = 0, Calls = 0, Posts = 0;
    bool Ansi = false;
    std::string Name;
    std::uint8_t Flags[4] = {};
    int FlagLine = 0;                        // 0 flag letters, 1 a conference list, 2 other text
    std::vector<std::size_t> Start, Length;  // each line's text, in the data
};

inline std::string_view DoorTrim(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    return t;
}

// Digits as a count of at most 65535, by the digit string, not by adding up.
inline std::uint16_t DoorCount(std::string_view digits)
{
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    if (digits.size() > 5 || (digits.size() == 5 && digits > "65535"))
        return 65535;
    return static_cast<std::uint16_t>(std::stoul(std::string(digits)));
}

inline bool DoorAllDigits(std::string_view t)
{
    if (t.empty())
        return false;
    for (char c : t)
        if (c < '0' || c > '9')
            return false;
    return true;
}

inline DoorSysLook DoorSys(std::string_view data)
{
    DoorSysLook look;
    std::size_t end = data.find('\x1a');
    std::string_view lines = data.substr(0, end);
    std::size_t at = 0;
    while (at < lines.size() && look.Start.size() < 52) {
        std::size_t lf = lines.find('\n', at);
        std::size_t stop = lf == std::string_view::npos ? lines.size() : lf;
        std::size_t length = stop - at;
        // A CR before the LF is the line end's, and so is one that ends the
        // last line.
        if (length > 0 && lines[stop - 1] == '\r')
            --length;
        look.Start.push_back(at);
        look.Length.push_back(length);
        at = lf == std::string_view::npos ? lines.size() : lf + 1;
    }
    if (look.Start.size() < 52) {
        look.Fault = 1;
        look.FaultLine = look.Start.size() + 1;
        return look;
    }
    auto line = [&](std::size_t n) { return data.substr(look.Start[n - 1], look.Length[n - 1]); };
    std::string_view port = DoorTrim(line(1));
    std::string_view rate = DoorTrim(line(2));
    std::size_t digits = 0;
    while (digits < rate.size() && rate[digits] >= '0' && rate[digits] <= '9')
        ++digits;
    look.Baud = port == "COM0:" || port == "COM0" || digits == 0 ? 0 : DoorCount(rate.substr(0, digits));
    look.Name = std::string(line(10).substr(0, 255));
    look.Ansi = DoorTrim(line(20)) == "GR";
    std::string_view flags = DoorTrim(line(23));
    bool list = !flags.empty() && flags.find_first_not_of("0123456789, \t") == std::string_view::npos &&
                flags.find_first_of("0123456789") != std::string_view::npos;
    std::string_view columns = line(23);
    look.FlagLine = list ? 1 : 0;
    std::uint8_t letters[4] = {};
    for (std::size_t c = 0; c < columns.size() && look.FlagLine == 0; ++c) {
        char ch = columns[c];
        if (ch == ' ' || ch == '\t')
            continue;
        if (c < 26 && (ch == static_cast<char>('A' + c) || ch == static_cast<char>('a' + c)))
            letters[c / 8] = static_cast<std::uint8_t>(letters[c / 8] | (1u << (c % 8)));
        else
            look.FlagLine = 2;
    }
    if (look.FlagLine == 0)
        std::memcpy(look.Flags, letters, 4);
    const std::pair<std::size_t, std::uint16_t*> counts[] = {{15, &look.Level}, {16, &look.Calls}, {52, &look.Posts}};
    for (std::size_t i = 0; i < 3; ++i) {
        std::string_view value = DoorTrim(line(counts[i].first));
        if (!DoorAllDigits(value)) {
            look.Fault = static_cast<int>(i) + 2;
            look.FaultLine = counts[i].first;
            return look;
        }
        *counts[i].second = DoorCount(value);
    }
    return look;
}

// The file after the write-back: line 15 when the level changed, line 23 in
// 26 columns when the letters changed and it is no conference list.
inline std::string DoorSysWritten(std::string_view data, const DoorSysLook& look, std::uint16_t level,
                                  const std::uint8_t flags[4])
{
    std::string out(data);
    bool letters = flags[0] != look.Flags[0] || flags[1] != look.Flags[1] || flags[2] != look.Flags[2] ||
                   (flags[3] & 3) != (look.Flags[3] & 3);
    if (letters && look.FlagLine == 0) {
        std::string columns;
        for (unsigned c = 0; c < 26; ++c)
            columns += (flags[c / 8] >> (c % 8)) & 1 ? static_cast<char>('A' + c) : ' ';
        out.replace(look.Start[22], look.Length[22], columns);
    }
    if (level != look.Level)
        out.replace(look.Start[14], look.Length[14], std::to_string(level));
    return out;
}

}  // namespace ref
