// Outputs an owner holds for a while: the hold requests as the owner reads them, the put-back
// on the owner's own timer (on time, sparing what other clients changed meanwhile, taken
// over by a later hold, ended early), and when a command must say that control lines it set
// will not stay.
#include "port/access/SimPort.h"
#include "port/basics/Error.h"
#include "port/owning/Holds.h"
#include "port/owning/OpenPort.h"
#include "port/owning/Owner.h"
#include "port/owning/Protocol.h"
#include "port/owning/ServedPort.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(port::Register)

namespace {

std::uint8_t simData()
{
    return port::SimPort().read(port::Register::Data);
}

void writeSimData(std::uint8_t value)
{
    port::SimPort().write(port::Register::Data, value);
}

// When the data register changed from what it was, polled as fast as the clock allows: after
// the last read that still saw it (notBefore), before the end of the read that saw it changed
// (notAfter). A poller descheduled on a busy machine widens the span, never moves it.
struct Change
{
    std::int64_t notBefore = -1, notAfter = -1;
};
Change changeOf(std::uint8_t from, std::chrono::milliseconds patience)
{
    port::SimPort sim;
    const auto giveUp = port::Clock::now() + patience;
    Change change;
    while (port::Clock::now() < giveUp) {
        const auto start = port::Clock::now();
        const bool changed = sim.read(port::Register::Data) != from;
        if (changed) {
            change.notAfter = port::monotonicNs(port::Clock::now());
            return change;
        }
        change.notBefore = port::monotonicNs(start);
        // Not a core of its own: on a two-core machine the owner's timer would wait for it.
        std::this_thread::sleep_for(50us);
    }
    return {};
}

// A port that names a way and says whether it is served; nothing is read or written.
class FakeWay final : public port::Port
{
public:
    FakeWay(std::string_view way, bool isServed) : way(way), isServed(isServed) {}
    std::uint8_t read(port::Register) override { return 0; }
    void write(port::Register, std::uint8_t) override {}
    std::string_view via() const override { return way; }
    bool served() const override { return isServed; }

private:
    std::string_view way;
    bool isServed;
};

} // namespace

class Holds : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void holdRequestsRoundTrip_data();
    void holdRequestsRoundTrip();
    void badHoldRequestsRefused_data();
    void badHoldRequestsRefused();
    void badHoldAnswersRefused_data();
    void badHoldAnswersRefused();
    void putBackOnTimeSparingOthersChanges_data();
    void putBackOnTimeSparingOthersChanges();
    void laterHoldTakesTheBitsOver();
    void releasePutsBackAtOnce();
    void endingOwnerPutsBackWhatItHolds();
    void holdsListedWithTheirEnd();
    void controlLinesResetByNextClaim_data();
    void controlLinesResetByNextClaim();

private:
    std::unique_ptr<QTemporaryDir> runtimeDir;
};

void Holds::init()
{
    runtimeDir = std::make_unique<QTemporaryDir>();
    QVERIFY(runtimeDir->isValid());
    qputenv("XDG_RUNTIME_DIR", runtimeDir->path().toUtf8());
    qputenv("VOLTARIX_ROOT", runtimeDir->path().toUtf8()); // no kernel files: nothing real is found
    qunsetenv("VOLTARIX_SIM_BROKEN");
    qunsetenv("VOLTARIX_SIM_SHORTED");
}

void Holds::holdRequestsRoundTrip_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<port::Register>("reg");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("bits");
    QTest::addColumn<qint64>("durationNs");
    QTest::addColumn<qint64>("pid");
    using R = port::Register;
    QTest::newRow("relay for 10 minutes")
        << R"({"op":"hold","register":"data","mask":8,"bits":8,"duration":600000,"pid":4242})" << R::Data << 8
        << 8 << qint64(600'000'000'000) << qint64(4242);
    QTest::newRow("a microsecond, no pid")
        << R"({"op":"hold","register":"control","mask":4,"bits":0,"duration":0.001})" << R::Control << 4 << 0
        << qint64(1000) << qint64(0);
    QTest::newRow("a week") << R"({"op":"hold","register":"data","mask":255,"bits":1,"duration":604800000})"
                            << R::Data << 255 << 1 << qint64(604'800'000'000'000) << qint64(0);
}

void Holds::holdRequestsRoundTrip()
{
    QFETCH(QString, line);
    QFETCH(port::Register, reg);
    QFETCH(int, mask);
    QFETCH(int, bits);
    QFETCH(qint64, durationNs);
    QFETCH(qint64, pid);
    const port::Request request = port::parseRequest(line.toStdString());
    const std::string written = port::requestLine(request);
    const port::Request again = port::parseRequest(written.substr(0, written.size() - 1));
    for (const port::Request& each : {request, again}) {
        QCOMPARE(each.op, port::Request::Op::Hold);
        QCOMPARE(each.reg, reg);
        QCOMPARE(int(each.mask), mask);
        QCOMPARE(int(each.bits), bits);
        QCOMPARE(qint64(each.duration.count()), durationNs);
        QCOMPARE(qint64(each.pid), pid);
    }
}

