// The driver on real descriptors whose other end the test holds, on a clock
// that the test drives: the rules measured in seconds (the minute without
// progress, the key wait, the pause, a stop key while the line is full) are
// tested in milliseconds.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/RunState.h"
#include "link/Link.h"
#include "platform/Clock.h"
#include "platform/Fossil.h"
#include "platform/linux/driver/Driver.h"
#include "platform/linux/files/LineSetting.h"
#include "platform/linux/Internal.h"
#include "tests/linux/FakeTime.h"

namespace {

constexpr long Second = 1000000;

class DriverOnFakeClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        DriverForget();
        FakeTimeReset();
        State = RunState{};
        // The test's own standard descriptors are neither screen nor keyboard.
        Driver& d = DriverRecord();
        d.LocalScreen.Ready = true;
        d.LocalScreen.Enabled = false;
        d.LocalKeyboard.Ready = true;
    }

    void TearDown() override
    {
        DriverForget();
        for (int fd : Open)
            close(fd);
        unsetenv("FOSSIL_COM1");
    }

    // A socket pair whose door's end is port 0, with small buffers, so that
    // a few kilobytes fill the line; the caller's end, not blocking.
    int SocketLine(int buffer = 4096)
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0) << std::strerror(errno);
        setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        fcntl(pair[0], F_SETFL, O_NONBLOCK);
        Open.push_back(pair[0]);
        Open.push_back(pair[1]);
        setenv("FOSSIL_COM1", ("socket:" + std::to_string(pair[1])).c_str(), 1);
        EXPECT_EQ(FossilInit(0), FossilSignature);
        return pair[0];
    }

    // The caller's end goes away.
    void HangUp(int& caller)
    {
        close(caller);
        Open.erase(std::find(Open.begin(), Open.end(), caller));
        caller = -1;
    }

    std::vector<int> Open;
};

std::size_t ReadSome(int fd, std::size_t most)
{
    std::vector<char> block(most);
    ssize_t n = read(fd, block.data(), most);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Sends a long text through the caller link, as the display player does;
// the time on the test's clock at which it ended.
long SendLongText()
{
    static const std::vector<std::uint8_t> text(1u << 20, 'x');
    SendBytes(text.data(), text.size());
    return FakeNowUs();
}

TEST_F(DriverOnFakeClock, ALineThatTakesNothingForAMinuteOfRunningTimeIsGivenUp)
{
    struct Case {
        const char* Claim;
        long ReadAtUs;  // the caller reads one block then; 0: never
        long StopAtUs;  // the process is stopped then for StoppedUs; 0: never
        long StoppedUs;
        long EveryUs;  // and again after so long, from the start of a stop; 0: once
        bool Sigcont;  // a SIGCONT ends each stop; without one, the waits merely ran late
        long LostFromUs, LostToUs;
    };
    // Stops of 0.3 s, each followed by 0.02 s of running, from 10 s on: a
    // minute of running time takes 800 s more.
    const Case cases[] = {
        {"a caller who never reads", 0, 0, 0, 0, false, 60 * Second, 61 * Second},
        {"a caller who reads once after 25 s gets a minute from then", 25 * Second, 0, 0, 0, false, 85 * Second,
         86 * Second},
        {"two minutes stopped after 30 s do not count", 0, 30 * Second, 120 * Second, 0, false,
         180 * Second - Second / 2, 181 * Second},
        {"short stops, each ended by a SIGCONT, do not count", 0, 10 * Second, 3 * Second / 10, 32 * Second / 100, true,
         120 * Second, 811 * Second},
        {"waits that each ran 0.3 s late, with no SIGCONT, count", 0, 10 * Second, 3 * Second / 10, 32 * Second / 100,
         false, 60 * Second, 61 * Second},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Claim);
        SetUp();
        int caller = SocketLine();
        ASSERT_TRUE(OpenPort(0, 2400, 8));
        if (k.Sigcont)
            SignalsInstall();
        if (k.ReadAtUs != 0)
            FakeTimeAt(k.ReadAtUs, [caller] { EXPECT_GT(ReadSome(caller, 4096), 0u); });
        std::function<void()> stop = [&k, &stop] {
            const long at = FakeNowUs();
            FakeTimeJump(k.StoppedUs);
            if (k.Sigcont)
                raise(SIGCONT);
            if (k.EveryUs != 0)
                (k.Sigcont ? FakeSignalAt : FakeTimeAt)(at + k.EveryUs, stop);
        };
        if (k.StopAtUs != 0)
            (k.Sigcont ? FakeSignalAt : FakeTimeAt)(k.StopAtUs, stop);
        const long lost = SendLongText();
        if (k.Sigcont)
            SignalsRestore();
        EXPECT_TRUE(State.Link.CarrierLost);
        EXPECT_GE(lost, k.LostFromUs);
        EXPECT_LT(lost, k.LostToUs);
        TearDown();
    }
}

