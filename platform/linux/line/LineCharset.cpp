/*
 * Decides from a port's setting whether its output goes out as UTF-8, and helps a purge to cut
 * pending output at a character's end.
 */
#include "platform/linux/line/LineCharset.h"

#include <cstdlib>

#include "platform/linux/screen/ScreenCharset.h"

bool LineCharsetNamed(const char* value, bool& utf8)
{
    utf8 = false;
    if (value == nullptr || value[0] == '\0')
        return true;
    Charset charset = CharsetNamed(value);
    // An unknown name leaves utf8 false as well, so only the result tells it from the plain code
    // page.
    utf8 = charset == Charset::Utf8;
    return charset != Charset::Unknown;
}

bool LineCharsetOf(std::uint8_t port, bool& utf8)
{
    static const char* const Names[4] = {"FOSSIL_COM1_CHARSET", "FOSSIL_COM2_CHARSET", "FOSSIL_COM3_CHARSET",
                                         "FOSSIL_COM4_CHARSET"};
    return LineCharsetNamed(port < 4 ? std::getenv(Names[port]) : nullptr, utf8);
}

std::size_t Utf8Rest(const std::uint8_t* pending, std::size_t size)
{
    // Continuation bytes are 10xxxxxx; a character has at most two of them here.
    std::size_t n = 0;
    // Pending 82 AC 41 gives 2, and 41 alone gives 0.
    while (n < size && n < 2 && (pending[n] & 0xC0) == 0x80)
        ++n;
    return n;
}
