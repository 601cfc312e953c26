/*
 * Finds and cuts out blank-separated words, turns numbers into decimal text and back, and makes
 * text fit for a log line. Nothing is kept between calls. ExtractWords finds both its ends through
 * WordStart, TextToInt leaves the syntax to ParseNumber, and QuotedText works on what
 * EscapeControls gives. The parsers that answer true or false write their result only on success,
 * so a refused text leaves the caller's variable as it was.
 */
#include "text/TextUtil.h"

#include <cmath>
#include <cstdio>

std::uint8_t WordStart(const ShortText& text, std::uint8_t start, std::uint8_t n)
{
    // Positions count from 1, which leaves 0 free to mean "none"; a start of 0 would read the byte
    // before Chars.
    if (text.Length == 0 || n == 0 || start > text.Length || start == 0)
        return 0;
    // A start in the middle of a word counts the rest of that word as word 1.
    bool inWord = false;
    unsigned found = 0;
    // The counter is wider than a byte: with a Length of 255, an 8-bit one would wrap to 0 and the
    // loop would not end.
    for (unsigned pos = start; pos <= text.Length; ++pos) {
        bool blank = text.Chars[pos - 1] == ' ';
        if (!inWord) {
            if (!blank) {
                inWord = true;
                if (++found == n)
                    return static_cast<std::uint8_t>(pos);
            }
        } else if (blank) {
            inWord = false;
        }
    }
    return 0;
}

ShortText ExtractWords(const ShortText& text, std::uint8_t first, std::uint8_t count)
{
    ShortText result;
    if (text.Length == 0)
        return result;
    std::uint8_t s = WordStart(text, 1, first);
    if (s == 0)
        return result;
    // A count of 255 asks for word 256 after s, which cannot exist.
    std::uint8_t e = count == 255 ? 0 : WordStart(text, s, static_cast<std::uint8_t>(count + 1));
    // e is the start of the first word not wanted, so the cut ends just before it and then loses
    // its trailing blanks. In "AB CD  EF", two words from word 1 give s = 1, e = 8 and end = 7,
    // trimmed to 5: "AB CD".
    unsigned end = e != 0 ? e - 1u : text.Length;
    while (end >= s && text.Chars[end - 1] == ' ')
        --end;
    // A count of 0 ends here: e is then s itself and end is s - 1.
    if (end < s)
        return result;
    AppendText(result, text.View().substr(s - 1u, end - s + 1u));
    return result;
}

ShortText IntToText(std::int32_t value)
{
    char digits[12];
    unsigned pos = sizeof digits;
    // Negated as unsigned, because the lowest value, -2147483648, has no positive counterpart in
    // 32 signed bits.
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    do {
        digits[--pos] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        digits[--pos] = '-';
    return MakeText(std::string_view(digits + pos, sizeof digits - pos));
}

ShortText RealToText(double value, std::uint8_t decimals)
{
    if (decimals > 11)
        decimals = 11;
    if (!std::isfinite(value))
        return MakeText(std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF"));

    // The exact decimal expansion of the binary value, so that the rounding
    // looks at the first dropped digit as it really is (0.285 is stored as
    // 0.28499999..., which rounds to 0.28).
    char exact[400];
    // The 30 extra digits keep snprintf's own rounding far away from the digit examined below. The
    // largest double has 309 integer digits, so with the point and 41 decimals it still fits in
    // 400 bytes.
    int length = std::snprintf(exact, sizeof exact, "%.*f", decimals + 30, std::fabs(value));
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof exact)
        return MakeText("0");
    std::string_view all(exact, static_cast<std::size_t>(length));
    std::size_t point = all.find('.');
    // kept holds the digits without the point; point says how many of them stand before it.
    char kept[400];
    std::size_t keptLength = 0;
    for (std::size_t i = 0; i < point; ++i)
        kept[keptLength++] = all[i];
    for (std::size_t i = 0; i < decimals; ++i)
        kept[keptLength++] = all[point + 1 + i];
    if (all[point + 1 + decimals] >= '5') {
        bool carry = true;
        for (std::size_t i = keptLength; carry && i > 0; --i) {
            if (kept[i - 1] == '9') {
                kept[i - 1] = '0';
            } else {
                ++kept[i - 1];
                carry = false;
            }
        }
        // 9.96875 to one decimal keeps "99" and drops a 6: the carry leaves "00", the shift makes
        // "100" with point at 2, and the text is "10.0".
        if (carry) {
            // Every digit carried over: one more integer digit in front.
            for (std::size_t j = keptLength; j > 0; --j)
                kept[j] = kept[j - 1];
            kept[0] = '1';
            ++keptLength;
            ++point;
        }
    }
    ShortText result;
    if (value < 0)
        AppendChar(result, '-');
    AppendText(result, std::string_view(kept, point));
    if (decimals != 0) {
        AppendChar(result, '.');
        AppendText(result, std::string_view(kept + point, decimals));
    }
    return result;
}

bool ParseNumber(std::string_view text, std::uint32_t& value)
{
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // The "$" comes after the sign, as in "-$10".
    bool hex = pos < text.size() && text[pos] == '$';
    if (hex)
        ++pos;
    if (pos == text.size())
        return false;
    std::uint64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return false;
        magnitude = magnitude * (hex ? 16u : 10u) + digit;
        // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text
        // is.
        if (magnitude > (hex ? 0xFFFFFFFFull : 2147483647ull))
            return false;
    }
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    value = negative ? 0u - bits : bits;
    return true;
}

std::int16_t TextToInt(const ShortText& text)
{
    std::string_view rest = text.View();
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    std::uint32_t value = 0;
    if (!ParseNumber(rest, value))
        return 0;
    // Higher bits are dropped and bit 15 becomes the sign: "40000" gives -25536.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
}

std::string_view TrimBlanksAndTabs(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool ParseDigits(std::string_view text, std::uint32_t& value)
{
    text = TrimBlanksAndTabs(text);
    // Nine digits make at most 999999999, so the sum below needs no overflow check.
    if (text.empty() || text.size() > 9)
        return false;
    std::uint32_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    value = number;
    return true;
}

std::string DecimalText(std::uint64_t value)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

std::string EscapeControls(std::string_view text)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // char may be signed; without the cast, bytes from 128 up could be negative and fail the
        // range tests.
        auto b = static_cast<std::uint8_t>(c);
        // 128 to 159 too: the C1 controls of a terminal that shows the
        // log, and the second byte of each of them as UTF-8.
        if (b < 32 || (b >= 127 && b < 160)) {
            out += "\\x";
            out += Hex[b >> 4];
            out += Hex[b & 15];
        } else if (c == '\\') {
            // Doubled so that a literal \x41 in the text can be told from an escaped byte.
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

std::string QuotedText(std::string_view text)
{
    std::string out = "\"";
    // Quotes are replaced after the escaping; done before it, the backslash of \x22 would itself
    // be doubled.
    for (char c : EscapeControls(text))
        out += c == '"' ? std::string("\\x22") : std::string(1, c);
    return out + "\"";
}