void Holds::badHoldRequestsRefused_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("said");
    QTest::newRow("status") << R"({"op":"hold","register":"status","mask":8,"bits":8,"duration":10})"
                            << "status register is input";
    QTest::newRow("no duration") << R"({"op":"hold","register":"data","mask":8,"bits":8})"
                                 << "\"duration\"";
    QTest::newRow("zero") << R"({"op":"hold","register":"data","mask":8,"bits":8,"duration":0})"
                          << "\"duration\" must be a number of milliseconds from 0.001 to";
    QTest::newRow("past a week")
        << R"({"op":"hold","register":"data","mask":8,"bits":8,"duration":604800001})"
        << "\"duration\"";
    QTest::newRow("duration as text")
        << R"({"op":"hold","register":"data","mask":8,"bits":8,"duration":"10min"})"
        << "\"duration\"";
    QTest::newRow("no mask") << R"({"op":"hold","register":"data","bits":8,"duration":10})"
                             << "\"mask\"";
    QTest::newRow("bits past a byte")
        << R"({"op":"hold","register":"data","mask":8,"bits":256,"duration":10})"
        << "\"bits\"";
    QTest::newRow("negative pid")
        << R"({"op":"hold","register":"data","mask":8,"bits":8,"duration":10,"pid":-1})"
        << "\"pid\"";
    QTest::newRow("release without mask") << R"({"op":"release","register":"data"})"
                                          << "\"mask\"";
}

void Holds::badHoldRequestsRefused()
{
    QFETCH(QString, line);
    QFETCH(QString, said);
    try {
        port::parseRequest(line.toStdString());
        QFAIL("taken");
    } catch (const port::Error& error) {
        QCOMPARE(error.code(), port::ExitCode::Usage);
        QVERIFY2(QString(error.what()).contains(said), error.what());
    }
}

// What a client reads back from an owner that is not what it claims: an error, never a guess.
void Holds::badHoldAnswersRefused_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("held no list") << R"({"ok":true,"held":5})";
    QTest::newRow("held no object") << R"({"ok":true,"held":[7]})";
    QTest::newRow("no register")
        << R"({"ok":true,"held":[{"register":"status2","mask":8,"bits":8,"until_ns":1,"by_pid":1}]})";
    QTest::newRow("mask past a byte")
        << R"({"ok":true,"held":[{"register":"data","mask":300,"bits":0,"until_ns":1,"by_pid":1}]})";
    QTest::newRow("end a float") << R"({"ok":true,"value":8,"until_ns":1e300})";
    QTest::newRow("end as text")
        << R"({"ok":true,"held":[{"register":"data","mask":8,"bits":8,"until_ns":"soon","by_pid":1}]})";
}

void Holds::badHoldAnswersRefused()
{
    QFETCH(QString, line);
    try {
        port::parseReply(line.toStdString());
        QFAIL("taken");
    } catch (const port::Error& error) {
        QCOMPARE(error.code(), port::ExitCode::Failed);
    }
}

// Bits another client changed while they were held stay as that client left them; the others
// go back to what they were before, on time.
void Holds::putBackOnTimeSparingOthersChanges_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("othersWrite"); // -1: nobody else writes
    QTest::addColumn<int>("after");
    QTest::newRow("alone") << 0x00 << 0x08 << 0x08 << -1 << 0x00;
    QTest::newRow("low held, back high") << 0xFF << 0x08 << 0x00 << -1 << 0xFF;
    QTest::newRow("another pin set meanwhile kept") << 0x00 << 0x08 << 0x08 << 0x0A << 0x02;
    // Held 0x0F over 0xA5, then 0x3C written: bits 2,3,6,7 still as held go back to 0xA5's;
    // bits 0,1,4,5 as the other client left them.
    QTest::newRow("whole register, half changed meanwhile") << 0xA5 << 0xFF << 0x0F << 0x3C << 0xB4;
}

