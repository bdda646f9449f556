// Timed results outside what was asked: where the limits lie, and a port that stalls (as a
// busy machine or a slow card makes it) counted and said for pulses, sequences and triggers.

#include "port/access/BorrowedPort.h"
#include "port/access/SharedPort.h"
#include "port/basics/Pins.h"
#include "port/owning/TimingWarnings.h"
#include "port/sequence/Player.h"
#include "port/timing/PulseDriver.h"
#include "port/timing/Tolerance.h"
#include "port/timing/Trigger.h"

#include <QTest>
#include <array>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Registers in memory; each write the rule picks takes stall longer, as a port held up does.
class StallingPort final : public port::Port
{
public:
    using Rule = std::function<bool(port::Register, std::uint8_t value, std::uint8_t before)>;
    StallingPort(std::chrono::nanoseconds stall, Rule stalls) : stall(stall), stalls(std::move(stalls)) {}

    std::uint8_t read(port::Register r) override { return registers[static_cast<std::size_t>(r)]; }
    void write(port::Register r, std::uint8_t value) override
    {
        std::uint8_t& held = registers[static_cast<std::size_t>(r)];
        if (stalls(r, value, held))
            std::this_thread::sleep_for(stall);
        held = value;
    }
    std::string_view via() const override { return "stalling"; }

private:
    std::array<std::uint8_t, 3> registers{};
    std::chrono::nanoseconds stall;
    Rule stalls;
};

} // namespace

class Tolerance : public QObject
{
    Q_OBJECT
private slots:
    void limits_data();
    void limits();
    void stalledPulsesAreCounted();
    void stalledStepsAreCounted();
    void aStalledResetIsAWarning();
};

void Tolerance::limits_data()
{
    QTest::addColumn<qint64>("askedUs");
    QTest::addColumn<double>("achievedUs");
    QTest::addColumn<bool>("outside");
    // The larger of 10 % and 200 us.
    QTest::newRow("2 ms, 199 us long") << qint64(2000) << 2199.0 << false;
    QTest::newRow("2 ms, 201 us long") << qint64(2000) << 2201.0 << true;
    QTest::newRow("2 ms, 201 us short") << qint64(2000) << 1799.0 << true;
    QTest::newRow("100 ms, 9 ms long") << qint64(100000) << 109000.0 << false;
    QTest::newRow("100 ms, 11 ms long") << qint64(100000) << 111000.0 << true;
    QTest::newRow("20 us, 199 us long") << qint64(20) << 219.0 << false;
    QTest::newRow("20 us, 201 us long") << qint64(20) << 221.0 << true;
}

void Tolerance::limits()
{
    QFETCH(qint64, askedUs);
    QFETCH(double, achievedUs);
    QFETCH(bool, outside);
    QCOMPARE(port::widthOutOfTolerance(std::chrono::microseconds(askedUs), achievedUs), outside);
    QVERIFY(!port::lateOutOfTolerance(999.0));
    QVERIFY(port::lateOutOfTolerance(1001.0));
}

// Each pulse's ending write held up 2 ms: every one of a 200 us train is far off, and said.
void Tolerance::stalledPulsesAreCounted()
{
    StallingPort stalling(2ms, [](port::Register, std::uint8_t value, std::uint8_t before) {
        return (before & 1) && !(value & 1); // D0 going back low
    });
    port::PulsePlan plan;
    plan.pin = port::findPin("D0");
    plan.width = 200us;
    plan.count = 5;
    plan.period = 5ms;
    const port::PulseReport report = port::drivePulses(stalling, plan);
    QCOMPARE(report.widths.count(), std::uint64_t(5));
    QCOMPARE(report.outOfTolerance, std::uint64_t(5));
    const auto warning = port::pulsesWarning(plan, report, false);
    QVERIFY(warning);
    QVERIFY2(warning->starts_with("5 in 5 pulses were held more than 10 % or 200 us off"), warning->c_str());
    QVERIFY2(warning->find("without real time") != std::string::npos, warning->c_str());
}

// Every write of the data register takes 4 ms: steps 1 ms apart fall further behind each time,
// the first too (reached half its write late), and each is counted.
void Tolerance::stalledStepsAreCounted()
{
    StallingPort stalling(
        4ms, [](port::Register r, std::uint8_t, std::uint8_t) { return r == port::Register::Data; });
    port::Sequence sequence;
    for (int i = 0; i < 4; ++i)
        sequence.steps.push_back(
            {std::chrono::milliseconds(i), port::Register::Data, 0xFF, std::uint8_t(i + 1)});
    sequence.end = sequence.steps.back().at;
    // The warm-up writes before the first step take the stall too: only the steps are counted.
    const port::PlayReport report = port::playSequence(stalling, sequence);
    QCOMPARE(report.achieved.size(), std::size_t(4));
    QCOMPARE(report.lateSteps, std::uint64_t(4));
    const auto warning = port::stepsWarning(report, true);
    QVERIFY(warning);
    QVERIFY2(warning->starts_with("4 in 4 steps were more than 1 ms late"), warning->c_str());
    QVERIFY2(warning->find("although it was timed under real time") != std::string::npos, warning->c_str());
}

// The reset's write held up 2 ms: the trigger comes out 1 ms longer (the middle of that write),
// far off its 2 ms, and the warning names its code.
void Tolerance::aStalledResetIsAWarning()
{
    StallingPort stalling(2ms, [](port::Register r, std::uint8_t value, std::uint8_t before) {
        return r == port::Register::Data && value == 0 && before == 7;
    });
    port::SharedPort shared(port::borrowPort(stalling));
    port::TriggerSender sender(shared);
    const port::TriggerResult result = sender.send({7, 2ms, 0});
    QVERIFY2(result.widthUs > 2800, qPrintable(QString::number(result.widthUs)));
    const auto warning = port::triggerWarning(result, false);
    QVERIFY(warning);
    QVERIFY2(warning->starts_with("trigger 7: a trigger of 2000.0 us was held"), warning->c_str());
}

QTEST_APPLESS_MAIN(Tolerance)
#include "tst_tolerance.moc"
