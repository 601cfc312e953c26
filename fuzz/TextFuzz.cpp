// The text utilities against the reference forms: numbers read from text,
// word positions and extracts, and numbers written as text.

#include <cmath>
#include <cstring>
#include <string>

#include "fuzz/FuzzInput.h"
#include "tests/fakes/Reference.h"
#include "text/ShortText.h"
#include "text/TextUtil.h"

// The first five bytes of an input are arguments, and the rest serves twice: as text to parse, and
// in its first eight bytes as the raw bits of numbers to print. CheckNumberText, CheckWords and
// CheckReal each give a library function and its reference form the same values and end the
// process at the first difference. Numbers are read from the whole rest and from each line of it,
// while the word checks see its first 255 bytes.
static void CheckNumberText(std::string_view text)
{
    ShortText shortText = MakeText(text);
    std::int16_t found = TextToInt(shortText);
    // The reference gets the shortened text, so that both sides read the same bytes when the input
    // is longer than a ShortText holds.
    std::int16_t expected = ref::TextToInt(shortText.View());
    if (found != expected)
        FuzzFail("TextToInt", std::to_string(expected), std::to_string(found));
}

static void CheckWords(const ShortText& text, std::uint8_t start, std::uint8_t n, std::uint8_t first,
                       std::uint8_t count)
{
    // A start of 0 is left out of this comparison alone; the extracts below are compared for any
    // first and count, 0 included.
    if (start != 0) {
        unsigned found = WordStart(text, start, n);
        unsigned expected = ref::WordStart(text.View(), start, n);
        if (found != expected)
            FuzzFail("WordStart", std::to_string(expected), std::to_string(found));
    }
    FuzzSame(ref::ExtractWords(text.View(), first, count), ExtractWords(text, first, count).View(), "ExtractWords");
    // The configuration reader's use: each of the first words alone.
    for (std::uint8_t word = 1; word <= 5; ++word)
        FuzzSame(ref::ExtractWords(text.View(), word, 1), ExtractWords(text, word, 1).View(),
                 "ExtractWords of one word");
}

static void CheckReal(double value, std::uint8_t decimals)
{
    std::string found(RealToText(value, decimals).View());
    if (!std::isfinite(value)) {
        // NaN is tested first, since value < 0 is false for it and it would be expected as INF.
        // Non-finite values do not reach the reference form.
        FuzzSame(std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF"), found, "RealToText of a non-finite value");
        return;
    }
    FuzzSame(ref::RealToText(value, decimals), found, "RealToText");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input{data, size};
    std::uint8_t start = input.Byte();
    std::uint8_t n = input.Byte();
    std::uint8_t first = input.Byte();
    std::uint8_t count = input.Byte();
    std::uint8_t decimals = static_cast<std::uint8_t>(input.Byte() % 12);
    std::string rest = input.Rest();

    // Numbers in text: the whole rest, and also every line of it, so that one
    // input tries several candidates.
    CheckNumberText(rest);
    for (std::size_t from = 0; from < rest.size();) {
        std::size_t end = rest.find('\n', from);
        if (end == std::string::npos)
            end = rest.size();
        CheckNumberText(std::string_view(rest).substr(from, end - from));
        // The step goes past the newline: "1\n\n2" gives "1", an empty line and "2", while a
        // newline at the very end adds no empty line.
        from = end + 1;
    }

    ShortText text = MakeText(rest);
    if (text.View() != std::string_view(rest).substr(0, 255))
        FuzzFail("MakeText keeps the first 255 bytes", std::string_view(rest).substr(0, 255), text.View());
    CheckWords(text, start, n, first, count);

    // Numbers as text, from the first bytes of the rest.
    std::uint8_t raw[8] = {};
    // A rest shorter than eight bytes leaves zeros at the end of raw, so both numbers below are
    // defined for every input.
    std::memcpy(raw, rest.data(), rest.size() < sizeof raw ? rest.size() : sizeof raw);
    double value = 0;
    std::memcpy(&value, raw, sizeof value);
    CheckReal(value, decimals);
    std::int32_t whole = 0;
    std::memcpy(&whole, raw, sizeof whole);
    FuzzSame(std::to_string(whole), IntToText(whole).View(), "IntToText");
    // The low half is divided by the high half, both signed, with 1 in place of a divisor of 0, so
    // the quotient is finite. A whole of 0x00020007 gives 7 / 2, which is 3.5, written with two
    // decimals.
    CheckReal(static_cast<double>(static_cast<std::int16_t>(whole & 0xFFFF)) /
                  static_cast<double>(static_cast<std::int16_t>((whole >> 16) == 0 ? 1 : (whole >> 16))),
              2);
    return 0;
}
