#include "ratio/DisplayPlayer.h"

#include <cmath>
#include <string>

#include "base/Ending.h"
#include "base/Messages.h"
#include "base/RunState.h"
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

bool IsMacroSelector(std::uint8_t code, std::uint8_t selector)
{
    std::uint8_t s = Upper(selector);
    if (code == UserMacro)
        return s == 'A' || s == 'M' || s == 'P';
    return code == RatioMacro && s >= 'A' && s <= 'E';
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

// The next block, of Size 0 at the end of the file; 0 or the read's error code.
int NextBlock(DisplayReader& reader)
{
    std::size_t got = 0;
    if (int error = FileRead(reader.File, reader.Block, sizeof reader.Block, got))
        return error;
    reader.Pos = 0;
    reader.Size = got;
    return 0;
}

StepOutcome PlayItems(DisplayReader& reader)
{
    LinkState& link = State.Link;
    DisplayScanner scan;
    DisplayItem item;
    for (;;) {
        if (!NextDisplayItem(scan, reader.Block, reader.Size, reader.Pos, item)) {
            if (!reader.AtEnd) {
                if (int error = NextBlock(reader))
                    return StopWithRuntimeError(error, Location::DisplayRead);
                if (reader.Size != 0)
                    continue;
            }
            reader.AtEnd = true;
            if (!FinishDisplayItems(scan, item))
                return {};
        }
        if (item.Kind == DisplayItemKind::End)
            return {};
        // A stop key ends the display; the run still writes the record back,
        // so that stopping the output never undoes the action.
        if (link.Stopped)
            return {};
        switch (item.Kind) {
        case DisplayItemKind::Wait:
            WaitForKey(60);
            if (link.CarrierLost)
                for (std::string_view line : {std::string_view(), MessageCarrierLost})
                    if (StepOutcome shown = ShowConsoleLine(line); Stops(shown))
                        return shown;
            break;
        case DisplayItemKind::Pause:
            // Nobody is left to read at that pace once the caller has hung up,
            // and the host may end us soon after a hang-up.
            if (!(link.CarrierLost && link.Baud != 0))
                ClockPause(2000);
            break;
        case DisplayItemKind::StopOn:
            link.StopCheck = true;
            break;
        case DisplayItemKind::Macro:
            SendText(item.Code == UserMacro ? UserMacroText(item.Selector) : RatioMacroText(item.Selector));
            break;
        case DisplayItemKind::Text:
            // A run of plain bytes goes out in one call: the driver sees the
            // same calls as byte by byte, since the link returns at a stop and
            // the loop then ends before the next item.
            SendBytes(reader.Block + item.Start, item.End - item.Start);
            break;
        case DisplayItemKind::End:
            return {};
        }
    }
}

}  // namespace

StepOutcome PlayDisplayFile(std::string_view path, DecidedNote opened)
{
    DisplayReader reader;
    if (int code = FileOpenRead(path, reader.File)) {
        LogReason(std::string(path) + ": " + std::string(LogErrorText(code).View()));
        std::string first(MessageNoDisplay);
        first.append(path);
        return StopWithMessage(1, {first, MessageDisplayAbort});
    }
    if (opened != nullptr)
        opened();
    // A failed read leaves the file open: the process ends right after it.
    StepOutcome played = PlayItems(reader);
    if (Stops(played))
        return played;
    if (int error = FileClose(reader.File))
        return StopWithRuntimeError(error, Location::DisplayClose);
    return {};
}
