#include "ratio/DisplayPlayer.h"

#include <cmath>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "driver/Ending.h"
#include "driver/RunState.h"
#include "link/Link.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "text/TextUtil.h"

static std::uint8_t Upper(std::uint8_t c)
{
    return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 32) : c;
}

static std::int16_t Signed16(std::int64_t value)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFFu));
}

ShortText UserMacroText(std::uint8_t selector)
{
    const UserRecord& user = State.User;
    switch (Upper(selector)) {
    case 'A':
        return user.Name;
    case 'M':
        return IntToText(user.MsgsPosted);
    case 'P':
        return IntToText(user.Calls);
    default:
        return ShortText();
    }
}

ShortText RatioMacroText(std::uint8_t selector)
{
    const UserRecord& user = State.User;
    const std::int32_t ratio = State.Entry.Ratio;
    switch (Upper(selector)) {
    case 'A': {
        // The counts enter as signed 16-bit values: 40000 calls count as -25536.
        double c = static_cast<std::int16_t>(user.Calls == 0 ? 1 : user.Calls);
        double m = static_cast<std::int16_t>(user.MsgsPosted == 0 ? 1 : user.MsgsPosted);
        return RealToText(c / m, 2);
    }
    case 'B': {
        if (ratio == 0)
            return MakeText("NONE");
        ShortText text = IntToText(ratio);
        AppendText(text, ":1");
        return text;
    }
    case 'C':
        return IntToText(State.Entry.Level);
    case 'D': {
        if (ratio == 0)
            return MakeText("UNLIMITED");
        std::int64_t left = user.MsgsPosted == 0 ? ratio - std::int64_t{user.Calls}
                                                 : std::int64_t{ratio} * user.MsgsPosted - user.Calls;
        return IntToText(Signed16(left));
    }
    case 'E': {
        // No value divides by a ratio of 0; only the exempt file can meet it.
        if (ratio == 0)
            return MakeText("0");
        std::int16_t v = Signed16(std::int64_t{user.Calls} - std::int64_t{ratio} * user.MsgsPosted);
        double r = static_cast<double>(v) / ratio;
        double t = std::trunc(r);
        return IntToText(static_cast<std::int32_t>(r - t > 0 ? t + 1 : t));
    }
    default:
        return ShortText();
    }
}

