#include "link/Link.h"

#include "base/RunState.h"
#include "platform/Fossil.h"
#include "text/TextUtil.h"

// The flags below only ever go one way during a run: StopCheck, Stopped and
// CarrierLost from false to true, RemoteActive from true to false.

bool OpenPort(std::uint8_t port, std::uint16_t baud, std::uint8_t attribute)
{
    LinkState& link = State.Link;
    link.StopCheck = false;
    link.Stopped = false;
    if (FossilInit(port) != FossilSignature)
        return false;
    // Whatever the driver held from before the run is dropped.
    FossilPurgeInput(port);
    FossilPurgeOutput(port);
    link.Port = port;
    link.Ansi = (attribute & 8) != 0;
    link.Baud = baud;
    link.RemoteActive = true;
    link.CarrierLost = false;
    return true;
}

static void OutputByte(LinkState& link, std::uint8_t b)
{
    if (link.Baud != 0 && link.RemoteActive) {
        // The byte is with the driver even when the answer says the carrier
        // has gone; the ones after it go to the local screen alone.
        if ((FossilTransmit(link.Port, b) & FossilCarrierBit) == 0) {
            link.RemoteActive = false;
            link.CarrierLost = true;
        }
    }
    FossilLocalWrite(b);
}

void SendColoured(std::uint8_t foreground, std::uint8_t background, const ShortText& text)
{
    if (text.Length == 0)
        return;
    LinkState& link = State.Link;
    ShortText out;
    if (link.Ansi) {
        AppendText(out, "\x1b[1;");
        AppendText(out, IntToText(foreground + 30).View());
        AppendChar(out, ';');
        AppendText(out, IntToText(background + 40).View());
        AppendChar(out, 'm');
    }
    AppendText(out, text.View());
    for (std::uint8_t i = 0; i < out.Length; ++i)
        OutputByte(link, static_cast<std::uint8_t>(out.Chars[i]));
    FossilTextEnd(link.Port);
}

// The byte output step for bytes that the driver takes as one block.
static void OutputBlock(LinkState& link, const std::uint8_t* data, std::size_t size)
{
    if (link.Baud != 0 && link.RemoteActive) {
        if ((FossilTransmitBlock(link.Port, data, size) & FossilCarrierBit) == 0) {
            link.RemoteActive = false;
            link.CarrierLost = true;
        }
    }
    FossilLocalWriteBlock(data, size);
}

static void StopOutput(LinkState& link)
{
    FossilPurgeInput(link.Port);
    FossilPurgeOutput(link.Port);
    link.Stopped = true;
}

void SendText(const ShortText& text)
{
    SendBytes(reinterpret_cast<const std::uint8_t*>(text.Chars), text.Length);
}

void SendBytes(const std::uint8_t* bytes, std::size_t size)
{
    LinkState& link = State.Link;
    if (size == 0)
        return;
    for (std::size_t i = 0; i < size;) {
        // The driver's input and the keyboard change only when the driver
        // looks at the line. While nothing waits, the stop tests up to its
        // next look would all find nothing: the bytes up to there go at once.
        std::size_t n = FossilQuietRoom(link.Port);
        if (n > size - i)
            n = size - i;
        if (n > 1 && link.StopCheck && (FossilPeek(link.Port) != FossilNothing || FossilKeyPeek() != FossilNothing))
            n = 1;
        OutputBlock(link, bytes + i, n);
        i += n;
        if (!link.StopCheck)
            continue;
        // At most one byte of the caller's input is looked at per byte sent.
        if (FossilPeek(link.Port) != FossilNothing) {
            std::uint8_t key = FossilReceive(link.Port);
            if (key == 'S' || key == 's') {
                StopOutput(link);
                return;
            }
        } else if (FossilKeyPeek() != FossilNothing) {
            StopOutput(link);
            return;
        }
    }
    FossilTextEnd(link.Port);
}

void WaitForKey(std::uint16_t seconds)
{
    LinkState& link = State.Link;
    FossilPurgeInput(link.Port);
    std::uint32_t passes = 10u * seconds;
    for (std::uint32_t pass = 0; pass < passes; ++pass) {
        if (FossilPeek(link.Port) != FossilNothing)
            return;
        if (FossilKeyPeek() != FossilNothing)
            return;
        if ((FossilStatus(link.Port) & FossilCarrierBit) == 0) {
            link.CarrierLost = true;
            return;
        }
        FossilIdle(link.Port, 100);
    }
}