TEST_F(DriverOnFakeClock, AStopKeyFromACallerWhoStoppedReadingIsSeenAtOnce)
{
    int caller = SocketLine();
    ASSERT_TRUE(OpenPort(0, 2400, 8));
    State.Link.StopCheck = true;
    FakeTimeAt(5 * Second, [caller] { ASSERT_EQ(write(caller, "S", 1), 1); });
    const long seen = SendLongText();
    EXPECT_TRUE(State.Link.Stopped);
    EXPECT_FALSE(State.Link.CarrierLost);
    EXPECT_GE(seen, 5 * Second);
    EXPECT_LT(seen, 5 * Second + Second / 10) << "the key waited behind the full line";
}

TEST_F(DriverOnFakeClock, TheKeyWaitLastsItsSecondsAndEndsOnAKeyOrACarrierLoss)
{
    struct Case {
        const char* Claim;
        long TypeAtUs;    // the caller types a key then; 0: never
        long HangUpAtUs;  // the caller hangs up then; 0: never
        long EndsFromUs, EndsToUs;
        bool CarrierLost;
    };
    const Case cases[] = {
        {"nobody types: sixty seconds", 0, 0, 60 * Second, 61 * Second, false},
        {"a key after 25 s", 25 * Second, 0, 25 * Second, 25 * Second + Second / 5, false},
        {"a hang-up after 10 s", 0, 10 * Second, 10 * Second, 10 * Second + Second / 5, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Claim);
        SetUp();
        int caller = SocketLine();
        ASSERT_TRUE(OpenPort(0, 2400, 8));
        const long start = FakeNowUs();
        if (k.TypeAtUs != 0)
            FakeTimeAt(start + k.TypeAtUs, [caller] { ASSERT_EQ(write(caller, "k", 1), 1); });
        if (k.HangUpAtUs != 0)
            FakeTimeAt(start + k.HangUpAtUs, [this, &caller] { HangUp(caller); });
        WaitForKey(60);
        const long took = FakeNowUs() - start;
        EXPECT_GE(took, k.EndsFromUs);
        EXPECT_LT(took, k.EndsToUs);
        EXPECT_EQ(State.Link.CarrierLost, k.CarrierLost);
        if (k.TypeAtUs != 0) {
            EXPECT_EQ(FossilPeek(0), 'k') << "the key stays for the program";
        }
        TearDown();
    }
}

