/*
 * Runs received bytes through a state machine whose state lives in the caller's decoder, so a
 * command or a CR NUL pair split between two reads still decodes. Each input byte gives at most
 * one output byte, so n never passes i.
 */
#include "platform/linux/line/Telnet.h"

namespace {
constexpr std::uint8_t Se = 240;
constexpr std::uint8_t Sb = 250;
constexpr std::uint8_t Will = 251;
constexpr std::uint8_t Dont = 254;
}  // namespace

std::size_t TelnetDecode(TelnetDecoder& decoder, const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    using Phase = TelnetDecoder::Phase;
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t b = in[i];
        switch (decoder.At) {
        case Phase::AfterCr:
            decoder.At = Phase::Data;
            if (b == 0)
                continue;
            // Anything but NUL after CR is taken as ordinary data: CR LF gives both bytes, and CR
            // 255 begins a command.
            [[fallthrough]];
        case Phase::Data:
            if (b == TelnetIac) {
                decoder.At = Phase::Command;
            } else {
                out[n++] = b;
                if (b == '\r')
                    decoder.At = Phase::AfterCr;
            }
            continue;
        case Phase::Command:
            if (b == TelnetIac) {
                out[n++] = b;
                decoder.At = Phase::Data;
            } else if (b >= Will && b <= Dont) {
                decoder.At = Phase::Option;
            } else if (b == Sb) {
                decoder.At = Phase::Sub;
            } else {
                decoder.At = Phase::Data;
            }
            continue;
        case Phase::Option:
            decoder.At = Phase::Data;
            continue;
        case Phase::Sub:
            if (b == TelnetIac)
                decoder.At = Phase::SubCommand;
            continue;
        case Phase::SubCommand:
            // A doubled 255 goes back to Sub, so in 255 255 240 the 240 is still content and ends
            // nothing.
            decoder.At = b == Se ? Phase::Data : Phase::Sub;
            continue;
        }
    }
    return n;
}
