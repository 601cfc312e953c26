/*
 * Decides from the environment and a descriptor whether output is shown as UTF-8 or as code page
 * bytes. A known name in KELBRANT_SCREEN settles the matter first; otherwise a descriptor that is
 * no terminal gets the bytes, and a terminal follows its locale. The locale's name is read as
 * text, and the C library is asked only when that name carries no character set. Nothing is
 * cached, so each query reads the environment again.
 */
#include "platform/linux/screen/ScreenCharset.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <langinfo.h>
#include <unistd.h>

namespace {

bool IsSet(const char* value)
{
    return value != nullptr && value[0] != '\0';
}

// A character set's name without case, '-' and '_': "UTF-8", "utf8" and
// "Utf_8" are one name.
bool SameCharset(const char* name, std::size_t length, const char* plain)
{
    std::size_t j = 0;
    for (std::size_t i = 0; i < length; ++i) {
        char c = name[i];
        if (c == '-' || c == '_')
            continue;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        // The end of `plain` is tested first, so "utf88" fails at its second 8 without reading
        // past the terminator.
        if (plain[j] == '\0' || plain[j] != c)
            return false;
        ++j;
    }
    // A name that is only a beginning, such as "utf", fails here.
    return plain[j] == '\0';
}

// The character set that an installed locale of that name has; Unknown when
// none is installed, which leaves the C library in the C locale.
Charset InstalledCharset(const char* locale)
{
    Charset found = Charset::Unknown;
    if (std::setlocale(LC_CTYPE, locale) != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        if (codeset != nullptr)
            found = SameCharset(codeset, std::strlen(codeset), "utf8") ? Charset::Utf8 : Charset::Cp437;
    }
    // The codeset must be compared before this call, which may overwrite its string. LC_CTYPE ends
    // up as "C" whatever it was before.
    std::setlocale(LC_CTYPE, "C");
    return found;
}

}  // namespace

Charset CharsetNamed(const char* name)
{
    if (name == nullptr)
        return Charset::Unknown;
    std::size_t length = std::strlen(name);
    if (SameCharset(name, length, "utf8"))
        return Charset::Utf8;
    if (SameCharset(name, length, "cp437"))
        return Charset::Cp437;
    return Charset::Unknown;
}

Charset ScreenSettingNamed(const char* name, bool& drawsC1)
{
    // Tested before CharsetNamed, which knows no "cp437c1" and would return Unknown.
    drawsC1 = name != nullptr && SameCharset(name, std::strlen(name), "cp437c1");
    return drawsC1 ? Charset::Cp437 : CharsetNamed(name);
}

const char* ScreenLocale(const ScreenEnvironment& env)
{
    for (const char* value : {env.LcAll, env.LcCtype, env.Lang})
        if (IsSet(value))
            return value;
    return "";
}

Charset ScreenCharsetByName(const ScreenEnvironment& env)
{
    bool drawsC1 = false;
    Charset forced = ScreenSettingNamed(env.Screen, drawsC1);
    if (forced != Charset::Unknown)
        return forced;
    const char* locale = ScreenLocale(env);
    if (locale[0] == '\0' || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0)
        return Charset::Utf8;
    // language_TERRITORY.charset@modifier
    const char* dot = std::strchr(locale, '.');
    if (dot == nullptr)
        return Charset::Unknown;
    const char* charset = dot + 1;
    const char* at = std::strchr(charset, '@');
    // An "@modifier" is left out: "de_DE.ISO-8859-15@euro" compares the 11 characters
    // "ISO-8859-15" and, not being UTF-8, gives Cp437.
    std::size_t length = at != nullptr ? static_cast<std::size_t>(at - charset) : std::strlen(charset);
    return SameCharset(charset, length, "utf8") ? Charset::Utf8 : Charset::Cp437;
}

bool ScreenIsConsole(int fd)
{
    bool drawsC1 = false;
    return ScreenSettingNamed(std::getenv("KELBRANT_SCREEN"), drawsC1) != Charset::Unknown || isatty(fd);
}

bool ScreenShowsUtf8(int fd)
{
    ScreenEnvironment env;
    env.Screen = std::getenv("KELBRANT_SCREEN");
    env.LcAll = std::getenv("LC_ALL");
    env.LcCtype = std::getenv("LC_CTYPE");
    env.Lang = std::getenv("LANG");
    bool drawsC1 = false;
    Charset forced = ScreenSettingNamed(env.Screen, drawsC1);
    if (forced != Charset::Unknown)
        return forced == Charset::Utf8;
    // Comes after the forced setting, so that "utf8" also holds for a pipe.
    if (!isatty(fd))
        return false;
    Charset charset = ScreenCharsetByName(env);
    if (charset == Charset::Unknown)
        charset = InstalledCharset(ScreenLocale(env));
    // A locale that is not installed leaves the C library in the C locale.
    return charset != Charset::Cp437;
}

bool ScreenDrawsC1()
{
    bool drawsC1 = false;
    ScreenSettingNamed(std::getenv("KELBRANT_SCREEN"), drawsC1);
    return drawsC1;
}
