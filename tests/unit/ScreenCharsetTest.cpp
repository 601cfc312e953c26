/*
 * Checks how the screen's character set is chosen, through three calls: ScreenCharsetByName weighs
 * four environment values against each other, CharsetNamed reads a single name, and
 * ScreenSettingNamed reads a name and also reports through its second argument whether bytes 128
 * to 159 are drawn. Each test walks a table of rows and passes both the result and the expected
 * value through Show, so that a mismatch prints two words. The rows fill the ScreenEnvironment
 * themselves.
 */
#include <gtest/gtest.h>

#include "platform/linux/screen/ScreenCharset.h"

namespace {

// A value that is neither Utf8 nor Cp437 reads "unknown", so it compares equal to
// Charset::Unknown.
const char* Show(Charset c)
{
    return c == Charset::Utf8 ? "utf8" : c == Charset::Cp437 ? "cp437" : "unknown";
}

struct LocaleCase {
    ScreenEnvironment Env;
    Charset Expected;
};

}  // namespace

// The part after the dot decides: "de_DE.utf8@euro" is Utf8 in spite of its modifier,
// "de_DE.ISO-8859-15@euro" is Cp437, and "de_DE@euro", which names no charset, is Unknown.
TEST(ScreenCharset, UnsetAndTheCLocaleShowUtf8AndOnlyAnotherNamedCharsetDoesNot)
{
    // Designated initializers must keep the order of declaration, so a row names Screen, LcAll,
    // LcCtype and Lang in that order and leaves out those that are unset.
    const LocaleCase cases[] = {
        {{}, Charset::Utf8},
        {{.Lang = ""}, Charset::Utf8},
        {{.Lang = "C"}, Charset::Utf8},
        {{.Lang = "POSIX"}, Charset::Utf8},
        {{.Lang = "C.UTF-8"}, Charset::Utf8},
        {{.Lang = "C.utf8"}, Charset::Utf8},
        {{.Lang = "en_US.UTF-8"}, Charset::Utf8},
        {{.Lang = "de_DE.utf8@euro"}, Charset::Utf8},
        {{.Lang = "en_US.ISO-8859-1"}, Charset::Cp437},
        {{.Lang = "de_DE.ISO-8859-15@euro"}, Charset::Cp437},
        {{.Lang = "ru_RU.KOI8-R"}, Charset::Cp437},
        {{.Lang = "en_US"}, Charset::Unknown},
        {{.Lang = "de_DE@euro"}, Charset::Unknown},
        // LC_ALL before LC_CTYPE before LANG; an empty one does not count.
        {{.LcCtype = "en_US.ISO-8859-1", .Lang = "C.UTF-8"}, Charset::Cp437},
        {{.LcAll = "en_US.ISO-8859-1", .LcCtype = "C.UTF-8", .Lang = "C.UTF-8"}, Charset::Cp437},
        {{.LcAll = "C.UTF-8", .LcCtype = "en_US.ISO-8859-1"}, Charset::Utf8},
        {{.LcAll = "C", .Lang = "en_US.ISO-8859-1"}, Charset::Utf8},
        {{.LcAll = "", .LcCtype = "en_US.ISO-8859-1", .Lang = "C.UTF-8"}, Charset::Cp437},
        {{.LcAll = "", .LcCtype = "", .Lang = "en_US.ISO-8859-1"}, Charset::Cp437},
        // The setting forces either form; a value it does not know leaves
        // the locale's choice.
        {{.Screen = "cp437", .Lang = "C.UTF-8"}, Charset::Cp437},
        {{.Screen = "utf8", .Lang = "en_US.ISO-8859-1"}, Charset::Utf8},
        {{.Screen = "UTF-8", .LcAll = "en_US.ISO-8859-1"}, Charset::Utf8},
        {{.Screen = "CP437"}, Charset::Cp437},
        {{.Screen = "cp437-c1", .Lang = "C.UTF-8"}, Charset::Cp437},
        {{.Screen = "latin1", .Lang = "en_US.ISO-8859-1"}, Charset::Cp437},
        {{.Screen = "", .Lang = "C"}, Charset::Utf8},
    };
    for (const LocaleCase& c : cases) {
        const ScreenEnvironment& e = c.Env;
        // Adding a null pointer to a std::string is undefined, so each value is tested first; that
        // also tells unset from empty in the trace.
        SCOPED_TRACE(std::string("KELBRANT_SCREEN=") + (e.Screen ? e.Screen : "(unset)") +
                     " LC_ALL=" + (e.LcAll ? e.LcAll : "(unset)") + " LC_CTYPE=" + (e.LcCtype ? e.LcCtype : "(unset)") +
                     " LANG=" + (e.Lang ? e.Lang : "(unset)"));
        EXPECT_STREQ(Show(ScreenCharsetByName(e)), Show(c.Expected));
    }
}

// Case, hyphens and underscores do not count, so "UTF-8" and "utf_8" both name utf8. What remains
// must match as a whole: "utf", "utf88" and "437" are refused, and null is answered like the empty
// name.
TEST(ScreenCharset, ANameIsOneOfTheTwoFormsOrNone)
{
    const struct {
        const char* Name;
        Charset Expected;
    } cases[] = {
        {"utf8", Charset::Utf8},     {"UTF-8", Charset::Utf8},   {"utf_8", Charset::Utf8},    {"cp437", Charset::Cp437},
        {"CP437", Charset::Cp437},   {"cp-437", Charset::Cp437}, {"", Charset::Unknown},      {"utf", Charset::Unknown},
        {"utf88", Charset::Unknown}, {"437", Charset::Unknown},  {nullptr, Charset::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name != nullptr ? c.Name : "(null)");
        EXPECT_STREQ(Show(CharsetNamed(c.Name)), Show(c.Expected));
    }
}

// The screen's setting also names a code-page console that draws bytes 128
// to 159; the caller's line knows no such form.
TEST(ScreenCharset, TheScreensSettingNamesAConsoleThatDrawsTheC1Bytes)
{
    const struct {
        const char* Name;
        Charset Expected;
        bool DrawsC1;
    } cases[] = {
        {"cp437-c1", Charset::Cp437, true}, {"CP437_C1", Charset::Cp437, true}, {"cp437", Charset::Cp437, false},
        {"utf8", Charset::Utf8, false},     {"c1", Charset::Unknown, false},    {nullptr, Charset::Unknown, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name != nullptr ? c.Name : "(null)");
        // Starts as the opposite of the expected flag, so a call that leaves it unwritten fails,
        // also for null and for a name it does not know.
        bool drawsC1 = !c.DrawsC1;
        EXPECT_STREQ(Show(ScreenSettingNamed(c.Name, drawsC1)), Show(c.Expected));
        EXPECT_EQ(drawsC1, c.DrawsC1);
    }
    EXPECT_STREQ(Show(CharsetNamed("cp437-c1")), Show(Charset::Unknown));
}