// A pause ends once a caller who was there has gone: seen by the driver
// itself (the connection closed, or reset with unread input), or told by
// the host's SIGHUP.
TEST_F(DriverOnFakeClock, APauseEndsOnAHangUpHoweverItIsSeen)
{
    enum class Gone { Closed, Reset, Sighup };
    const struct {
        const char* Claim;
        Gone How;
    } cases[] = {{"the connection closed", Gone::Closed},
                 {"the connection reset", Gone::Reset},
                 {"the host's SIGHUP", Gone::Sighup}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Claim);
        SetUp();
        int caller = SocketLine();
        const std::uint8_t text[] = "before the pause";
        FossilTransmitBlock(0, text, sizeof text - 1);
        (k.How == Gone::Sighup ? FakeSignalAt : FakeTimeAt)(FakeNowUs() + Second / 2, [this, &caller, &k] {
            if (k.How == Gone::Sighup) {
                HangupPending = 1;
                return;
            }
            // Unread input makes the close a reset.
            if (k.How == Gone::Reset) {
                EXPECT_EQ(write(caller, "unread", 6), 6);
            }
            HangUp(caller);
        });
        const long start = FakeNowUs();
        ClockPause(2000);
        const long took = FakeNowUs() - start;
        EXPECT_GE(took, Second / 2);
        EXPECT_LT(took, Second / 2 + Second / 5) << "the pause outlasted the caller";
        ClockPause(2000);
        EXPECT_LT(FakeNowUs() - start, Second / 2 + Second / 5) << "a later pause was played";
        TearDown();
    }
}

// A caller who stops reading while text before a pause still waits: the
// pause's wait for that text counts as the pause, and the minute without
// progress goes on after it, as anywhere else.
TEST_F(DriverOnFakeClock, APauseBeforeWhichACallerStoppedReadingLastsItsTimeAndTheMinuteGoesOn)
{
    SocketLine();
    ASSERT_TRUE(OpenPort(0, 2400, 8));
    // Earlier output fills the line's kernel, and more waits in the driver.
    Line& line = DriverRecord().Lines[0];
    const std::vector<std::uint8_t> block(512, 'e');
    while (send(line.OutFd, block.data(), block.size(), MSG_DONTWAIT) > 0) {
    }
    const std::vector<std::uint8_t> text(1000, 't');
    FossilTransmitBlock(0, text.data(), text.size());
    ASSERT_GT(line.OutLength, 0u);
    // Should the pause never end, the host's hang-up ends it.
    FakeSignalAt(200 * Second, [] { HangupPending = 1; });
    const long start = FakeNowUs();
    ClockPause(2000);
    const long paused = FakeNowUs() - start;
    EXPECT_GE(paused, 2 * Second);
    EXPECT_LT(paused, 2 * Second + Second / 5) << "the pause waited for the frozen caller";
    const long lost = SendLongText() - start;
    EXPECT_TRUE(State.Link.CarrierLost);
    EXPECT_GE(lost, 62 * Second);
    EXPECT_LT(lost, 63 * Second);
}

// At the end, what the other end still sends is read off until it falls
// quiet: a signal that the process catches meanwhile (a SIGCONT after a
// stop) does not count as quiet.
TEST_F(DriverOnFakeClock, TheLastReadIsNotEndedByACaughtSignal)
{
    int caller = SocketLine();
    FakeSignalAt(50000, [] {});
    FakeTimeAt(80000, [caller] { ASSERT_EQ(write(caller, "late", 4), 4); });
    FakeTimeAt(120000, [this, &caller] { HangUp(caller); });
    ReadUntilEnd(DriverRecord().Lines[0], 2000, 100);
    EXPECT_GE(FakeNowUs(), 120000) << "ended at the signal";
    EXPECT_LT(FakeNowUs(), 200000);
}

}  // namespace

