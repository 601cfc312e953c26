/*
 * Checks how text reaches the caller's line and the local screen, how a port is opened and how a
 * key wait ends. The fake driver records its calls in Fake.Calls, and tests set up typed bytes,
 * local keys and carrier loss in Fake before acting, then compare the recorded calls, the two
 * outputs and the flags in State.Link. The fixture opens a port first and forgets the calls of
 * that open. The later tests raise Fake.QuietRoom above one, so that bytes travel in blocks, and
 * demand the same outcome as byte by byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/RunState.h"
#include "link/Link.h"
#include "tests/fakes/FakeDriver.h"

namespace {

using Calls = std::vector<std::string>;

// The driver calls of one byte sent to the line and echoed locally.
void AddSent(Calls& calls, char c)
{
    // Going through unsigned char keeps bytes from 0x80 up in the range 128 to 255; a signed char
    // would give a negative number in the call text.
    int b = static_cast<unsigned char>(c);
    calls.push_back("Transmit 0 " + std::to_string(b));
    calls.push_back("LocalWrite " + std::to_string(b));
}

// A port taken at 2400 baud; the calls of the open itself are forgotten.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override { Open(2400, 8); }

    // Tests call this again for another baud or attribute. It resets the fake, so StopCheck,
    // waiting keys and carrier settings have to be set after it.
    void Open(std::uint16_t baud, std::uint8_t attribute)
    {
        ResetFake();
        ASSERT_TRUE(OpenPort(0, baud, attribute));
        // Opening records Init, PurgeInput and PurgeOutput, which would otherwise head each
        // expected list.
        Fake.Calls.clear();
    }
};

TEST(LinkOpen, RefusedPortFailsAndClearsOnlyTheStopFlags)
{
    ResetFake();
    LinkState& link = State.Link;
    // The flags tested below start as true and the numbers are unlike the arguments of the open,
    // so each field shows whether a refused open touched it. Baud and port must stay 1234 and 9,
    // not become 2400 and 2.
    link = LinkState{true, true, true, true, 1234, 9, false};
    Fake.TakesPort = false;

    EXPECT_FALSE(OpenPort(2, 2400, 8));

    EXPECT_EQ(Fake.Calls, (Calls{"Init 2"}));
    EXPECT_FALSE(link.StopCheck);
    EXPECT_FALSE(link.Stopped);
    EXPECT_TRUE(link.CarrierLost);
    EXPECT_TRUE(link.Ansi);
    EXPECT_EQ(link.Baud, 1234);
    EXPECT_EQ(link.Port, 9);
    EXPECT_FALSE(link.RemoteActive);
}

TEST(LinkOpen, TakenPortPurgesBothBuffersAndTakesAnsiFromBitThree)
{
    struct Case {
        std::uint8_t Attribute;
        bool Ansi;
    };
    // Bit three has the value 8. In 0xF7 it is the one bit missing and in 0x09 it is set beside
    // bit 0, so a test of the whole byte against 8 would fail.
    const Case cases[] = {{8, true}, {0, false}, {0xF7, false}, {0xFF, true}, {0x09, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("attribute " + std::to_string(c.Attribute));
        ResetFake();
        // Ansi starts as the opposite of the expected value, so the open has to write it in both
        // directions.
        State.Link = LinkState{true, true, true, !c.Ansi, 0, 0, false};
        Fake.Incoming.push_back({0, 'x'});  // left over from before the run

        ASSERT_TRUE(OpenPort(3, 9600, c.Attribute));

        EXPECT_EQ(Fake.Calls, (Calls{"Init 3", "PurgeInput 3", "PurgeOutput 3"}));
        EXPECT_TRUE(Fake.Incoming.empty());
        const LinkState& link = State.Link;
        EXPECT_EQ(link.Ansi, c.Ansi);
        EXPECT_EQ(link.Port, 3);
        EXPECT_EQ(link.Baud, 9600);
        EXPECT_TRUE(link.RemoteActive);
        EXPECT_FALSE(link.StopCheck);
        EXPECT_FALSE(link.Stopped);
        EXPECT_FALSE(link.CarrierLost);
    }
}

TEST_F(LinkTest, EmptyTextMakesNoDriverCallEvenWithAnsiAndStopKeys)
{
    State.Link.StopCheck = true;
    // A stop key waits on both sides, so sending even one byte would lead to a stop. The empty
    // coloured text must not send its colour prefix either.
    Fake.Incoming.push_back({0, 'S'});
    Fake.LocalKeys.push_back(0);

    SendText(ShortText());
    SendColoured(7, 0, ShortText());

    EXPECT_TRUE(Fake.Calls.empty());
    EXPECT_FALSE(State.Link.Stopped);
}

TEST_F(LinkTest, LocalLogonSendsNothingToTheLineAndNeverTestsTheCarrier)
{
    Open(0, 8);
    // The carrier is set to be gone from the first transmit and from time zero. CarrierLost
    // staying false shows that a send at baud 0 asks for neither.
    Fake.CarrierDropsAtTransmit = 0;
    Fake.CarrierDropsAtMs = 0;

    SendText(MakeText("AB"));
    SendColoured(7, 0, MakeText("C"));

    // After A and B come the ten bytes of the colour prefix, 27 91 49 59 51 55 59 52 48 109, which
    // spell ESC [1;37;40m, and then the C.
    EXPECT_EQ(Fake.Calls, (Calls{"LocalWrite 65", "LocalWrite 66", "LocalWrite 27", "LocalWrite 91", "LocalWrite 49",
                                 "LocalWrite 59", "LocalWrite 51", "LocalWrite 55", "LocalWrite 59", "LocalWrite 52",
                                 "LocalWrite 48", "LocalWrite 109", "LocalWrite 67"}));
    EXPECT_EQ(Fake.Screen, "AB\x1b[1;37;40mC");
    EXPECT_FALSE(State.Link.CarrierLost);
    EXPECT_TRUE(State.Link.RemoteActive);
}

TEST_F(LinkTest, AnyNonZeroBaudSendsEachByteToTheLineBeforeTheScreen)
{
    // Only zero means a local logon, so the lowest and highest other values must both send to the
    // line.
    const std::uint16_t bauds[] = {1, 300, 2400, 65535};
    for (std::uint16_t baud : bauds) {
        SCOPED_TRACE("baud " + std::to_string(baud));
        Open(baud, 0);

        SendText(MakeText("Hi"));

        EXPECT_EQ(Fake.Calls, (Calls{"Transmit 0 72", "LocalWrite 72", "Transmit 0 105", "LocalWrite 105"}));
        EXPECT_EQ(Fake.Line, "Hi");
        EXPECT_EQ(Fake.Screen, "Hi");
    }
}

TEST_F(LinkTest, SendColouredPutsTheColourPrefixFirstOnlyForAnAnsiCaller)
{
    struct Case {
        std::uint8_t Attribute;
        std::uint8_t Foreground;
        std::uint8_t Background;
        std::string Sent;
    };
    // The prefix adds 30 to the foreground and 40 to the background without limiting them: 7 and 0
    // give 37 and 40, while 250 and 255 give 280 and 295. With attribute 0 the caller has no ANSI
    // and gets the bare text.
    const Case cases[] = {
        {8, 7, 0, "\x1b[1;37;40mHello"},
        {8, 1, 4, "\x1b[1;31;44mHello"},
        {8, 250, 255, "\x1b[1;280;295mHello"},
        {0, 7, 0, "Hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sent);
        Open(2400, c.Attribute);

        SendColoured(c.Foreground, c.Background, MakeText("Hello"));

        Calls expected;
        for (char ch : c.Sent)
            AddSent(expected, ch);
        EXPECT_EQ(Fake.Calls, expected);
        EXPECT_EQ(Fake.Line, c.Sent);
        EXPECT_EQ(Fake.Screen, c.Sent);
    }
}

TEST_F(LinkTest, SendColouredNeverLooksForStopKeys)
{
    State.Link.StopCheck = true;
    Fake.Incoming.push_back({0, 'S'});
    Fake.LocalKeys.push_back(0);

    SendColoured(7, 0, MakeText("Hello"));

    EXPECT_EQ(Fake.Line, "\x1b[1;37;40mHello");
    // ControlCalls leaves out the transmits and local writes, so an empty list means that no input
    // was looked at.
    EXPECT_TRUE(ControlCalls().empty());
    EXPECT_FALSE(State.Link.Stopped);
    EXPECT_EQ(Fake.Incoming.size(), 1u);
}

// A text holds at most 255 bytes. The prefix takes 10 of them, so 245 of the 250 remain and the
// end of the text is cut, not the prefix.
TEST_F(LinkTest, ColourPrefixOnA250ByteTextCutsItsLastFiveBytes)
{
    std::string text;
    // The characters run through a cycle of 90, so a cut or shift at the wrong place changes the
    // compared text.
    for (int i = 0; i < 250; ++i)
        text.push_back(static_cast<char>('!' + i % 90));
    ShortText shortText = MakeText(text);
    ASSERT_EQ(shortText.Length, 250);

    SendColoured(7, 0, shortText);

    std::string expected = "\x1b[1;37;40m" + text.substr(0, 245);
    EXPECT_EQ(Fake.Line.size(), 255u);
    EXPECT_EQ(Fake.Line, expected);
    EXPECT_EQ(Fake.Screen, expected);
}

TEST_F(LinkTest, CarrierLossMidTextKeepsTheReportingByteAndEchoesTheRestLocally)
{
    // Transmits count from 0, so the loss is reported with the third byte. C still counts as sent
    // and is echoed, while D and E, 68 and 69, go to the screen alone.
    Fake.CarrierDropsAtTransmit = 2;

    SendText(MakeText("ABCDE"));

    Calls expected;
    AddSent(expected, 'A');
    AddSent(expected, 'B');
    AddSent(expected, 'C');
    expected.push_back("LocalWrite 68");
    expected.push_back("LocalWrite 69");
    EXPECT_EQ(Fake.Calls, expected);
    EXPECT_EQ(Fake.Line, "ABC");
    EXPECT_EQ(Fake.Screen, "ABCDE");
    EXPECT_TRUE(State.Link.CarrierLost);
    EXPECT_FALSE(State.Link.RemoteActive);

    // Later output goes to the local screen alone, and the flags stay.
    Fake.Calls.clear();
    SendText(MakeText("F"));
    SendColoured(7, 0, MakeText("G"));
    for (const std::string& call : Fake.Calls)
        EXPECT_EQ(call.rfind("LocalWrite", 0), 0u) << call;
    EXPECT_EQ(Fake.Line, "ABC");
    EXPECT_EQ(Fake.Screen, "ABCDEF\x1b[1;37;40mG");
    EXPECT_TRUE(State.Link.CarrierLost);
    EXPECT_FALSE(State.Link.RemoteActive);
}

TEST_F(LinkTest, CallerByteOtherThanSIsDroppedAndSStopsAfterTheNextByte)
{
    for (char stopKey : {'S', 's'}) {
        SCOPED_TRACE(std::string("stop key ") + stopKey);
        Open(2400, 8);
        State.Link.StopCheck = true;
        Fake.Incoming.push_back({0, 'x'});
        Fake.Incoming.push_back({0, static_cast<std::uint8_t>(stopKey)});
        Fake.Incoming.push_back({0, 'q'});  // typed ahead of the stop: purged with it

        // One caller byte is read after each byte sent. The x is used up after A, the S is met
        // after B, and C and D are not sent.
        SendText(MakeText("ABCD"));

        Calls expected;
        AddSent(expected, 'A');
        expected.insert(expected.end(), {"Peek 0", "Receive 0"});  // x, and no key test
        AddSent(expected, 'B');
        expected.insert(expected.end(), {"Peek 0", "Receive 0", "PurgeInput 0", "PurgeOutput 0"});
        EXPECT_EQ(Fake.Calls, expected);
        EXPECT_EQ(Fake.Line, "AB");
        EXPECT_EQ(Fake.Screen, "AB");
        EXPECT_TRUE(Fake.Incoming.empty());
        EXPECT_TRUE(State.Link.Stopped);
    }
}

TEST_F(LinkTest, CallerBytesThatAreNotStopKeysLetTheTextGoOn)
{
    State.Link.StopCheck = true;
    const std::uint8_t typed[] = {'x', 'T', '\r', ' ', 0xE5};
    for (std::uint8_t b : typed)
        Fake.Incoming.push_back({0, b});

    SendText(MakeText("ABCDEF"));

    EXPECT_EQ(Fake.Line, "ABCDEF");
    EXPECT_FALSE(State.Link.Stopped);
    // Six bytes are sent against five typed ones, which gives five pairs of Peek and Receive. The
    // sixth Peek finds nothing, and only then is the local keyboard looked at.
    EXPECT_TRUE(Fake.Incoming.empty());
    // One caller byte per byte sent; the local keyboard only once none waits.
    EXPECT_EQ(ControlCalls(), (Calls{"Peek 0", "Receive 0", "Peek 0", "Receive 0", "Peek 0", "Receive 0", "Peek 0",
                                     "Receive 0", "Peek 0", "Receive 0", "Peek 0", "KeyPeek"}));
}

TEST_F(LinkTest, LocalKeyStopsTheTextAndStaysForTheNextOne)
{
    State.Link.StopCheck = true;
    Fake.LocalKeys.push_back(0);

    SendText(MakeText("AB"));

    Calls expected;
    AddSent(expected, 'A');
    // KeyPeek looks at the local key without taking it, which is why the key is still there for
    // the next text.
    expected.insert(expected.end(), {"Peek 0", "KeyPeek", "PurgeInput 0", "PurgeOutput 0"});
    EXPECT_EQ(Fake.Calls, expected);
    EXPECT_TRUE(State.Link.Stopped);

    // A further text is sent again, and the key still waiting stops it too.
    SendText(MakeText("CD"));
    // Stopped does not hold back the next text. The stop test follows the send, so C goes out
    // before the waiting key ends it.
    EXPECT_EQ(Fake.Line, "AC");
    EXPECT_TRUE(State.Link.Stopped);
}

TEST_F(LinkTest, StopKeysWorkInALocalLogonAndAfterCarrierLoss)
{
    struct Case {
        const char* Name;
        std::uint16_t Baud;
        long CarrierDropsAtTransmit;
    };
    // A drop at transmit 0 loses the carrier with the first byte, and -1 leaves it up. Both cases
    // use up the x after A and meet the local key after B, so the stop test must depend neither on
    // the baud nor on RemoteActive.
    const Case cases[] = {{"local logon", 0, -1}, {"carrier lost", 2400, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Open(c.Baud, 0);
        Fake.CarrierDropsAtTransmit = c.CarrierDropsAtTransmit;
        State.Link.StopCheck = true;
        Fake.Incoming.push_back({0, 'x'});
        Fake.LocalKeys.push_back(0);

        SendText(MakeText("ABCD"));

        EXPECT_EQ(Fake.Screen, "AB");
        EXPECT_EQ(ControlCalls(), (Calls{"Peek 0", "Receive 0", "Peek 0", "KeyPeek", "PurgeInput 0", "PurgeOutput 0"}));
        EXPECT_TRUE(State.Link.Stopped);
    }
}

TEST_F(LinkTest, StopCheckClearLeavesTheCallerInputAlone)
{
    // Opening the port left StopCheck false, so the waiting S is neither read nor purged and stays
    // for a later reader.
    Fake.Incoming.push_back({0, 'S'});
    Fake.LocalKeys.push_back(0);

    SendText(MakeText("ABC"));

    EXPECT_EQ(Fake.Line, "ABC");
    EXPECT_TRUE(ControlCalls().empty());
    EXPECT_FALSE(State.Link.Stopped);
    ASSERT_EQ(Fake.Incoming.size(), 1u);
    EXPECT_EQ(Fake.Incoming.front().Byte, 'S');
}

TEST_F(LinkTest, WaitOfZeroSecondsOnlyPurgesTheInput)
{
    // The carrier is already gone, but a wait of zero seconds makes no pass and so does not ask
    // for the line status.
    Fake.CarrierDropsAtMs = 0;
    Fake.Incoming.push_back({0, 'x'});

    WaitForKey(0);

    EXPECT_EQ(Fake.Calls, (Calls{"PurgeInput 0"}));
    EXPECT_TRUE(Fake.Incoming.empty());
    EXPECT_FALSE(State.Link.CarrierLost);
}

// The calls of one pass of a key wait that finds nothing.
void AddIdlePasses(Calls& calls, int passes)
{
    // One pass looks for a caller byte, then a local key, then the carrier, and idles 100 ms last.
    // The order decides which calls the final pass shows when something ends the wait.
    for (int i = 0; i < passes; ++i)
        calls.insert(calls.end(), {"Peek 0", "KeyPeek", "Status 0", "Idle 0 100"});
}

TEST_F(LinkTest, ByteTypedBeforeTheWaitIsPurgedAndDoesNotEndIt)
{
    Fake.Incoming.push_back({0, 'x'});

    WaitForKey(1);

    Calls expected{"PurgeInput 0"};
    // One second is ten passes of 100 ms, which brings the fake clock to 1000.
    AddIdlePasses(expected, 10);
    EXPECT_EQ(Fake.Calls, expected);
    EXPECT_TRUE(Fake.Incoming.empty());
    EXPECT_EQ(Fake.NowMs, 1000u);
}

TEST_F(LinkTest, ByteTypedDuringTheWaitEndsItAndStaysUnread)
{
    // The passes at 0, 100, 200 and 300 ms find nothing. The one at 400 ms sees the byte at its
    // first call, so no KeyPeek follows.
    Fake.Incoming.push_back({350, 'x'});

    WaitForKey(60);

    Calls expected{"PurgeInput 0"};
    AddIdlePasses(expected, 4);
    expected.push_back("Peek 0");
    EXPECT_EQ(Fake.Calls, expected);
    ASSERT_EQ(Fake.Incoming.size(), 1u);
    EXPECT_EQ(Fake.Incoming.front().Byte, 'x');
    EXPECT_FALSE(State.Link.CarrierLost);
}

TEST_F(LinkTest, LocalKeyDuringTheWaitEndsIt)
{
    // The passes at 0, 100 and 200 ms are idle, and the one at 300 ms finds the key before it asks
    // for the status.
    Fake.LocalKeys.push_back(250);

    WaitForKey(60);

    Calls expected{"PurgeInput 0"};
    AddIdlePasses(expected, 3);
    expected.insert(expected.end(), {"Peek 0", "KeyPeek"});
    EXPECT_EQ(Fake.Calls, expected);
    EXPECT_EQ(Fake.LocalKeys.size(), 1u);
    EXPECT_FALSE(State.Link.CarrierLost);
}

TEST_F(LinkTest, WaitWithoutCarrierEndsAtOnceAndLeavesRemoteActive)
{
    // Unlike sending, the wait asks for the carrier at baud 0 too. It sets CarrierLost but leaves
    // RemoteActive to the sending code.
    const std::uint16_t bauds[] = {2400, 0};
    for (std::uint16_t baud : bauds) {
        SCOPED_TRACE("baud " + std::to_string(baud));
        Open(baud, 0);
        Fake.CarrierDropsAtMs = 0;

        WaitForKey(60);

        EXPECT_EQ(Fake.Calls, (Calls{"PurgeInput 0", "Peek 0", "KeyPeek", "Status 0"}));
        EXPECT_TRUE(State.Link.CarrierLost);
        EXPECT_TRUE(State.Link.RemoteActive);
    }

    // The next transmit makes its own carrier test.
    Open(2400, 0);
    Fake.CarrierDropsAtMs = 0;
    WaitForKey(60);
    SendText(MakeText("AB"));
    // RemoteActive was still true, so A is transmitted; that transmit reports the loss, and B goes
    // to the screen alone.
    EXPECT_EQ(Fake.Line, "A");
    EXPECT_EQ(Fake.Screen, "AB");
    EXPECT_FALSE(State.Link.RemoteActive);
}

TEST_F(LinkTest, CarrierDroppingDuringTheWaitEndsItAtTheNextPass)
{
    // The passes at 0 and 100 ms still see a carrier. The one at 200 ms finds it gone and ends
    // without another idle.
    Fake.CarrierDropsAtMs = 200;

    WaitForKey(60);

    Calls expected{"PurgeInput 0"};
    AddIdlePasses(expected, 2);
    expected.insert(expected.end(), {"Peek 0", "KeyPeek", "Status 0"});
    EXPECT_EQ(Fake.Calls, expected);
    EXPECT_TRUE(State.Link.CarrierLost);
}

TEST_F(LinkTest, SixtySecondWaitMakesSixHundredPassesWhenNothingHappens)
{
    WaitForKey(60);

    // 600 passes of 100 ms make the 60000 ms, and with the first purge the list has 1 + 600 * 4 =
    // 2401 calls.
    Calls expected{"PurgeInput 0"};
    AddIdlePasses(expected, 600);
    EXPECT_EQ(Fake.Calls, expected);
    EXPECT_EQ(Fake.NowMs, 60000u);
    EXPECT_FALSE(State.Link.CarrierLost);
}

}  // namespace

// The block path: with a quiet room above one byte, the link hands runs of
// bytes to the driver in one call each.
namespace {

// One situation to be sent through several room sizes. A CarrierDropsAtTransmit of -1 leaves the
// carrier up.
struct BlockScene {
    const char* Claim;
    std::uint16_t Baud;
    bool StopCheck;
    std::vector<FakeArrival> Incoming;
    bool LocalKey;
    long CarrierDropsAtTransmit;
};

// Holds what a send leaves behind and not its driver calls, because those differ with the room
// while these values may not.
struct BlockOutcome {
    std::string Line, Screen;
    bool Stopped, CarrierLost, RemoteActive;
    std::size_t IncomingLeft;
};

BlockOutcome SendInRooms(const BlockScene& scene, std::size_t room, const std::string& text)
{
    ResetFake();
    // EXPECT is used because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(OpenPort(0, scene.Baud, 8));
    Fake.Calls.clear();
    // Room, keys and StopCheck are set after the reset and the open, which would otherwise clear
    // them or purge the typed bytes.
    Fake.QuietRoom = room;
    State.Link.StopCheck = scene.StopCheck;
    Fake.Incoming.assign(scene.Incoming.begin(), scene.Incoming.end());
    if (scene.LocalKey)
        Fake.LocalKeys.push_back(0);
    Fake.CarrierDropsAtTransmit = scene.CarrierDropsAtTransmit;
    SendBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return {Fake.Line,           Fake.Screen, State.Link.Stopped, State.Link.CarrierLost, State.Link.RemoteActive,
            Fake.Incoming.size()};
}

}  // namespace

TEST(LinkBlocks, EveryRoomEndsAsTheSingleBytePathDoes)
{
    const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Blocks must give way where a single byte would have changed the course. With x, then S typed
    // ahead, the line gets AB at any room; with a drop at transmit 5, it gets ABCDEF even when a
    // block could hold more.
    const BlockScene scenes[] = {
        {"no stop keys, a caller typing", 2400, false, {{0, 'S'}}, true, -1},
        {"stop keys on, nothing typed", 2400, true, {}, false, -1},
        {"x then S typed ahead", 2400, true, {{0, 'x'}, {0, 'S'}, {0, 'q'}}, false, -1},
        {"a run of other keys, then s", 2400, true, {{0, '1'}, {0, '2'}, {0, '3'}, {0, '4'}, {0, 's'}}, false, -1},
        {"a local key", 2400, true, {}, true, -1},
        {"the carrier drops inside a block", 2400, false, {}, false, 5},
        {"the carrier drops, then a stop key", 2400, true, {{0, 'x'}, {0, 'x'}, {0, 'x'}, {0, 'S'}}, false, 1},
        {"a local logon with a local key", 0, true, {}, true, -1},
    };
    for (const BlockScene& scene : scenes) {
        // A room of one takes the single byte path and serves as the reference. The text has 36
        // bytes, so the rooms go from many small blocks to 64, which could take it whole.
        const BlockOutcome single = SendInRooms(scene, 1, text);
        for (std::size_t room : {2u, 3u, 7u, 64u}) {
            SCOPED_TRACE(std::string(scene.Claim) + ", room " + std::to_string(room));
            const BlockOutcome block = SendInRooms(scene, room, text);
            EXPECT_EQ(block.Line, single.Line);
            EXPECT_EQ(block.Screen, single.Screen);
            EXPECT_EQ(block.Stopped, single.Stopped);
            EXPECT_EQ(block.CarrierLost, single.CarrierLost);
            EXPECT_EQ(block.RemoteActive, single.RemoteActive);
            EXPECT_EQ(block.IncomingLeft, single.IncomingLeft);
        }
    }
}

// A port taken with stop keys on and a quiet room of four bytes.
static void OpenWithRoomOfFour()
{
    ResetFake();
    ASSERT_TRUE(OpenPort(0, 2400, 8));
    Fake.Calls.clear();
    Fake.QuietRoom = 4;
    State.Link.StopCheck = true;
}

TEST(LinkBlocks, AWaitingByteShrinksTheBlockToOneAndStopTestsFollowEachBlock)
{
    OpenWithRoomOfFour();
    Fake.Incoming.push_back({0, 'x'});
    Fake.Incoming.push_back({0, 'S'});

    const std::string text = "ABCDEFGHIJ";
    SendBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());

    // x waits: one byte, then x is read; S waits: one byte, then the stop.
    EXPECT_EQ(Fake.Calls, (Calls{"Peek 0", "TransmitBlock 0 1", "LocalWriteBlock 1", "Peek 0", "Receive 0", "Peek 0",
                                 "TransmitBlock 0 1", "LocalWriteBlock 1", "Peek 0", "Receive 0", "PurgeInput 0",
                                 "PurgeOutput 0"}));
    EXPECT_EQ(Fake.Line, "AB");
    EXPECT_TRUE(State.Link.Stopped);
}

TEST(LinkBlocks, WithNothingTypedBlocksFillTheRoomAndTheLastIsShort)
{
    OpenWithRoomOfFour();

    const std::string text = "ABCDEFGHIJ";
    SendBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());

    Calls expected;
    // Ten bytes in a room of four go as 4 + 4 + 2. Both inputs are looked at before each block, to
    // choose its size, and again after it, to test for a stop.
    for (int size : {4, 4, 2}) {
        const std::string n = std::to_string(size);
        expected.insert(expected.end(),
                        {"Peek 0", "KeyPeek", "TransmitBlock 0 " + n, "LocalWriteBlock " + n, "Peek 0", "KeyPeek"});
    }
    EXPECT_EQ(Fake.Calls, expected);
    EXPECT_EQ(Fake.Line, text);
    EXPECT_EQ(Fake.Screen, text);
    EXPECT_FALSE(State.Link.Stopped);
}

TEST_F(LinkTest, EveryTextThatIsSentEndsWithOneTextEndAndAStoppedOrEmptyOneWithNone)
{
    SendText(MakeText(""));
    SendColoured(7, 0, MakeText(""));
    EXPECT_EQ(Fake.TextEnds, 0);
    SendText(MakeText("AB"));
    EXPECT_EQ(Fake.TextEnds, 1);
    SendColoured(7, 0, MakeText("C"));
    EXPECT_EQ(Fake.TextEnds, 2);
    // Seven bytes in a room of three need several blocks, so a text end per block would raise the
    // count by more than one.
    Fake.QuietRoom = 3;
    const std::string run = "DEFGHIJ";
    SendBytes(reinterpret_cast<const std::uint8_t*>(run.data()), run.size());
    EXPECT_EQ(Fake.TextEnds, 3) << "one at the end of the run, not one per block";
    State.Link.StopCheck = true;
    // The waiting S stops the text after K, so this send must not add a text end to the three
    // already counted.
    Fake.Incoming.push_back({0, 'S'});
    SendText(MakeText("KLM"));
    EXPECT_TRUE(State.Link.Stopped);
    EXPECT_EQ(Fake.TextEnds, 3) << "a stop purges what the text left";
}
