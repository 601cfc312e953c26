// The local console on Linux: standard output, or standard error when the
// caller's line is standard output, or nowhere when standard error is the
// caller's line as well, since no operator message may reach the caller.

#include "platform/Console.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform/linux/Internal.h"
#include "platform/linux/files/LineSetting.h"
#include "text/Cp437.h"

int FileErrorCode(int error);

namespace {
int ConsoleFd = 1;
bool ConsoleUtf8 = false;
bool ConsoleChecked = false;

int WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    return FossilConsoleWrite(fd, data, size);
}
}  // namespace

void ConsoleSelectPort(std::uint8_t port)
{
    const LineSetting line = LineSettingOf(port);
    if (LineUsesDescriptor(line, 1))
        ConsoleFd = LineUsesDescriptor(line, 2) ? -1 : 2;
    ConsoleChecked = false;
}

int ConsoleWriteLine(std::string_view line)
{
    if (ConsoleFd < 0)
        return 0;
    if (!ConsoleChecked) {
        ConsoleChecked = true;
        ConsoleUtf8 = IsUtf8Terminal(ConsoleFd);
    }
    // What the screen holds goes first, so that the operator reads in order.
    FossilFlushScreen();
    std::uint8_t out[1024];
    std::size_t size = 0;
    auto flush = [&]() {
        int error = WriteAll(ConsoleFd, out, size);
        size = 0;
        return error;
    };
    for (char c : line) {
        if (size + 4 > sizeof out)
            if (int error = flush())
                return FileErrorCode(error);
        auto b = static_cast<std::uint8_t>(c);
        if (ConsoleUtf8)
            size += Cp437ToUtf8(&b, 1, out + size);
        else
            out[size++] = b;
    }
    if (size + 2 > sizeof out)
        if (int error = flush())
            return FileErrorCode(error);
    if (ConsoleFd == 1 && FossilScreenIsRaw())
        out[size++] = '\r';
    out[size++] = '\n';
    if (int error = flush())
        return FileErrorCode(error);
    return 0;
}

void ConsoleWriteDirect(std::string_view text)
{
    if (ConsoleFd < 0)
        return;
    FossilFlushScreen();
    bool returns = ConsoleFd == 1 && FossilScreenIsRaw();
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' || !returns)
            continue;
        WriteAll(ConsoleFd, reinterpret_cast<const std::uint8_t*>(text.data() + start), i - start);
        WriteAll(ConsoleFd, reinterpret_cast<const std::uint8_t*>("\r"), 1);
        start = i;
    }
    WriteAll(ConsoleFd, reinterpret_cast<const std::uint8_t*>(text.data() + start), text.size() - start);
}

void ConsoleFlushKeyboard()
{
    FossilKeyboardFlush();
}
