/*
 * Passes byte strings through TelnetDecode and compares the keys that remain once commands are
 * taken out. The decoder remembers an unfinished command or a CR between calls, so the two parts
 * of a cut stream share one decoder and each new input gets its own.
 */
#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

#include "platform/linux/line/Telnet.h"

namespace {

std::string Decode(TelnetDecoder& decoder, const std::string& bytes)
{
    // Decoding only takes bytes away, so room for the input is enough.
    std::string out(bytes.size(), '\0');
    std::size_t n = TelnetDecode(decoder, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                 reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

struct DecodeCase {
    const char* What;
    std::string In;
    std::string Keys;
};

}  // namespace

TEST(TelnetDecode, LeavesOnlyTheCallersKeys)
{
    // A negotiation is three bytes, such as FF FB 01. A subnegotiation runs from FF FA to FF F0,
    // and a doubled FF inside it does not end it.
    const DecodeCase cases[] = {
        {"plain keys", "abc", "abc"},
        {"negotiation",
         "a\xff\xfb\x01"
         "b\xff\xfd\x03"
         "c\xff\xfc\x1f\xff\xfe\x18",
         "abc"},
        {"subnegotiation", "x\xff\xfa\x18\x00VT100\xff\xf0y"s, "xy"},
        {"escaped 255 inside a subnegotiation", "\xff\xfa\x1f\xff\xff\x00\xff\xf0z"s, "z"},
        {"doubled 255 is one key", "\xff\xffS", "\xffS"},
        {"other commands",
         "a\xff\xf1"
         "b\xff\xf9"
         "c",
         "abc"},
        {"CR NUL is CR", std::string("a\r\0b", 4), "a\rb"},
        {"CR LF stays", "a\r\nb", "a\r\nb"},
        {"CR then a command", "\r\xff\xfb\x01S", "\rS"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.What);
        TelnetDecoder decoder;
        EXPECT_EQ(Decode(decoder, c.In), c.Keys);
    }
}

TEST(TelnetDecode, CommandsSplitAcrossReadsAreStillDropped)
{
    // The NUL is added separately because it would end the literal.
    const std::string stream =
        "a\xff\xfb\x01"
        "b\xff\xfa\x18\x01\xff\xf0"
        "c\r" +
        std::string(1, '\0') + "d\xff\xff";
    // A cut at 13 parts the CR from its NUL, which the second call must still drop; one at 16
    // splits the doubled 255, which must still give one key.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        TelnetDecoder decoder;
        std::string keys = Decode(decoder, stream.substr(0, cut));
        keys += Decode(decoder, stream.substr(cut));
        EXPECT_EQ(keys, "abc\rd\xff");
    }
}
