/*
 * Runs port::AckInterrupts against a scripted ppdev, so no parallel port or real waiting is
 * needed. Each test sets the fake's fields, hands its calls to an AckInterrupts on descriptor 7,
 * then checks both what came back and what the fake recorded. The tables cover waits that end
 * normally, with or without pulses, and device failures that must surface as port::Error. The last
 * test covers dropping a count that was pending before the first wait.
 */
#include "port/access/AckInterrupts.h"
#include "port/basics/Error.h"

#include <QTest>
#include <cerrno>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Lets the data tables hold a duration as a column and QFETCH read it back.
Q_DECLARE_METATYPE(std::chrono::nanoseconds)

namespace {

// ppdev as one wait finds it: what poll() answers, and the count PPCLRIRQ hands over.
struct FakeDevice
{
    int pollResult = 1;
    int pollErrno = 0;
    short revents = POLLIN;
    int pending = 0;
    bool clearFails = false;

    // Starts at a value no row expects, so a wait that never reaches poll() fails the comparison.
    int timeoutAsked = -2;
    int clears = 0;
    // A fixed time, so the time reported with a pulse can be compared exactly.
    const Clock::time_point seenAt = Clock::time_point(5s);

    // The three callables stand for poll(), ioctl() and the clock. They capture this, so the
    // device must stay in place and outlive the AckInterrupts that uses them.
    port::InterruptCalls calls()
    {
        return {[this](pollfd* fds, nfds_t count, int timeout) {
                    timeoutAsked = timeout;
                    if (count != 1 || fds->fd != 7 || fds->events != POLLIN)
                        return -3; // not the call ppdev needs
                    // As with the real poll(), events are reported only when the result is
                    // positive.
                    fds->revents = pollResult > 0 ? revents : 0;
                    errno = pollErrno;
                    return pollResult;
                },
                [this](int fd, unsigned long request, int* count) {
                    if (fd != 7 || request != PPCLRIRQ)
                        return -1;
                    // Counted before the failure branch, so a refused PPCLRIRQ still shows as an
                    // attempt.
                    ++clears;
                    if (clearFails) {
                        errno = ENXIO;
                        return -1;
                    }
                    *count = pending;
                    // Taking the count also resets it, so a second take would give 0.
                    pending = 0;
                    return 0;
                },
                [this] { return seenAt; }};
    }
};

} // namespace

class TestAckInterrupts : public QObject
{
    Q_OBJECT

private slots:
    void waits_data();
    void waits();
    void failuresAreErrors_data();
    void failuresAreErrors();
    void forgetTakesWhatCameBefore();
};

void TestAckInterrupts::waits_data()
{
    QTest::addColumn<int>("pollResult");
    QTest::addColumn<int>("pollErrno");
    QTest::addColumn<int>("pending");
    QTest::addColumn<std::chrono::nanoseconds>("timeout");
    QTest::addColumn<int>("timeoutAsked");
    QTest::addColumn<int>("seen");

    QTest::newRow("one pulse") << 1 << 0 << 1 << std::chrono::nanoseconds(10ms) << 10 << 1;
    // Three pulses pending before one wait come back together as a count of 3.
    QTest::newRow("pulses since the last wait") << 1 << 0 << 3 << std::chrono::nanoseconds(1ms) << 1 << 3;
    QTest::newRow("none in time") << 0 << 0 << 0 << std::chrono::nanoseconds(20ms) << 20 << 0;
    // A wait of 1.2 ms must not become 1 ms: poll() rounds nothing up itself.
    QTest::newRow("part of a millisecond rounds up")
        << 0 << 0 << 0 << std::chrono::nanoseconds(1200us) << 2 << 0;
    QTest::newRow("no wait at all") << 0 << 0 << 0 << std::chrono::nanoseconds(0) << 0 << 0;
    QTest::newRow("a negative wait does not block")
        << 0 << 0 << 0 << std::chrono::nanoseconds(-5ms) << 0 << 0;
    // poll() returning -1 with EINTR gives a count of 0 and no error, unlike the EBADF row below.
    // The 1 s wait is asked for as 1000 ms.
    QTest::newRow("a signal ends the wait") << -1 << EINTR << 0 << std::chrono::nanoseconds(1s) << 1000 << 0;
}

void TestAckInterrupts::waits()
{
    QFETCH(int, pollResult);
    QFETCH(int, pollErrno);
    QFETCH(int, pending);
    QFETCH(std::chrono::nanoseconds, timeout);
    QFETCH(int, timeoutAsked);
    QFETCH(int, seen);
    FakeDevice device;
    device.pollResult = pollResult;
    device.pollErrno = pollErrno;
    device.pending = pending;
    port::AckInterrupts interrupts(7, device.calls());

    const port::AckInterrupts::Seen result = interrupts.wait(timeout);
    QCOMPARE(device.timeoutAsked, timeoutAsked);
    QCOMPARE(result.count, seen);
    // The count is taken only when poll() said there is one, and then all of it.
    QCOMPARE(device.clears, pollResult > 0 ? 1 : 0);
    QCOMPARE(device.pending, pollResult > 0 ? 0 : pending);
    // The time is checked only when there was a pulse for it to belong to.
    if (seen > 0)
        QVERIFY(result.at == device.seenAt);
}

void TestAckInterrupts::failuresAreErrors_data()
{
    QTest::addColumn<int>("pollResult");
    QTest::addColumn<int>("pollErrno");
    QTest::addColumn<short>("revents");
    QTest::addColumn<bool>("clearFails");

    QTest::newRow("poll fails") << -1 << EBADF << short(0) << false;
    QTest::newRow("the file reports an error") << 1 << 0 << short(POLLERR) << false;
    QTest::newRow("the file is closed") << 1 << 0 << short(POLLNVAL) << false;
    QTest::newRow("the count cannot be taken") << 1 << 0 << short(POLLIN) << true;
}

void TestAckInterrupts::failuresAreErrors()
{
    QFETCH(int, pollResult);
    QFETCH(int, pollErrno);
    QFETCH(short, revents);
    QFETCH(bool, clearFails);
    FakeDevice device;
    device.pollResult = pollResult;
    device.pollErrno = pollErrno;
    device.revents = revents;
    device.clearFails = clearFails;
    // With a pulse pending, a wait that ignored POLLERR or POLLNVAL would return a count of 1 and
    // reach QFAIL.
    device.pending = 1;
    port::AckInterrupts interrupts(7, device.calls());
    try {
        interrupts.wait(5ms);
        QFAIL("a failing device file must not look like a quiet port");
    } catch (const port::Error& error) {
        QCOMPARE(error.code(), port::ExitCode::Failed);
        QVERIFY(!error.fix().empty());
    }
}

void TestAckInterrupts::forgetTakesWhatCameBefore()
{
    FakeDevice device;
    device.pending = 1; // the claim's own
    port::AckInterrupts interrupts(7, device.calls());
    interrupts.forget();
    QCOMPARE(device.pending, 0);
    // poll() now reports nothing, so the next wait must give 0; that the old pulse was really
    // taken is shown by the check on pending above.
    device.pollResult = 0;
    QCOMPARE(interrupts.wait(1ms).count, 0);
}

QTEST_GUILESS_MAIN(TestAckInterrupts)
#include "tst_ackinterrupts.moc"
