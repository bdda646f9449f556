// The watch's sampling loops, on a port whose every read is scripted: each change logged once
// wherever it falls among the batches of quiet samples, every sample counted, and the hook for
// other programs called as often as promised, outside the reads.

#include "port/access/SimPort.h"
#include "port/basics/Error.h"
#include "port/timing/Watch.h"

#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <variant>

using port::Register;

namespace {

// Register values that change at the given read numbers (counted from 0, per register).
class ScriptedPort final : public port::Port
{
public:
    std::map<Register, std::map<std::uint64_t, std::uint8_t>> changesAt; // read number -> new value
    std::uint64_t failAt = UINT64_MAX;                                   // total reads before a failure
    std::uint64_t reads = 0;
    bool reading = false;

    std::uint8_t read(Register r) override
    {
        reading = true;
        if (reads == failAt)
            throw port::Error(port::ExitCode::Failed, "the scripted port broke");
        const std::uint64_t n = readsOf[r]++;
        ++reads;
        auto& script = changesAt[r];
        if (const auto found = script.find(n); found != script.end())
            current[r] = found->second;
        reading = false;
        return current[r];
    }
    void write(Register, std::uint8_t) override {}
    std::string_view via() const override { return "sim"; }

private:
    std::map<Register, std::uint64_t> readsOf;
    std::map<Register, std::uint8_t> current;
};

struct Recorded : port::ChangeSink
{
    QList<port::Change> changes;
    int quiets = 0;
    bool ended = false;
    void begin(std::span<const Register>) override {}
    void change(const port::Change& c) override { changes.append(c); }
    void quiet(std::int64_t) override { ++quiets; }
    void end(std::int64_t, int) override { ended = true; }
};

using Script = QList<QPair<quint64, int>>; // read number, new value

} // namespace

class WatchLoop : public QObject
{
    Q_OBJECT
private slots:
    void flatOutLogsEveryChangeOnce_data();
    void flatOutLogsEveryChangeOnce();
    void changeInAnyWatchedRegister();
    void hookRunsBetweenBatches_data();
    void hookRunsBetweenBatches();
    void failedReadEndsTheWatch();
    void simReaderReadsWhatThePortReads();
};

void WatchLoop::flatOutLogsEveryChangeOnce_data()
{
    QTest::addColumn<Script>("script");
    QTest::newRow("first sample only") << Script{};
    QTest::newRow("second sample") << Script{{1, 0x10}};
    // A batch is 256 samples: changes on both sides of its ends, and two in a row.
    QTest::newRow("batch edges") << Script{{256, 0x01}, {257, 0x03}, {512, 0x02}, {513, 0x06}};
    QTest::newRow("back to the first value") << Script{{300, 0xFF}, {301, 0x00}};
    QTest::newRow("long quiet runs") << Script{{5000, 0x80}, {70000, 0x81}};
}

void WatchLoop::flatOutLogsEveryChangeOnce()
{
    QFETCH(Script, script);
    ScriptedPort p;
    for (const auto& [at, value] : script)
        p.changesAt[Register::Status][at] = static_cast<std::uint8_t>(value);
    port::WatchPlan plan;
    plan.interval = std::chrono::nanoseconds(0);
    plan.count = script.size() + 1;
    plan.duration = std::chrono::seconds(10); // a change missed must not hang the test
    Recorded sink;
    const port::WatchSummary summary = port::watch(p, plan, sink);

    QCOMPARE(sink.changes.size(), script.size() + 1);
    QVERIFY(sink.changes[0].initial);
    QCOMPARE(sink.changes[0].value, 0);
    std::uint8_t before = 0;
    for (qsizetype i = 0; i < script.size(); ++i) {
        const port::Change& c = sink.changes[i + 1];
        QCOMPARE(c.reg, Register::Status);
        QCOMPARE(c.value, script[i].second);
        QCOMPARE(c.changedMask, before ^ script[i].second);
        QVERIFY(!c.initial);
        QVERIFY(c.tUs >= sink.changes[i].tUs);
        before = static_cast<std::uint8_t>(script[i].second);
    }
    // It stopped at the sample of the last change, and counted every one.
    const std::uint64_t lastAt = script.isEmpty() ? 0 : script.last().first;
    QCOMPARE(summary.samples, lastAt + 1);
    QCOMPARE(p.reads, lastAt + 1);
    QCOMPARE(summary.changedSamples, std::uint64_t(script.size() + 1));
    QVERIFY(sink.ended);
}