namespace {

// The display file, read by blocks so that any size plays in constant memory.
struct DisplayReader {
    FileHandle File;
    std::uint8_t Block[65536];
    std::size_t Pos = 0;
    std::size_t Size = 0;
    bool AtEnd = false;
};

// Next byte, or -1 at the end of the file.
int PeekByte(DisplayReader& reader)
{
    if (reader.Pos == reader.Size && !reader.AtEnd) {
        std::size_t got = 0;
        if (int error = FileRead(reader.File, reader.Block, sizeof reader.Block, got))
            RuntimeError(error, Location::DisplayRead);
        reader.Pos = 0;
        reader.Size = got;
        reader.AtEnd = got == 0;
    }
    return reader.Pos < reader.Size ? reader.Block[reader.Pos] : -1;
}

struct CodeTable {
    bool Is[256] = {};
    constexpr CodeTable()
    {
        Is[WaitCode] = Is[PauseCode] = Is[StopOnCode] = Is[UserMacro] = Is[RatioMacro] = Is[DisplayEnd] = true;
    }
};
constexpr CodeTable Codes;

bool IsCode(std::uint8_t b)
{
    return Codes.Is[b];
}

// Every code is below 27, the escape byte, so eight bytes of which none is
// below 27 hold no code. The test is exact for whether such a byte is
// present, not for which one it is.
bool HasByteBelow27(std::uint64_t word)
{
    constexpr std::uint64_t Ones = 0x0101010101010101ull;
    return ((word - Ones * 27) & ~word & (Ones * 0x80)) != 0;
}

#if defined(__SSE2__)
// The codes among sixteen bytes, one bit each. Compared with every code, so
// that the line ends of ANSI text, which are low bytes too, cost no branch.
inline unsigned CodeBits(const std::uint8_t* at)
{
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i hit = _mm_cmpeq_epi8(chunk, _mm_set1_epi8(WaitCode));
    for (std::uint8_t code : {PauseCode, StopOnCode, UserMacro, RatioMacro, DisplayEnd})
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(static_cast<char>(code))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The end of the run of plain bytes that starts at from, at most at limit.
std::size_t PlainRunEnd(const std::uint8_t* bytes, std::size_t from, std::size_t limit)
{
    std::size_t end = from;
#if defined(__SSE2__)
    // Sixty-four bytes at a time, then sixteen.
    while (end + 64 <= limit) {
        std::uint64_t bits = CodeBits(bytes + end) | std::uint64_t{CodeBits(bytes + end + 16)} << 16 |
                             std::uint64_t{CodeBits(bytes + end + 32)} << 32 |
                             std::uint64_t{CodeBits(bytes + end + 48)} << 48;
        if (bits != 0)
            return end + static_cast<unsigned>(__builtin_ctzll(bits));
        end += 64;
    }
    while (end + 16 <= limit) {
        if (unsigned bits = CodeBits(bytes + end))
            return end + static_cast<unsigned>(__builtin_ctz(bits));
        end += 16;
    }
#endif
    while (end < limit) {
        if (end + 8 <= limit) {
            std::uint64_t word;
            std::memcpy(&word, bytes + end, sizeof word);
            if (!HasByteBelow27(word)) {
                end += 8;
                continue;
            }
        }
        if (IsCode(bytes[end]))
            break;
        ++end;
    }
    return end;
}

void PlayItems(DisplayReader& reader)
{
    LinkState& link = State.Link;
    for (;;) {
        int next = PeekByte(reader);
        if (next < 0 || next == DisplayEnd)
            return;
        // A stop key ends the display; the run still writes the record back,
        // so that stopping the output never undoes the action.
        if (link.Stopped)
            return;
        auto b = static_cast<std::uint8_t>(next);
        ++reader.Pos;
        switch (b) {
        case WaitCode:
            WaitForKey(60);
            if (link.CarrierLost) {
                WriteConsoleLine("");
                WriteConsoleLine("\xFE Carrier Lost! Aborting \"Wait for ENTER\" feature");
            }
            continue;
        case PauseCode:
            // Nobody is left to read at that pace once the caller has hung up,
            // and the host may end us soon after a hang-up.
            if (!(link.CarrierLost && link.Baud != 0))
                ClockPause(2000);
            continue;
        case StopOnCode:
            link.StopCheck = true;
            continue;
        case UserMacro:
        case RatioMacro: {
            int selector = PeekByte(reader);
            if (selector < 0) {
                selector = DisplayEnd;
            } else {
                ++reader.Pos;
            }
            auto s = static_cast<std::uint8_t>(selector);
            SendText(b == UserMacro ? UserMacroText(s) : RatioMacroText(s));
            continue;
        }
        default:
            break;
        }
        // A run of plain bytes goes out in one call: the driver sees the
        // same calls as byte by byte, since the link returns at a stop and
        // the loop then ends before the next item.
        std::size_t start = reader.Pos - 1;
        reader.Pos = PlainRunEnd(reader.Block, reader.Pos, reader.Size);
        SendBytes(reader.Block + start, reader.Pos - start);
    }
}

}  // namespace

void PlayDisplayFile(std::string_view path)
{
    DisplayReader reader;
    if (int code = FileOpenRead(path, reader.File)) {
        LogReason(std::string(path) + ": " + std::string(LogErrorText(code).View()));
        std::string first = "Unable to locate ";
        first.append(path);
        EndWithMessage(1, {first, "Program abort!"});
    }
    PlayItems(reader);
    if (int error = FileClose(reader.File))
        RuntimeError(error, Location::DisplayClose);
}
