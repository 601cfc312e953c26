// The display player through the fake driver, with the file, the caller's
// record, the level entry, the link's state and the caller's keys all taken
// from the input. What reaches the line and the screen is checked against a
// reference player; nothing after the first Ctrl-Z item may count, the way
// the file is read may not matter, and the link's flags only go one way.

#include <string>
#include <vector>

#include "base/RunState.h"
#include "run/End.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzSeam.h"
#include "tests/fakes/Reference.h"
#include "ratio/DisplayPlayer.h"
#include "tests/fakes/FakeDriver.h"

namespace {

// All the conditions of a play except the file. It is handed over as const and used for both
// plays, so any difference between them comes from the file's tail or the read sizes.
// DropsAtTransmit of -1 means that no count of transmits ends the carrier; DropsAtMs of 0 means
// that it is missing from the start.
struct Setup {
    UserRecord User;
    LevelEntry Entry;
    LinkState Link;
    long DropsAtTransmit = -1;
    std::uint64_t DropsAtMs = 0;
    std::deque<FakeArrival> Incoming;
    std::deque<std::uint64_t> LocalKeys;
};

// Copies of what one play left behind, kept because the next play resets the fake and overwrites
// State.
struct Outcome {
    std::string Line;
    std::string Screen;
    std::vector<std::string> Calls;
    std::vector<std::string> Console;
    LinkState Link;
};

const std::string CarrierLostLine = "\xFE Carrier Lost! Aborting \"Wait for ENTER\" feature";

Outcome Play(const Setup& setup, const std::string& file, std::size_t readCap)
{
    const std::string path = ScratchFolder() + "/RatioBad.ans";
    WriteWholeFile(path, file);
    // The reset comes before the assignments, so that nothing recorded or set by the previous play
    // is left and the setup is not wiped.
    ResetFake();
    State.User = setup.User;
    State.Entry = setup.Entry;
    State.Link = setup.Link;
    Fake.CarrierDropsAtTransmit = setup.DropsAtTransmit;
    Fake.CarrierDropsAtMs = setup.DropsAtMs;
    Fake.Incoming = setup.Incoming;
    Fake.LocalKeys = setup.LocalKeys;
    FuzzReadCap = readCap;
    EndIfStopped(PlayDisplayFile(MakeText(path)));
    // The cap holds for this play alone.
    FuzzReadCap = 0;
    return {Fake.Line, Fake.Screen, Fake.Calls, Fake.Console, State.Link};
}

// Takes the values from the setup and not from State, so the expected text does not depend on
// anything the player does to State.
std::string MacroText(const Setup& setup, std::uint8_t code, char selector)
{
    return ref::MacroText(
        code, selector,
        {setup.User.Name.View(), setup.User.Calls, setup.User.MsgsPosted, setup.Entry.Ratio, setup.Entry.Level});
}

// Where the first Ctrl-Z item stands (the size when there is none): a
// Ctrl-Z in the place of a macro's selector is no item.
std::size_t FirstEnd(const std::string& file)
{
    std::size_t pos = 0;
    while (pos < file.size()) {
        auto b = static_cast<std::uint8_t>(file[pos]);
        if (b == DisplayEnd)
            return pos;
        // A macro takes two bytes, its code and its selector. For macro code, Ctrl-Z, 'A', Ctrl-Z
        // the position goes 0, 2, 3 and the result is 3. A macro code as the last byte steps past
        // the size, which ends the loop.
        pos += b == UserMacro || b == RatioMacro ? 2 : 1;
    }
    return file.size();
}

// Builds the text that an undisturbed play would show. It expects a file already cut by FirstEnd,
// since it would copy a Ctrl-Z item as text.
std::string ReferenceText(const Setup& setup, const std::string& file)
{
    std::string text;
    for (std::size_t pos = 0; pos < file.size(); ++pos) {
        auto b = static_cast<std::uint8_t>(file[pos]);
        // These codes put nothing on the screen; their effect shows in the driver calls and the
        // link's flags.
        if (b == WaitCode || b == PauseCode || b == StopOnCode)
            continue;
        if (b == UserMacro || b == RatioMacro) {
            // The increment takes the selector, so the loop goes on after it. A macro code at the
            // very end of the file has no selector, and DisplayEnd stands in for it.
            char selector = pos + 1 < file.size() ? file[++pos] : static_cast<char>(DisplayEnd);
            std::string macro = MacroText(setup, b, selector);
            FuzzCheck(macro.size() <= 255, "a macro text fits one SendText");
            text += macro;
            continue;
        }
        text += static_cast<char>(b);
    }
    return text;
}

// Reads the number after the last space, so a call that ends in " 500" gives 500. A call without a
// number there would make stoull throw.
std::uint64_t CallArgument(const std::string& call)
{
    return std::stoull(call.substr(call.rfind(' ') + 1));
}

// Replays the recorded calls in order on a small model of the link: a clock, a count of transmits
// and the three flags. Each call is checked against the model as it stood before that call, and
// the final flags must agree with the player's.
void CheckCalls(const Setup& setup, const Outcome& outcome)
{
    std::uint64_t now = 0;
    long transmits = 0;
    bool remote = setup.Link.RemoteActive && setup.Link.Baud != 0;
    bool stopped = setup.Link.Stopped;
    bool lost = setup.Link.CarrierLost;
    for (const std::string& call : outcome.Calls) {
        // The calls are told apart by their first letters, which is quicker
        // than comparing names and enough for the fake's names.
        char first = call[0];
        char second = call.size() > 1 ? call[1] : ' ';
        bool pause = first == 'P' && second == 'a';
        // A caller without a baud rate is local, so pauses stay allowed there even with
        // CarrierLost set.
        if (pause)
            FuzzCheck(!(lost && setup.Link.Baud != 0), "no pause once the carrier is known lost");
        // Only these calls move the model's clock, each by its argument, and the clock decides
        // when DropsAtMs is reached.
        if (pause || (first == 'I' && second == 'd'))
            now += CallArgument(call);
        if (first == 'P' && call.size() > 5 && call[5] == 'O')
            stopped = true;
        // Here the comparison is <=, while the transmit below uses <, because the drop happens in
        // the transmit itself. With DropsAtTransmit 2, the transmits counted 0 and 1 have carrier
        // and the one counted 2 does not. A test just before that one still finds the carrier; a
        // test after it sees a count of 3 and does not.
        if (first == 'S' &&
            !(now < setup.DropsAtMs && (setup.DropsAtTransmit < 0 || transmits <= setup.DropsAtTransmit)))
            lost = true;
        if (first == 'T') {
            FuzzCheck(remote, "no byte goes to the line once the caller is no longer reached");
            FuzzCheck(!stopped, "no byte goes to the line after a stop");
            bool carrier = now < setup.DropsAtMs && (setup.DropsAtTransmit < 0 || transmits < setup.DropsAtTransmit);
            ++transmits;
            // The transmit that meets the missing carrier is itself allowed; the next one would
            // fail the check on remote.
            if (!carrier) {
                remote = false;
                lost = true;
            }
        }
        if (first == 'L')
            FuzzCheck(!stopped, "no byte goes to the screen after a stop");
    }
    FuzzCheck(outcome.Link.CarrierLost == lost, "CarrierLost is set exactly when the carrier was found missing");
    // For a local caller remote starts false whatever the flag says, so the second half expects a
    // RemoteActive that was set to stay set.
    FuzzCheck(outcome.Link.RemoteActive == (remote || (setup.Link.RemoteActive && setup.Link.Baud == 0)),
              "RemoteActive is cleared exactly by a transmit without carrier");
}

// Each check fails for one direction of change only: "not before, or after" is false just when a
// set flag has been cleared. RemoteActive is tested the other way round, as it may be cleared but
// not set.
void CheckFlags(const LinkState& before, const LinkState& after)
{
    FuzzCheck(!before.StopCheck || after.StopCheck, "StopCheck is never cleared");
    FuzzCheck(!before.Stopped || after.Stopped, "Stopped is never cleared");
    FuzzCheck(!before.CarrierLost || after.CarrierLost, "CarrierLost is never cleared");
    FuzzCheck(before.RemoteActive || !after.RemoteActive, "RemoteActive is never set again");
    FuzzCheck(before.Ansi == after.Ansi && before.Baud == after.Baud && before.Port == after.Port,
              "the player changes no other field of the link");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The order of the reads below gives each input byte its meaning, so changing it changes what
    // saved inputs test.
    FuzzInput input{data, size};
    Setup setup;
    setup.User.Calls = input.Word();
    setup.User.MsgsPosted = input.Word();
    setup.Entry.Ratio = static_cast<std::int16_t>(input.Word());
    setup.Entry.Level = input.Word();
    std::uint8_t flags = input.Byte();
    setup.Link.Ansi = (flags & 1) != 0;
    setup.Link.Baud = (flags & 2) != 0 ? 2400 : 0;
    setup.Link.StopCheck = (flags & 4) != 0;
    setup.Link.RemoteActive = (flags & 8) != 0;
    setup.Link.CarrierLost = (flags & 16) != 0;
    setup.Link.Stopped = (flags & 32) != 0;
    std::uint8_t nameLength = input.Byte();
    std::uint16_t dropTransmit = input.Word();
    // 0xFFFF stands for no drop by count; any other value, 0 included, is the count at which the
    // carrier goes.
    setup.DropsAtTransmit = dropTransmit == 0xFFFF ? -1 : dropTransmit;
    // Every wait ends by the time the carrier drops, so a file of many waits
    // stays quick on the fake clock.
    setup.DropsAtMs = std::uint64_t{input.Byte()} * 1000;
    std::size_t readCap = input.Byte();
    // 0 means no key; otherwise key 1 comes at time 0 and key 3 at 1000.
    if (std::uint8_t key = input.Byte())
        setup.LocalKeys.push_back(std::uint64_t{key - 1u} * 500);
    // From 0 to 7 arrivals, whose times are taken as they come and need not rise.
    for (unsigned arrivals = input.Byte() % 8u; arrivals > 0; --arrivals) {
        std::uint64_t at = std::uint64_t{input.Byte()} * 250;
        setup.Incoming.push_back({at, input.Byte()});
    }
    setup.User.Name = MakeText(input.Take(nameLength > 157 ? 157 : nameLength));
    std::string file = input.Rest();

    std::string played = file.substr(0, FirstEnd(file));
    // Worked out from the cut file, so whatever stands after the first Ctrl-Z item is left out of
    // the expected text.
    std::string expected = ReferenceText(setup, played);

    Outcome outcome = Play(setup, file, 0);
    CheckFlags(setup.Link, outcome.Link);
    CheckCalls(setup, outcome);
    if (setup.Link.Stopped)
        FuzzSame("", outcome.Screen, "a display after a stop shows nothing");
    if (!outcome.Link.Stopped)
        FuzzSame(expected, outcome.Screen, "the screen shows the file up to its first Ctrl-Z item");
    else
        FuzzSame(expected.substr(0, outcome.Screen.size()), outcome.Screen,
                 "a stopped screen shows the start of the file");
    if (setup.Link.Baud == 0 || !setup.Link.RemoteActive)
        FuzzSame("", outcome.Line, "nothing goes to the line of a local or lost caller");
    else if (outcome.Link.RemoteActive)
        FuzzSame(outcome.Screen, outcome.Line, "the line gets what the screen gets while the caller is reached");
    else
        FuzzSame(outcome.Screen.substr(0, outcome.Line.size()), outcome.Line, "the line gets the start of the screen");
    for (std::size_t i = 0; i < outcome.Console.size(); ++i)
        FuzzSame(i % 2 == 0 ? "" : CarrierLostLine, outcome.Console[i], "the console has only carrier-lost reports");

    // The same file cut at its first Ctrl-Z item, read a few bytes at a
    // time, plays exactly alike.
    Outcome cut = Play(setup, played, readCap == 0 ? 64 : readCap);
    FuzzSame(outcome.Line, cut.Line, "the line after a Ctrl-Z or with short reads");
    FuzzSame(outcome.Screen, cut.Screen, "the screen after a Ctrl-Z or with short reads");
    // The calls carry their arguments, so this compares the lengths of the waits and the order of
    // events as well as the text.
    FuzzCheck(outcome.Calls == cut.Calls, "the driver calls after a Ctrl-Z or with short reads");
    FuzzCheck(outcome.Console == cut.Console, "the console after a Ctrl-Z or with short reads");
    return 0;
}
