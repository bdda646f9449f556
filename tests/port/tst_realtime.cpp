// Real-time scheduling and locked memory for a timed job: taken where the limits or the
// capability grant them, said truly, given back as they were, and never an error where not.

#include "port/basics/PriorityInheritingMutex.h"
#include "port/basics/YieldProcessor.h"
#include "port/timing/RealTime.h"
#include "port/timing/Wait.h"

#include <QFile>
#include <QTest>
#include <atomic>
#include <linux/capability.h>
#include <optional>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Locked memory in KiB, as the kernel counts it for this process.
long lockedKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmLck:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

void dropAllCapabilities()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    syscall(SYS_capset, &header, none);
}

// What a scope did in a child process with these limits and no capability: bit 0 scheduling
// said, bit 1 FIFO seen, bit 2 memory locked said, bit 3 memory seen locked, bit 4 given back.
int inChild(rlim_t rtPriority, std::optional<rlim_t> lockable, int* priority)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        const rlimit rt{rtPriority, rtPriority};
        setrlimit(RLIMIT_RTPRIO, &rt);
        if (lockable) {
            const rlimit lock{*lockable, *lockable};
            setrlimit(RLIMIT_MEMLOCK, &lock);
        }
        dropAllCapabilities();
        int bits = 0, seenPriority = 0;
        {
            const port::RealTimeScope scope;
            sched_param p{};
            sched_getparam(0, &p);
            seenPriority = p.sched_priority;
            bits |= (scope.scheduling() ? 1 : 0) | (sched_getscheduler(0) == SCHED_FIFO ? 2 : 0) |
                    (scope.memoryLocked() ? 4 : 0) | (lockedKib() > 0 ? 8 : 0);
        }
        if (sched_getscheduler(0) == SCHED_OTHER && lockedKib() == 0)
            bits |= 16;
        [[maybe_unused]] const auto written = write(pipeFds[1], &seenPriority, sizeof seenPriority);
        _exit(bits);
    }
    close(pipeFds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    if (priority && read(pipeFds[0], priority, sizeof *priority) != sizeof *priority)
        *priority = -1;
    close(pipeFds[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

class RealTime : public QObject
{
    Q_OBJECT
private slots:
    void saysWhatItGotAndGivesItBack();
    void refusedChangesNothing();
    void grantedByLimitsAlone();
    void whatTheProcessHadIsLeftAlone();
    void aLongSpinGivesRealTimeUp_data();
    void aLongSpinGivesRealTimeUp();
    void aRealTimeWaitLeavesTheProcessor();
    void aRealTimeWaiterLiftsTheHolder();
    void aTimedLockGivesUpWhileHeld();
    void threadsThatTimeAndThreadsThatAnswer_data();
    void threadsThatTimeAndThreadsThatAnswer();
    // Last: what it teaches the waits lasts a few seconds.
    void aLateTimerWakesTheNextEarlier();
};

void RealTime::saysWhatItGotAndGivesItBack()
{
    QCOMPARE(sched_getscheduler(0), SCHED_OTHER);
    {
        const port::RealTimeScope scope;
        QCOMPARE(scope.scheduling(), sched_getscheduler(0) == SCHED_FIFO);
        QCOMPARE(scope.memoryLocked(), lockedKib() > 0);
    }
    QCOMPARE(sched_getscheduler(0), SCHED_OTHER);
    QCOMPARE(lockedKib(), 0L);
}

void RealTime::refusedChangesNothing()
{
    QCOMPARE(inChild(0, 0, nullptr), 16);
}

// RLIMIT_RTPRIO of 5 (as a limits.d line grants) without any capability: FIFO at 5, not
// above the limit; the memory locked or not, as its own limit allows, and said truly.
void RealTime::grantedByLimitsAlone()
{
    rlimit rt{};
    getrlimit(RLIMIT_RTPRIO, &rt);
    if (rt.rlim_max < 5)
        QSKIP("the hard RLIMIT_RTPRIO here is below 5: no limit could grant it");
    int priority = 0;
    const int bits = inChild(5, std::nullopt, &priority);
    QCOMPARE(bits & (1 | 2 | 16), 1 | 2 | 16);
    QCOMPARE(bool(bits & 4), bool(bits & 8));
    QCOMPARE(priority, 5);
}

// Run under chrt at 20, with a buffer of its own locked: the scope says so, and neither
// lowers the priority nor unlocks the buffer, then or after.
void RealTime::whatTheProcessHadIsLeftAlone()
{
    const pid_t child = fork();
    if (child == 0) {
        static char buffer[4096];
        const sched_param twenty{20};
        if (sched_setscheduler(0, SCHED_FIFO, &twenty) != 0 || mlock(buffer, sizeof buffer) != 0 ||
            lockedKib() == 0) // a sanitizer's mlock locks nothing
            _exit(99);
        int bits = 0;
        sched_param p{};
        {
            const port::RealTimeScope scope;
            sched_getparam(0, &p);
            bits |= (scope.scheduling() ? 1 : 0) | (scope.memoryLocked() ? 2 : 0) |
                    (p.sched_priority == 20 ? 4 : 0);
        }
        sched_getparam(0, &p);
        bits |= (sched_getscheduler(0) == SCHED_FIFO && p.sched_priority == 20 ? 8 : 0) |
                (lockedKib() > 0 ? 16 : 0);
        _exit(bits);
    }
    int status = 0;
    waitpid(child, &status, 0);
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 99)
        QSKIP("this process may not run under chrt at 20, or cannot lock memory (under a sanitizer, mlock "
              "locks nothing)");
    QCOMPARE(WEXITSTATUS(status), 1 | 2 | 4 | 8 | 16);
}

// The kernel stops real-time work that spins through a whole second (for 50 ms): waits that spin
// with little rest for most of a second give real time up before that. A thread that rests between
// its waits, blocked elsewhere (the owner's trigger thread on its timer), keeps it.
void RealTime::aLongSpinGivesRealTimeUp_data()
{
    QTest::addColumn<int>("spinUs");  // each wait, spun to its end
    QTest::addColumn<int>("blockUs"); // the thread blocked between waits, outside them
    QTest::addColumn<bool>("kept");
    QTest::newRow("steps 50 us apart, back to back: given up") << 50 << 0 << false;
    QTest::newRow("2 ms triggers 10 ms apart, blocked between them: kept") << 2000 << 8000 << true;
}

void RealTime::aLongSpinGivesRealTimeUp()
{
    QFETCH(int, spinUs);
    QFETCH(int, blockUs);
    QFETCH(bool, kept);
    using Clock = std::chrono::steady_clock;
    int granted = -1, after = -1;
    // A thread of its own: what the budget learnt in this one's earlier waits stays out of it.
    std::thread([&] {
        granted = port::takeRealTimeForThisThread() ? 1 : 0;
        for (const auto start = Clock::now(); Clock::now() - start < std::chrono::milliseconds(1200);) {
            port::waitUntil(Clock::now() + std::chrono::microseconds(spinUs));
            if (blockUs > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(blockUs));
        }
        after = sched_getscheduler(0);
    }).join();
    if (granted != 1)
        QSKIP("real-time scheduling is not granted here");
    // Given up before the kernel's throttle could stop the spin. How late the steps then run
    // is the benchmark's to say (bench_play): on a loaded machine, any time slice.
    QCOMPARE(after, kept ? SCHED_FIFO : SCHED_OTHER);
}

// A real-time thread that waits for another leaves its processor to any thread: it sleeps, a
// voluntary switch nearly each time (a sleep whose moment is over before the thread is off its
// processor switches nothing). sched_yield() switches to none but real-time threads of its own
// priority, and never voluntarily: an ordinary thread it waits for could not run there.
void RealTime::aRealTimeWaitLeavesTheProcessor()
{
    bool granted = false;
    long switches = -1;
    std::thread([&] {
        granted = port::takeRealTimeForThisThread();
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        for (int i = 0; i < 20; ++i)
            port::yieldProcessor();
        getrusage(RUSAGE_THREAD, &after);
        switches = after.ru_nvcsw - before.ru_nvcsw;
    }).join();
    if (!granted)
        QSKIP("real-time scheduling is not granted here");
    QVERIFY2(switches >= 10, qPrintable(QString("%1 voluntary switches in 20 waits").arg(switches)));
}

namespace {
// This thread's priority as the kernel schedules it now (stat's 18th field): 20 for an ordinary
// thread at nice 0, below 0 for a real-time one, boosted ones included.
int effectivePriority()
{
    QFile stat(QStringLiteral("/proc/thread-self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 1000;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 15 ? fields[15].toInt() : 1000;
}
} // namespace

// An ordinary thread holding the port's turn while a real-time one waits for it runs at the
// waiter's priority until it lets go: a busy program can no longer keep it, and the waiter,
// off the processor.
void RealTime::aRealTimeWaiterLiftsTheHolder()
{
    port::PriorityInheritingMutex turn;
    std::atomic<int> step{0};
    int before = 1000, lifted = 1000, after = 1000;
    std::thread holder([&] {
        turn.lock();
        before = effectivePriority();
        step = 1;
        // Bounded, and only how long a thread may take to reach a lock: the outcome is whether
        // the priority changed, not when.
        for (int i = 0; i < 10'000 && step.load() == 1; ++i) {
            if (effectivePriority() < 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lifted = effectivePriority();
        turn.unlock();
        after = effectivePriority();
    });
    bool granted = false;
    std::thread waiter([&] {
        while (step.load() == 0)
            std::this_thread::yield();
        granted = port::takeRealTimeForThisThread();
        if (!granted) {
            step = 2;
            return;
        }
        turn.lock();
        turn.unlock();
    });
    waiter.join();
    holder.join();
    if (!granted)
        QSKIP("real-time scheduling is not granted here");
    QCOMPARE(before, 20);
    QVERIFY2(lifted < 0, qPrintable(QString("the holder's priority while waited for: %1").arg(lifted)));
    QCOMPARE(after, 20);
}

// A timer that woke a thread late (the trigger thread sleeps on its own) is learnt with the
// waits' late sleeps: the next wake comes twice that much ahead of its deadline, and never more
// than the longest spin ahead.
void RealTime::aLateTimerWakesTheNextEarlier()
{
    using namespace std::chrono_literals;
    port::learnLateWake(port::Clock::now(), 10ms);
    const auto ahead = port::wakeAhead();
    QVERIFY2(ahead >= 19ms && ahead <= 50ms, qPrintable(QString::number(ahead.count())));
    port::learnLateWake(port::Clock::now(), 10s);
    QCOMPARE(port::wakeAhead(), port::Clock::duration(50ms));
}

void RealTime::aTimedLockGivesUpWhileHeld()
{
    port::PriorityInheritingMutex turn;
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        turn.lock();
        held = true;
        while (!done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        turn.unlock();
    });
    while (!held.load())
        std::this_thread::yield();
    QVERIFY(!turn.try_lock());
    QVERIFY(!turn.try_lock_for(std::chrono::milliseconds(5)));
    done = true;
    holder.join();
    QVERIFY(turn.try_lock_for(std::chrono::seconds(10)));
    turn.unlock();
}

// An owner's threads in a process with this RLIMIT_RTPRIO and no capability: bit 0 a timing
// thread runs under FIFO, bit 1 one started by a FIFO thread and made ordinary does not, bit 2
// realTimeAvailable() says the first, bit 3 the advice blames the limit where it is 0, bit 4 the
// thread that started them is left as it was.
namespace {
int threadsInChild(rlim_t rtPriority)
{
    const pid_t child = fork();
    if (child == 0) {
        const rlimit rt{rtPriority, rtPriority};
        setrlimit(RLIMIT_RTPRIO, &rt);
        dropAllCapabilities();
        int bits = 0;
        std::thread([&bits] { bits |= port::becomeTimingThread("timing") ? 1 : 0; }).join();
        std::thread([&bits] {
            // Started from a FIFO thread where it may be: a pulse's owner starts its answerer so.
            port::takeRealTimeForThisThread();
            std::thread([&bits] {
                port::becomeOrdinaryThread("answering");
                bits |= sched_getscheduler(0) == SCHED_OTHER ? 2 : 0;
            }).join();
        }).join();
        bits |= port::realTimeAvailable() == bool(bits & 1) ? 4 : 0;
        bits |=
            (rtPriority > 0 || port::realTimeAdvice().why.find("RLIMIT_RTPRIO") != std::string::npos) ? 8 : 0;
        bits |= sched_getscheduler(0) == SCHED_OTHER ? 16 : 0;
        _exit(bits);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

void RealTime::threadsThatTimeAndThreadsThatAnswer_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("timedInRealTime");
    QTest::newRow("RLIMIT_RTPRIO 0: nobody has it") << 0 << false;
    QTest::newRow("RLIMIT_RTPRIO 10: the timing thread alone") << 10 << true;
}

void RealTime::threadsThatTimeAndThreadsThatAnswer()
{
    QFETCH(int, limit);
    QFETCH(bool, timedInRealTime);
    rlimit rt{};
    getrlimit(RLIMIT_RTPRIO, &rt);
    if (rt.rlim_max < rlim_t(limit))
        QSKIP("the hard RLIMIT_RTPRIO here is below the row's: no limit could grant it");
    QCOMPARE(threadsInChild(rlim_t(limit)), (timedInRealTime ? 1 : 0) | 2 | 4 | 8 | 16);
}

QTEST_APPLESS_MAIN(RealTime)
#include "tst_realtime.moc"