namespace {

// A purge drops everything typed ahead, however much it is: a socket has no
// purge of its own, so the driver reads off until nothing is left.
TEST_F(DriverOnFakeClock, APurgeDropsAllThatWasTypedAheadOnASocket)
{
    int caller = SocketLine(1 << 16);
    const std::string typed(20000, 'a');
    ASSERT_EQ(write(caller, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_NE(FossilStatus(0) & FossilCarrierBit, 0);
    ASSERT_EQ(FossilPeek(0), 'a');
    FossilPurgeInput(0);
    EXPECT_EQ(FossilPeek(0), FossilNothing);
    FossilStatus(0);
    EXPECT_EQ(FossilPeek(0), FossilNothing) << "typed-ahead input was left in the kernel";
    ASSERT_EQ(write(caller, "k", 1), 1);
    FossilStatus(0);
    EXPECT_EQ(FossilPeek(0), 'k');
}

}  // namespace

namespace {

// A TCP connection on loopback: the door's end is port 0; the caller's end,
// not blocking, with its kernel's receive buffer as the system sets it.
int TcpLine(std::vector<int>& open)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    fcntl(caller, F_SETFL, O_NONBLOCK);
    open.push_back(caller);
    open.push_back(door);
    setenv("FOSSIL_COM1", ("socket:" + std::to_string(door)).c_str(), 1);
    EXPECT_EQ(FossilInit(0), FossilSignature);
    return caller;
}

// The smallest queue of a paced line, as the README states it.
constexpr std::size_t PaceMinimum = 4096;
std::size_t Queued = 0;

// What waits for the caller on the door's side: in the driver, and in the
// door's socket (on a Unix socket, what the caller has not read).
std::size_t DoorQueue(int caller, bool tcp)
{
    int queued = 0;
    if (tcp)
        ioctl(DriverRecord().Lines[0].OutFd, TIOCOUTQ, &queued);
    else
        ioctl(caller, FIONREAD, &queued);
    return DriverRecord().Lines[0].OutLength + static_cast<std::size_t>(queued);
}

// The door's queue follows what the caller takes: a slow caller who stops
// the display after three seconds has at most max(4 KiB, half a second of
// its rate) still coming from the door, whatever its kernel holds besides;
// a fast caller is not held back.
TEST_F(DriverOnFakeClock, TheDoorsQueueStaysWithinHalfASecondOfWhatTheCallerTakes)
{
    struct Case {
        const char* Claim;
        bool Tcp;
        long Rate;  // bytes a second that the caller reads
    };
    const Case cases[] = {
        {"socket pair, 300 B/s", false, 300},   {"socket pair, 2400 B/s", false, 2400},
        {"socket pair, 9600 B/s", false, 9600}, {"loopback TCP, 300 B/s", true, 300},
        {"loopback TCP, 2400 B/s", true, 2400}, {"loopback TCP, 9600 B/s", true, 9600},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Claim);
        SetUp();
        const int caller = k.Tcp ? TcpLine(Open) : SocketLine(1 << 20);
        ASSERT_TRUE(OpenPort(0, 2400, 8));
        State.Link.StopCheck = true;
        // The caller reads its share every 10 ms.
        for (long at = 10000; at < 3 * Second; at += 10000)
            FakeTimeAt(at, [caller, &k] { ReadSome(caller, static_cast<std::size_t>(k.Rate / 100)); });
        std::size_t queued = 0;
        FakeTimeAt(3 * Second, [caller, &k, &queued] {
            queued = DoorQueue(caller, k.Tcp);
            ASSERT_EQ(write(caller, "S", 1), 1);
        });
        SendLongText();
        EXPECT_TRUE(State.Link.Stopped);
        const std::size_t bound = std::max<std::size_t>(4096, static_cast<std::size_t>(k.Rate / 2));
        EXPECT_LE(queued, bound + 64) << "queued when the caller typed S";
        TearDown();
    }
}

// A caller who reads fast and then stops: the client's window is consulted
// at every pace, so that what the door had queued fits in the client's buffer,
// and once that is full the door's queue is back within its smallest pace.
TEST_F(DriverOnFakeClock, AFastTcpReaderThatStopsLeavesNoMoreThanTheSmallestQueue)
{
    const int caller = TcpLine(Open);
    ASSERT_TRUE(OpenPort(0, 2400, 8));
    State.Link.StopCheck = true;
    // All there is, every millisecond, until 20 MB have come.
    std::size_t got = 0;
    std::function<void()> read = [caller, &got, &read] {
        while (got < (20u << 20))
            if (std::size_t n = ReadSome(caller, 1 << 16))
                got += n;
            else
                break;
        if (got < (20u << 20)) {
            FakeTimeAt(FakeNowUs() + 1000, read);
            return;
        }
        // The kernels move what is on its way in real time: a millisecond of
        // it for every ten of the test's clock.
        for (long at = 10000; at < 3 * Second; at += 10000)
            FakeTimeAt(FakeNowUs() + at, [] { usleep(1000); });
        FakeTimeAt(FakeNowUs() + 3 * Second, [caller] {
            Queued = DoorQueue(caller, true);
            ASSERT_EQ(write(caller, "S", 1), 1);
        });
    };
    FakeTimeAt(1000, read);
    static const std::vector<std::uint8_t> text(64u << 20, 'x');
    SendBytes(text.data(), text.size());
    EXPECT_TRUE(State.Link.Stopped);
    EXPECT_GE(got, 20u << 20);
    EXPECT_LE(Queued, PaceMinimum + 64) << "queued when the caller typed S, 3 s after it stopped reading";
}

// A caller who takes 20 KB a second, 200 bytes every 10 ms, gets it at that
// rate: the paced line tops the queue up often enough that no read finds it
// empty.
TEST_F(DriverOnFakeClock, ACallerWhoReadsAtASteadyPaceGetsTheTextAtThatPace)
{
    const int caller = SocketLine();
    ASSERT_TRUE(OpenPort(0, 2400, 8));
    constexpr std::size_t Size = 120000;  // six seconds of it
    std::size_t got = 0;
    long lastUs = 0;
    std::function<void()> read = [caller, &got, &lastUs, &read] {
        got += ReadSome(caller, 200);
        lastUs = FakeNowUs();
        if (got < Size)
            FakeTimeAt(FakeNowUs() + 10000, read);
    };
    FakeTimeAt(10000, read);
    const std::vector<std::uint8_t> text(Size, 'p');
    SendBytes(text.data(), text.size());
    FossilFlushAll(60000);
    // What the kernel still holds, the caller would read after.
    ASSERT_GT(got, Size - 16384);
    const double rate = static_cast<double>(got) / (static_cast<double>(lastUs) / Second);
    EXPECT_GE(rate, 0.95 * 20000) << "bytes a second";
}

TEST_F(DriverOnFakeClock, AFastCallerIsNotHeldToTheSmallestPace)
{
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "loopback TCP" : "socket pair");
        SetUp();
        const int caller = tcp ? TcpLine(Open) : SocketLine(1 << 20);
        ASSERT_TRUE(OpenPort(0, 2400, 8));
        // The caller reads all there is every millisecond.
        std::size_t got = 0;
        for (long at = 1000; at < Second; at += 1000)
            FakeTimeAt(at, [caller, &got] {
                while (std::size_t n = ReadSome(caller, 1 << 16))
                    got += n;
            });
        const long start = FakeNowUs();
        SendLongText();
        const long took = FakeNowUs() - start;
        EXPECT_FALSE(State.Link.CarrierLost);
        // 1 MiB in 4 KiB a millisecond would take a quarter of a second.
        EXPECT_LT(took, Second / 20) << "the pace did not grow with the caller";
        TearDown();
    }
}

}  // namespace

namespace {

// Two descriptors are the same file when they reach the same object: every
// pseudo-terminal master is the one device /dev/ptmx, and only its pair
// tells two apart.
TEST(SameFile, TellsWhatEachDescriptorReachesNotOnlyItsDevice)
{
    const int masterA = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int masterB = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(masterA, 0);
    ASSERT_GE(masterB, 0);
    ASSERT_EQ(grantpt(masterA), 0);
    ASSERT_EQ(unlockpt(masterA), 0);
    const int slave = open(ptsname(masterA), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int slaveAgain = open(ptsname(masterA), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    ASSERT_GE(slaveAgain, 0);
    const int copyA = dup(masterA);
    const struct {
        const char* Claim;
        int A, B;
        bool Same;
    } cases[] = {
        {"a master and its copy", masterA, copyA, true},
        {"the masters of two pairs", masterA, masterB, false},
        {"a master and its own slave", masterA, slave, false},
        {"a slave opened twice by its name", slave, slaveAgain, true},
    };
    for (const auto& k : cases)
        EXPECT_EQ(SameFile(k.A, k.B), k.Same) << k.Claim;
    for (int fd : {masterA, masterB, slave, slaveAgain, copyA})
        close(fd);
}

}  // namespace
