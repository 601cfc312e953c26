#pragma once
// How the local screen shows the code page: as UTF-8, or as the bytes
// themselves for a terminal that has the code page of its own.
//
// Operators' terminals are UTF-8 nearly everywhere, also where nobody set a
// locale (a service, a cron job, a container, ssh without LANG): the screen
// shows UTF-8 unless the locale names another character set. KELBRANT_SCREEN
// forces either form, "utf8" or "cp437"; "cp437-c1" is "cp437" for a console
// that draws bytes 128 to 159 as the code page's glyphs rather than taking
// them as controls.

#include <cstdint>

enum class Charset : std::uint8_t { Unknown, Utf8, Cp437 };

// "utf8" (or "utf-8", any case) or "cp437"; anything else is Unknown.
Charset CharsetNamed(const char* name);
// KELBRANT_SCREEN's value: a character set's name, or "cp437-c1", which is
// Cp437 with drawsC1 set.
Charset ScreenSettingNamed(const char* name, bool& drawsC1);

// The variables that decide it; a null pointer is an unset variable.
struct ScreenEnvironment {
    const char* Screen = nullptr;  // KELBRANT_SCREEN
    const char* LcAll = nullptr;
    const char* LcCtype = nullptr;
    const char* Lang = nullptr;
};

// The locale of the character type, as the C library picks it: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty; "" when none is.
const char* ScreenLocale(const ScreenEnvironment& env);

// What the variables alone tell: Unknown for a locale whose name does not say
// its character set ("en_US"), which only the installed locale can tell.
Charset ScreenCharsetByName(const ScreenEnvironment& env);

// True when fd shows the display as a console would: a terminal, or whatever
// KELBRANT_SCREEN says is one. A file or a pipe is a record of the bytes.
bool ScreenIsConsole(int fd);
// The decision for the screen or console on fd, from the environment. A
// terminal follows the locale; a file or a pipe gets the bytes themselves
// unless KELBRANT_SCREEN says otherwise.
bool ScreenShowsUtf8(int fd);
// True when the setting says that the screen draws bytes 128 to 159.
bool ScreenDrawsC1();
