/*
 * Pins down ShortText, a text of at most 255 bytes whose positions count from 1, and the helpers
 * that find words in it and turn numbers into text and back. Most tests walk a table, make a
 * ShortText with MakeText and compare the View of the result. A failed search or reading comes
 * back as an ordinary value, 0 for a position or a number and an empty text for words, while
 * ParseDigits reports failure in its return value.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "text/ShortText.h"
#include "text/TextUtil.h"

namespace {

// For traces: blanks and tabs become visible, so "5" and "5 " can be told apart in a failure
// message.
std::string Shown(const std::string& text)
{
    std::string shown;
    for (char c : text)
        shown += c == ' ' ? std::string("_") : c == '\t' ? std::string("<tab>") : std::string(1, c);
    return "\"" + shown + "\"";
}

TEST(ShortTextTest, KeepsItsFirst255Bytes)
{
    std::string long300;
    for (int i = 0; i < 300; ++i)
        long300 += static_cast<char>('a' + i % 26);
    ShortText made = MakeText(long300);
    EXPECT_EQ(made.Length, 255);
    EXPECT_EQ(std::string(made.View()), long300.substr(0, 255));

    ShortText grown = MakeText(std::string(250, 'x'));
    // Five of the nine characters fit behind the 250, so "12345" is kept and the rest is cut off
    // without an error.
    AppendText(grown, "123456789");
    EXPECT_EQ(std::string(grown.View()), std::string(250, 'x') + "12345");
    AppendChar(grown, 'z');
    EXPECT_EQ(grown.Length, 255);
    // Position 255 is the last byte. It still holds the 5, so adding to a full text neither
    // overwrites its end nor wraps the length.
    EXPECT_EQ(grown.At(255), '5');
}

TEST(ShortTextTest, CarriesEveryByteValueUntouched)
{
    std::string all;
    for (int b = 0; b < 255; ++b)
        all += static_cast<char>(b + 1);
    // A text has 255 places for 256 byte values, so the NUL takes the place of 11. It also shows
    // that the length is counted and not found by a terminator.
    all[10] = '\0';
    EXPECT_EQ(std::string(MakeText(all).View()), all);
}

// The result is a position counted from 1, with 0 for no such word. In "a  b   c" the words start
// at 1, 4 and 8, so the third gives 8. Only the blank separates words, and N of 0 finds nothing.
TEST(WordStartTest, FindsTheNthWordStartFromTheStartPosition)
{
    struct Case {
        const char* Text;
        std::uint8_t Start;
        std::uint8_t N;
        std::uint8_t Expected;
    };
    const Case cases[] = {
        {"abc def", 2, 1, 2},  // a start inside a word counts the rest of it as word 1
        {"abc def", 2, 2, 5}, {"abc def", 1, 1, 1},  {"abc def", 1, 2, 5},
        {"abc def", 1, 3, 0}, {"abc def", 4, 1, 5},  // a start on a blank
        {"abc def", 7, 1, 7},                        // a start on the last byte
        {"abc def", 8, 1, 0},                        // a start beyond the end
        {"abc def", 1, 0, 0}, {"", 1, 1, 0},         {"   ", 1, 1, 0},
        {"  a", 1, 1, 3},     {"a  b   c", 1, 3, 8}, {"10\t5 20", 1, 2, 6},  // a tab is part of a word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Shown(c.Text) + " start " + std::to_string(c.Start) + " n " + std::to_string(c.N));
        EXPECT_EQ(WordStart(MakeText(c.Text), c.Start, c.N), c.Expected);
    }
}

// The result runs from the start of word First to the end of the last word asked for and keeps the
// blanks between them: words 2 and 3 of "a b  c d" give "b  c". A Count beyond the last word takes
// what is there, without trailing blanks, and a First or Count of 0 gives an empty text.
TEST(ExtractWordsTest, GivesTheWordsWithoutOuterBlanks)
{
    struct Case {
        const char* Text;
        std::uint8_t First;
        std::uint8_t Count;
        const char* Expected;
    };
    const Case cases[] = {
        {"  10   5 X", 2, 1, "5"},   {"10 5 20 30", 4, 1, "30"},
        {"10 5  ", 2, 1, "5"},       {"10 5", 3, 1, ""},
        {"a b  c d", 2, 2, "b  c"},  {"a b", 1, 0, ""},
        {"a b", 0, 1, ""},           {"", 1, 1, ""},
        {"     ", 1, 1, ""},         {"     ", 2, 1, ""},
        {"     ", 1, 255, ""},       {"a b  c d  ", 2, 255, "b  c d"},
        {"a b", 1, 5, "a b"},        {"a  b  ", 1, 2, "a  b"},
        {"10\t5 20", 1, 1, "10\t5"}, {" ;x y", 1, 1, ";x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Shown(c.Text) + " first " + std::to_string(c.First) + " count " + std::to_string(c.Count));
        EXPECT_EQ(std::string(ExtractWords(MakeText(c.Text), c.First, c.Count).View()), c.Expected);
    }
}

TEST(ExtractWordsTest, FindsAWordStartingInTheLastOfTheTextsBytes)
{
    // On the heap, so that a look past the 255th byte lands outside the object.
    auto text = std::make_unique<ShortText>(MakeText(std::string(253, 'a') + " b"));
    ASSERT_EQ(text->Length, 255);
    // The 253 letters and the blank put the b at 255, the largest value a std::uint8_t holds. A
    // scan that steps a position of that type past it would wrap to 0 and never end.
    EXPECT_EQ(WordStart(*text, 1, 2), 255);
    EXPECT_EQ(WordStart(*text, 255, 1), 255);
    EXPECT_EQ(WordStart(*text, 1, 3), 0);
    EXPECT_EQ(std::string(ExtractWords(*text, 2, 1).View()), "b");
    EXPECT_EQ(std::string(ExtractWords(*text, 1, 1).View()), std::string(253, 'a'));
    EXPECT_EQ(ExtractWords(*text, 1, 255).Length, 255);

    *text = MakeText(std::string(254, ' ') + "x");
    // The same edge for a search that crosses 254 blanks before it meets the first word.
    EXPECT_EQ(WordStart(*text, 1, 1), 255);
    EXPECT_EQ(std::string(ExtractWords(*text, 1, 1).View()), "x");
}

TEST(ExtractWordsTest, LooksAtNoBytePastTheTextsLength)
{
    ShortText text = MakeText("a b c d");
    text.Length = 3;  // "a b", with the old bytes still behind it
    // The c at position 5 is still stored but lies beyond the length of 3, so it must not count as
    // a third word.
    EXPECT_EQ(WordStart(text, 1, 3), 0);
    EXPECT_EQ(WordStart(text, 4, 1), 0);
    EXPECT_EQ(std::string(ExtractWords(text, 2, 1).View()), "b");
    EXPECT_EQ(std::string(ExtractWords(text, 1, 255).View()), "a b");
    EXPECT_EQ(std::string(ExtractWords(text, 3, 1).View()), "");

    ShortText number = MakeText("12345");
    number.Length = 2;
    EXPECT_EQ(TextToInt(number), 12);
}

TEST(IntToTextTest, WritesDecimalDigitsWithAMinusForNegatives)
{
    struct Case {
        std::int32_t Value;
        const char* Expected;
    };
    // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit int.
    // Its negation does not fit either, so its digits cannot come from simply turning the sign
    // around in 32 bits.
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {100, "100"},
        {65535, "65535"},
        {-25536, "-25536"},
        {2147483647, "2147483647"},
        {-2147483647 - 1, "-2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(std::string(IntToText(c.Value).View()), c.Expected);
    }
}

TEST(RealToTextTest, RoundsHalfAwayFromZeroOnTheStoredValue)
{
    struct Case {
        double Value;
        std::uint8_t Decimals;
        const char* Expected;
    };
    // The stored double decides, not the decimal in the source: 0.625 is exactly five eighths and
    // goes up to 0.63, while 2.675 is held slightly lower and gives 2.67. The sign is that of the
    // value before rounding, hence "-0.00" for -0.004. The row for 1e20 has 21 digits, more than a
    // 64-bit integer can carry.
    const Case cases[] = {
        {1, 2, "1.00"},
        {12.5, 2, "12.50"},
        {1.0 / 3.0, 2, "0.33"},
        {2.0 / 3.0, 2, "0.67"},
        {65535, 2, "65535.00"},
        {-25536, 2, "-25536.00"},
        {0, 2, "0.00"},
        // Exactly halfway in binary: away from zero.
        {0.625, 2, "0.63"},
        {-0.625, 2, "-0.63"},
        {0.125, 2, "0.13"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {0.5, 0, "1"},
        // Written halfway but stored just below it.
        {2.675, 2, "2.67"},
        {1.005, 2, "1.00"},
        {9.995, 2, "9.99"},
        {0.285, 2, "0.28"},
        // A zero that keeps its sign.
        {0.004, 2, "0.00"},
        {-0.004, 2, "-0.00"},
        {-0.4, 0, "-0"},
        // The carry runs into a new integer digit.
        {9.999, 2, "10.00"},
        {99.996, 2, "100.00"},
        {-9.999, 2, "-10.00"},
        {0.9999, 2, "1.00"},
        {9.5, 0, "10"},
        // Decimals from none to eleven, and no exponent ever.
        {12.5, 0, "13"},
        {1.0 / 3.0, 11, "0.33333333333"},
        {2.0 / 3.0, 11, "0.66666666667"},
        {1e15, 2, "1000000000000000.00"},
        {1e20, 0, "100000000000000000000"},
        {1e-7, 2, "0.00"},
    };
    for (const Case& c : cases) {
        // Without int{} the std::uint8_t would be printed as a character.
        SCOPED_TRACE(testing::Message() << c.Value << " with " << int{c.Decimals} << " decimals");
        EXPECT_EQ(std::string(RealToText(c.Value, c.Decimals).View()), c.Expected);
    }
}

// The low 16 bits are read as a signed number: 40000 gives 40000 - 65536 = -25536, and 70000 gives
// 4464. Since 0 also stands for text that is not a number, a caller cannot tell "0" from "abc" by
// the result.
TEST(TextToIntTest, ReadsTheLow16BitsOrZeroForNotANumber)
{
    struct Case {
        const char* Text;
        std::int16_t Expected;
    };
    // The size is limited before the sign applies: 2147483647 in decimal and $FFFFFFFF in hex, so
    // "-2147483648" is refused. Leading blanks are skipped, but a tab or a trailing blank makes
    // the text no number.
    const Case cases[] = {
        {"5", 5},
        {"  -12", -12},
        {"+7", 7},
        {"007", 7},
        {"$1F", 31},
        {"$ff", 255},
        {"-$10", -16},
        {"+$10", 16},
        {"40000", -25536},
        {"65535", -1},
        {"65536", 0},
        {"70000", 4464},
        {"$FFFF", -1},
        {"$8000", -32768},
        {"$FFFFFFFF", -1},
        {"$00000000FFFFFFFF", -1},  // leading zeros do not count against 32 bits
        {"-$FFFFFFFF", 1},
        {"2147483647", -1},
        {"-2147483647", 1},
        {"0", 0},
        // Not a number.
        {"2147483648", 0},
        {"-2147483648", 0},
        {"$100000000", 0},
        {"5 ", 0},
        {"\t5", 0},
        {"5\t", 0},
        {"1.5", 0},
        {"   ", 0},
        {"", 0},
        {"-", 0},
        {"+", 0},
        {"$", 0},
        {"-$", 0},
        {"- 5", 0},
        {"$G", 0},
        {"0x10", 0},
        {"1F", 0},
        {"--5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Shown(c.Text));
        EXPECT_EQ(TextToInt(MakeText(c.Text)), c.Expected);
    }
}

// The numbers and names the hosts' drop files and user bases give the log.
TEST(HostTextTest, ReadsDropFileNumbersAndQuotesNamesForTheLog)
{
    struct Number {
        const char* Text;
        bool Read;
        std::uint32_t Value;
    };
    // Blanks and tabs around the digits are allowed, a sign or $ is not. 1000000000 is refused
    // although it would fit 32 bits; 999999999 is still read.
    const Number numbers[] = {
        {"2", true, 2},           {" 42\t", true, 42}, {"999999999", true, 999999999},
        {"1000000000", false, 0}, {"", false, 0},      {"+2", false, 0},
        {"-2", false, 0},         {"2x", false, 0},    {"$2", false, 0},
    };
    for (const Number& n : numbers) {
        SCOPED_TRACE(Shown(n.Text));
        // No row expects 7, so a refusal that writes anything, even 0, is noticed.
        std::uint32_t value = 7;
        EXPECT_EQ(ParseDigits(n.Text, value), n.Read);
        EXPECT_EQ(value, n.Read ? n.Value : 7u) << "a refused number leaves the value alone";
    }
    EXPECT_EQ(DecimalText(0), "0");
    // The largest value of 64 bits.
    EXPECT_EQ(DecimalText(18446744073709551615u), "18446744073709551615");
    EXPECT_EQ(QuotedText("Fix Tester"), "\"Fix Tester\"");
    // A quote inside the name becomes \x22, so it cannot be taken for the closing one, and a
    // backslash is doubled. ESC and 0x9B become hex text, which leaves "[2J" as harmless letters
    // in the log.
    EXPECT_EQ(QuotedText("a\"b\\c\x1b[2J\x9b"), "\"a\\x22b\\\\c\\x1B[2J\\x9B\"");
}

}  // namespace
