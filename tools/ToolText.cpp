/*
 * Turns error codes and DOS bytes into text for a terminal, reads files and numbers for the tools,
 * and ends their output. FinishOutput has to come after all other printing, because it closes
 * standard output.
 */
#include "tools/ToolText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"
#include "platform/Log.h"
#include "text/Cp437.h"

// The system's sentence for errno, starting in lower case.
static std::string SystemErrorText(int errnum)
{
    std::string text = std::strerror(errnum);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::string ErrorText(int code)
{
    return std::string(LogErrorText(code).View());
}

int FinishOutput(const char* tool, int code)
{
    // Cleared so that a number left by some earlier call is not reported as the cause: ferror can
    // reveal an old write failure without setting errno.
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int error = errno;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed)
        return code;
    std::fprintf(stderr, "%s: cannot write the output: %s\n", tool,
                 error != 0 ? SystemErrorText(error).c_str() : "write error");
    return 2;
}

std::string Printable(std::string_view text)
{
    std::string out;
    for (char c : text) {
        auto b = static_cast<std::uint8_t>(c);
        // Adding 64 turns byte 26 into "^Z"; for 127 the sum would leave ASCII, so it is shown as
        // "^?".
        if (b < 32 || b == 127) {
            out += '^';
            out += static_cast<char>(b == 127 ? '?' : b + 64);
        } else if (b < 128) {
            out += c;
        } else {
            std::uint8_t utf8[4];
            std::size_t n = Cp437ToUtf8(&b, 1, utf8);
            out.append(reinterpret_cast<const char*>(utf8), n);
        }
    }
    return out;
}

int ReadWholeFile(std::string_view path, std::vector<std::uint8_t>& data, std::size_t limit, std::size_t& total,
                  bool& opened)
{
    data.clear();
    total = 0;
    FileHandle file;
    int code = FileOpenRead(path, file);
    opened = code == 0;
    if (!opened)
        return code;
    std::uint8_t block[4096];
    for (;;) {
        std::size_t got = 0;
        code = FileRead(file, block, sizeof block, got);
        if (code != 0 || got == 0)
            break;
        total += got;
        // Once the limit is reached room is 0, but reading goes on so that total counts the rest
        // of the file too.
        std::size_t room = data.size() < limit ? limit - data.size() : 0;
        data.insert(data.end(), block, block + (got < room ? got : room));
    }
    int closing = FileClose(file);
    return code != 0 ? code : closing;
}

bool ReadDecimal(std::string_view text, std::uint32_t max, std::uint32_t& value)
{
    // Ten digits are enough for any 32-bit value and cannot overflow v; leading zeros count
    // towards them. value is written only on success.
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > max)
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}