void WatchLoop::changeInAnyWatchedRegister()
{
    ScriptedPort p;
    p.changesAt[Register::Data] = {{0, 0x11}, {700, 0x12}};
    p.changesAt[Register::Status] = {{0, 0x78}};
    p.changesAt[Register::Control] = {{0, 0x0C}, {300, 0x04}, {700, 0x05}};
    port::WatchPlan plan;
    plan.registers = {Register::Control, Register::Data, Register::Status};
    plan.interval = std::chrono::nanoseconds(0);
    plan.count = 3;
    plan.duration = std::chrono::seconds(10);
    Recorded sink;
    const port::WatchSummary summary = port::watch(p, plan, sink);

    QCOMPARE(summary.samples, std::uint64_t(701));
    // Each register's change in the order watched; the last sample changed two at once.
    const QList<QPair<Register, int>> expected{{Register::Control, 0x0C}, {Register::Data, 0x11},
                                               {Register::Status, 0x78},  {Register::Control, 0x04},
                                               {Register::Control, 0x05}, {Register::Data, 0x12}};
    QList<QPair<Register, int>> logged;
    for (const port::Change& c : sink.changes)
        logged.append({c.reg, c.value});
    QCOMPARE(logged, expected);
    QCOMPARE(sink.changes.last().tUs, sink.changes[4].tUs);
}

void WatchLoop::hookRunsBetweenBatches_data()
{
    QTest::addColumn<qint64>("intervalNs");
    QTest::addColumn<quint64>("samplesAtMost"); // between two calls
    QTest::newRow("flat out") << qint64(0) << quint64(256);
    QTest::newRow("paced") << qint64(20'000) << quint64(1);
}

void WatchLoop::hookRunsBetweenBatches()
{
    QFETCH(qint64, intervalNs);
    QFETCH(quint64, samplesAtMost);
    ScriptedPort p;
    p.changesAt[Register::Status] = {{3, 1}, {4, 2}, {600, 3}, {1000, 4}, {1001, 5}};
    port::WatchPlan plan;
    plan.interval = std::chrono::nanoseconds(intervalNs);
    plan.count = 6;
    plan.duration = std::chrono::seconds(10);
    std::uint64_t readsAtLastCall = 0, mostBetween = 0;
    int calls = 0;
    bool duringRead = false;
    plan.betweenBatches = [&] {
        duringRead = duringRead || p.reading;
        mostBetween = std::max(mostBetween, p.reads - readsAtLastCall);
        readsAtLastCall = p.reads;
        ++calls;
    };
    Recorded sink;
    port::watch(p, plan, sink);

    QCOMPARE(sink.changes.size(), 6);
    QVERIFY(!duringRead);
    QVERIFY2(mostBetween <= samplesAtMost, qPrintable(QString::number(mostBetween)));
    // Each logged change but the last (which ends the watch) is followed by a call.
    QVERIFY(calls >= 5);
}

void WatchLoop::failedReadEndsTheWatch()
{
    for (const qint64 interval : {0, 10'000}) {
        ScriptedPort p;
        p.failAt = 40;
        port::WatchPlan plan;
        plan.interval = std::chrono::nanoseconds(interval);
        Recorded sink;
        try {
            port::watch(p, plan, sink);
            QFAIL("a failed read went unnoticed");
        } catch (const port::Error& e) {
            QCOMPARE(e.code(), port::ExitCode::Failed);
        }
        QCOMPARE(p.reads, std::uint64_t(40));
        QCOMPARE(sink.changes.size(), 1);
    }
}

// The loop reads the simulated port through a reader of its own: it must see what read() sees.
void WatchLoop::simReaderReadsWhatThePortReads()
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    port::SimPort sim;
    const port::RegisterReader reader = sim.registerReader();
    QVERIFY(std::holds_alternative<port::SimRegisterReader>(reader));
    for (const std::uint8_t data : {0x00, 0x81, 0x5A, 0xFF}) {
        sim.write(Register::Data, data);
        sim.write(Register::Control, data & 0x0F);
        for (const Register r : port::allRegisters)
            QCOMPARE(std::visit([r](const auto& way) { return way.read(r); }, reader), sim.read(r));
    }
}

QTEST_APPLESS_MAIN(WatchLoop)
#include "tst_watchloop.moc"