void Holds::putBackOnTimeSparingOthersChanges()
{
    QFETCH(int, before);
    QFETCH(int, mask);
    QFETCH(int, bits);
    QFETCH(int, othersWrite);
    QFETCH(int, after);
    port::Owner owner(port::openPort("sim", ""));
    auto other = port::ServedPort::connect(owner.socketPath());
    QVERIFY(other);
    auto asking = port::ServedPort::connect(owner.socketPath());
    // Never early, nor lost; on a machine other work keeps busy one put-back may wait a time
    // slice, so the best of a few must come within a few milliseconds (well under one when idle).
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (int round = 0; round < 3 && best >= 5'000'000; ++round) {
        writeSimData(std::uint8_t(before));
        std::uint8_t written = 0;
        const port::HeldOutput held =
            asking->hold(port::Register::Data, std::uint8_t(mask), std::uint8_t(bits), 150ms, &written);
        QCOMPARE(int(written), (before & ~mask) | (bits & mask));
        if (othersWrite >= 0)
            other->write(port::Register::Data, std::uint8_t(othersWrite));
        const Change change = changeOf(simData(), 2000ms);
        QVERIFY(change.notAfter > 0);
        QCOMPARE(int(simData()), after);
        const QString span = QString("changed %1 to %2 us after its end")
                                 .arg((change.notBefore - held.untilNs) / 1000)
                                 .arg((change.notAfter - held.untilNs) / 1000);
        qInfo("%s", qPrintable(span));
        QVERIFY2(change.notAfter >= held.untilNs, qPrintable(span));
        QVERIFY2(change.notBefore < held.untilNs + 50'000'000, qPrintable(span));
        best = std::min(best, change.notBefore - held.untilNs);
    }
    QVERIFY(best < 5'000'000);
}

// A second hold on a held line takes it over: the first one's end leaves it alone, and the
// second's puts it back to what it was before either.
void Holds::laterHoldTakesTheBitsOver()
{
    writeSimData(0x00);
    port::Owner owner(port::openPort("sim", ""));
    owner.hold(port::Register::Data, 0x08, 0x08, 100ms, 1);
    owner.hold(port::Register::Data, 0x18, 0x18, 300ms, 2);
    std::this_thread::sleep_for(200ms);
    QCOMPARE(int(simData()), 0x18);
    QCOMPARE(owner.held().size(), std::size_t(1));
    std::this_thread::sleep_for(200ms);
    QCOMPARE(int(simData()), 0x00);
    QVERIFY(owner.held().empty());
}

void Holds::releasePutsBackAtOnce()
{
    writeSimData(0x00);
    port::Owner owner(port::openPort("sim", ""));
    auto served = port::ServedPort::connect(owner.socketPath());
    served->hold(port::Register::Data, 0x06, 0x06, 10s);
    served->release(port::Register::Data, 0x02);
    QCOMPARE(int(simData()), 0x04); // only the bit released
    QCOMPARE(int(owner.held().at(0).mask), 0x04);
    served->release(port::Register::Data, 0x04);
    QCOMPARE(int(simData()), 0x00);
    QVERIFY(owner.held().empty());
}

// Nobody would put it back once the owner is gone: a relay left on for good.
void Holds::endingOwnerPutsBackWhatItHolds()
{
    writeSimData(0x01);
    auto owner = std::make_unique<port::Owner>(port::openPort("sim", ""));
    owner->hold(port::Register::Data, 0x80, 0x80, 10s, 1);
    QCOMPARE(int(simData()), 0x81);
    owner.reset();
    QCOMPARE(int(simData()), 0x01);
}

void Holds::holdsListedWithTheirEnd()
{
    port::Owner owner(port::openPort("sim", ""));
    auto served = port::ServedPort::connect(owner.socketPath());
    QVERIFY(served->held().empty());
    const auto asked = port::monotonicNs(port::Clock::now());
    served->hold(port::Register::Control, 0x04, 0x00, 5s);
    const auto held = served->held();
    QCOMPARE(held.size(), std::size_t(1));
    QCOMPARE(held[0].reg, port::Register::Control);
    QCOMPARE(int(held[0].mask), 0x04);
    QCOMPARE(int(held[0].bits), 0x00);
    QCOMPARE(held[0].pid, long(getpid()));
    QVERIFY(held[0].untilNs >= asked + 5'000'000'000 && held[0].untilNs < asked + 6'000'000'000);
}

void Holds::controlLinesResetByNextClaim_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("served");
    QTest::addColumn<port::Register>("reg");
    QTest::addColumn<bool>("reset");
    using R = port::Register;
    QTest::newRow("ppdev, control, alone") << "ppdev" << false << R::Control << true;
    QTest::newRow("ppdev, control, served") << "ppdev" << true << R::Control << false;
    QTest::newRow("ppdev, data") << "ppdev" << false << R::Data << false;
    QTest::newRow("direct, control") << "direct" << false << R::Control << false;
    QTest::newRow("sim, control") << "sim" << false << R::Control << false;
}

void Holds::controlLinesResetByNextClaim()
{
    QFETCH(QString, way);
    QFETCH(bool, served);
    QFETCH(port::Register, reg);
    QFETCH(bool, reset);
    const std::string text = way.toStdString();
    QCOMPARE(port::controlLinesResetByNextClaim(FakeWay(text, served), reg), reset);
}

QTEST_GUILESS_MAIN(Holds)
#include "tst_holds.moc"
