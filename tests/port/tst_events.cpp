// Pin events from synthetic sample streams (no sleeping): edges at the pins' levels, debounce,
// idle timeouts and heartbeats, sequence numbers; nAck's pulses from the port's interrupt; and
// the commands events run.
#include "port/basics/Error.h"
#include "port/basics/PinNames.h"
#include "port/events/CommandRunner.h"
#include "port/events/EdgeDetector.h"
#include "port/events/EventText.h"
#include "port/events/FollowEvents.h"

#include <QTemporaryDir>
#include <QTest>
#include <thread>

using namespace port;

namespace {

// "nAck falling Busy both" -> rules.
std::vector<EdgeRule> rulesOf(const QString& text)
{
    // A pin and its edge take two words, so the loop steps by two; a last word without a partner
    // is left out, and empty text gives no rules.
    const QStringList words = text.split(' ', Qt::SkipEmptyParts);
    std::vector<EdgeRule> rules;
    // The rule keeps the address of the pin that pinNamed returns by reference, so that pin must
    // outlive the plan built from the rule.
    for (int i = 0; i + 1 < words.size(); i += 2)
        rules.push_back({&pinNamed(words[i].toStdString()), *edgeNamed(words[i + 1].toStdString())});
    return rules;
}

// Nanoseconds in a millisecond: the streams are written in milliseconds, the detector counts in
// nanoseconds.
constexpr std::int64_t ms = 1'000'000;

QString describe(const PinEvent& e)
{
    // An idle event has no pin, so idle() is asked before e.pin is followed. The time is cut to
    // whole milliseconds, which loses nothing for the times these streams use.
    return QString("%1 %2 %3")
        .arg(e.sequence)
        .arg(e.idle() ? QString("idle")
                      : QString::fromLatin1(e.pin->name.data(), e.pin->name.size()) + " " +
                            QString::fromLatin1(e.edgeName().data()))
        .arg(e.timeNs / ms);
}

// Runs a stream of "S@10:0x40" (status sampled at 10 ms), "D@..." (data), "T@30" (a tick);
// the events in order, and "end T" where a tick said the idle timeout ended the run.
QString run(EdgeDetector& detector, const QString& stream)
{
    QStringList seen;
    std::vector<PinEvent> out;
    for (const QString& token : stream.split(' ', Qt::SkipEmptyParts)) {
        const QString kind = token.section('@', 0, 0);
        const QString rest = token.section('@', 1);
        // "S@10:0x40" leaves "10:0x40" in rest, so t is 10'000'000 ns. A tick has no colon, and
        // the whole of its rest is then the time.
        const std::int64_t t = rest.section(':', 0, 0).toLongLong() * ms;
        // Stays true for a sample: only a tick can report that the idle timeout has passed.
        bool goOn = true;
        if (kind == "T")
            goOn = detector.tick(t, out);
        else
            detector.sample(kind == "S" ? Register::Status : Register::Data,
                            static_cast<std::uint8_t>(rest.section(':', 1).toInt(nullptr, 16)), t, out);
        for (const PinEvent& e : out)
            seen << describe(e);
        // Emptied after each token, so that no event is described twice.
        out.clear();
        // Looked at after the events are noted, so what the last tick reported stands before
        // "end". The tokens after it are never fed in.
        if (!goOn) {
            seen << "end " + QString::number(t / ms);
            break;
        }
    }
    return seen.join("; ");
}

// A port whose status reads nAck high, and which counts its reads.
class StatusPort final : public Port
{
public:
    std::uint8_t read(Register) override
    {
        ++reads;
        // Bit 6 (0x40) is set in 0xD8, whichever register is asked for. The level never changes,
        // so no edge can come from the samples: events seen with this port come from the
        // interrupts alone.
        return 0xD8;
    }
    void write(Register, std::uint8_t) override {}
    std::string_view via() const override { return "sim"; }
    int reads = 0;
};

} // namespace

// Qt Test runs each private slot as a test, once for each row that the slot of the same name
// ending in _data adds. Every test builds its own detector, port or runner, so none depends on
// another having run.
class TestEvents : public QObject
{
    Q_OBJECT

private slots:
    void edgesFromSamples_data();
    void edgesFromSamples();
    void pulsesFromInterrupts_data();
    void pulsesFromInterrupts();
    void waitingOthersEndABatchFlatOut_data();
    void waitingOthersEndABatchFlatOut();
    void registersOfTheRules();
    void eventTexts();
    void commandsForEvents_data();
    void commandsForEvents();
};

void TestEvents::edgesFromSamples_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<int>("debounceMs");
    QTest::addColumn<int>("idleMs"); // -1: none
    QTest::addColumn<bool>("heartbeat");
    QTest::addColumn<QString>("stream");
    QTest::addColumn<QString>("events");

    // nAck is bit 6 of the status: high at 0 ms, low at 5, high at 10, low at 15. That makes
    // falling edges at 5 and 15 and one rising edge at 10.
    const QString square = "S@0:0x40 S@5:0x00 S@10:0x40 S@15:0x00";
    QTest::newRow("falling") << "nAck falling" << 0 << -1 << false << square
                             << "1 nAck falling 5; 2 nAck falling 15";
    QTest::newRow("rising") << "nAck rising" << 0 << -1 << false << square << "1 nAck rising 10";
    QTest::newRow("both") << "10 both" << 0 << -1 << false << square
                          << "1 nAck falling 5; 2 nAck rising 10; 3 nAck falling 15";
    QTest::newRow("one pin in two rules is both") << "nAck rising nAck falling" << 0 << -1 << false << square
                                                  << "1 nAck falling 5; 2 nAck rising 10; 3 nAck falling 15";
    QTest::newRow("the first sample only settles the level")
        << "nAck both" << 0 << -1 << false << "S@0:0x40 S@3:0x40 T@10"
        << "";
    // Bits 3, 4, 5 and 7 change here, but 0x00, 0x08 and 0xB8 all have bit 6 clear, so nAck stays
    // low.
    QTest::newRow("other lines of the register are no edge")
        << "nAck both" << 0 << -1 << false << "S@0:0x00 S@5:0x08 S@6:0xB8 T@9"
        << "";
    // Busy's register bit is inverted: bit 7 cleared is the pin high.
    QTest::newRow("Busy at its pin's level")
        << "Busy rising" << 0 << -1 << false << "S@0:0x80 S@5:0x00 S@9:0x80"
        << "1 Busy rising 5";
    QTest::newRow("a data pin by number") << "5 rising" << 0 << -1 << false << "D@0:0x00 D@5:0x08"
                                          << "1 D3 rising 5";
    // High from 10 to 15 ms only. The ticks at 40 and 100 show that the dropped change isn't
    // reported late either.
    QTest::newRow("5 ms glitch under 20 ms debounce")
        << "nAck both" << 20 << -1 << false << "S@0:0x00 S@10:0x40 S@15:0x00 T@40 T@100"
        << "";
    // The tick at 25 finds the rise held for 15 ms, too short. The sample at 40 already shows the
    // opposite level, yet the rise has by then lasted 30 ms and must be reported before the fall
    // is taken up. The fall is then held 19 ms at 59 and 20 ms at 60.
    QTest::newRow("30 ms change under 20 ms debounce: timed at its edge")
        << "nAck both" << 20 << -1 << false << "S@0:0x00 S@10:0x40 T@25 S@40:0x00 T@59 T@60"
        << "1 nAck rising 10; 2 nAck falling 40";
    QTest::newRow("held 19 ms of 20: not yet")
        << "nAck rising" << 20 << -1 << false << "S@0:0x00 S@10:0x40 T@29"
        << "";
    QTest::newRow("held 20 ms of 20: an event")
        << "nAck rising" << 20 << -1 << false << "S@0:0x00 S@10:0x40 T@30"
        << "1 nAck rising 10";
    QTest::newRow("held by a later sample, no tick")
        << "nAck rising" << 20 << -1 << false << "S@0:0x00 S@10:0x40 S@31:0x40"
        << "1 nAck rising 10";
    // The rise at 10 is gone by 12 and must leave no start time behind: counted from 10, the tick
    // at 39 would already report it. From 20 it has 19 ms at 39 and 20 ms at 40.
    QTest::newRow("after a glitch the next edge is timed from itself")
        << "nAck rising" << 20 << -1 << false << "S@0:0x00 S@10:0x40 S@12:0x00 S@20:0x40 T@39 T@40"
        << "1 nAck rising 20";
    // nAck rises at 2 and Busy, inverted, at 4. Both pass their 10 ms at the same tick, so the
    // numbers have to follow the times of the edges, not the order of the rules, where Busy is
    // first.
    QTest::newRow("two pins, numbered in the order their edges came")
        << "Busy both nAck both" << 10 << -1 << false << "S@0:0x80 S@2:0xC0 S@4:0x40 T@20"
        << "1 nAck rising 2; 2 Busy rising 4";
    QTest::newRow("idle timeout ends the run")
        << "nAck both" << 0 << 100 << false << "S@0:0x00 T@50 T@99 T@100 T@200"
        << "end 100";
    // The time runs from the edge at 60: 99 ms have passed at 159 and 100 at 160.
    QTest::newRow("an event starts the idle time again")
        << "nAck both" << 0 << 100 << false << "S@0:0x00 S@60:0x40 T@120 T@159 T@160"
        << "1 nAck rising 60; end 160";
    // The level never held for 20 ms, so the idle time still runs from 0 and ends at 100, not at
    // 160 or later.
    QTest::newRow("a glitch does not")
        << "nAck both" << 20 << 100 << false << "S@0:0x00 S@60:0x40 S@62:0x00 T@100"
        << "end 100";
    // With a heartbeat the timeout makes an event and the run goes on. Each event, idle or edge,
    // starts the next 100 ms: from 100 to 200, then from the edge at 210 to 310.
    QTest::newRow("heartbeat: idle events, numbered with the edges")
        << "nAck rising" << 0 << 100 << true << "S@0:0x00 T@100 T@150 T@200 S@210:0x40 T@309 T@310"
        << "1 idle 100; 2 idle 200; 3 nAck rising 210; 4 idle 310";
}

void TestEvents::edgesFromSamples()
{
    QFETCH(QString, rules);
    QFETCH(int, debounceMs);
    QFETCH(int, idleMs);
    QFETCH(bool, heartbeat);
    QFETCH(QString, stream);
    QFETCH(QString, events);
    EventPlan plan;
    plan.rules = rulesOf(rules);
    plan.debounce = std::chrono::milliseconds(debounceMs);
    // -1 leaves the plan's own default in place, which stands for no timeout.
    if (idleMs >= 0)
        plan.idleTimeout = std::chrono::milliseconds(idleMs);
    plan.heartbeat = heartbeat;
    EdgeDetector detector(plan);
    QCOMPARE(run(detector, stream), events);
}

// Each wait's interrupts, "2@5" (two seen at 5 ms) or "0" (none in time): every interrupt is
// one pulse at the time it was seen, and the status is read once after each wait that saw any.
void TestEvents::pulsesFromInterrupts_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("waits");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("reads");

    // The reads are one for the run itself and one for each wait that saw interrupts: 1 + 2 = 3
    // here, though three interrupts came.
    QTest::newRow("two at once, then one")
        << "nAck falling"
        << "0 2@5 0 1@9" << 3 << "1 nAck falling 5; 2 nAck falling 5; 3 nAck falling 9" << 3;
    // One interrupt stands for a whole pulse, so it gives a falling and a rising event with the
    // same time; two interrupts reach the count of 4.
    QTest::newRow("both edges at the interrupt's time")
        << "nAck both"
        << "1@5 1@7" << 4 << "1 nAck falling 5; 2 nAck rising 5; 3 nAck falling 7; 4 nAck rising 7" << 3;
    QTest::newRow("rising only") << "nAck rising"
                                 << "0 0 1@3" << 1 << "1 nAck rising 3" << 2;
    // The count of 1 is never reached; the run ends because the script is used up.
    QTest::newRow("no interrupt, no event") << "nAck both"
                                            << "0 0 0" << 1 << "" << 1;
    // The refusal has to come before the port is touched, hence no reads.
    QTest::newRow("another pin refused") << "Busy rising"
                                         << "1@5" << 1 << "refused" << 0;
}

void TestEvents::pulsesFromInterrupts()
{
    QFETCH(QString, rules);
    QFETCH(QString, waits);
    QFETCH(int, count);
    QFETCH(QString, events);
    QFETCH(int, reads);

    const QStringList script = waits.split(' ');
    int next = 0;
    FollowPlan plan;
    plan.events.rules = rulesOf(rules);
    plan.count = static_cast<std::uint64_t>(count);
    QStringList seen;
    plan.event = [&](const PinEvent& e) { seen << describe(e); };
    // Keeps waitForAcks from reading past the end of the script, as long as a stop is asked for
    // before each wait. Where the last wait also completes the count, this is true as well, and
    // the run must still end as Count.
    plan.stopRequested = [&] { return next >= script.size(); };
    plan.waitForAcks = [&](std::chrono::nanoseconds longest) {
        // A failing QVERIFY returns without a value, which the outer lambda can't do as it returns
        // what was seen. The inner one takes that return; the test is still marked as failed.
        [&] {
            QVERIFY(longest > std::chrono::nanoseconds(0) && longest <= std::chrono::milliseconds(200));
        }();
        const QString wait = script[next++];
        AckInterrupts::Seen interrupts;
        interrupts.count = wait.section('@', 0, 0).toInt();
        // "2@5" becomes a point 5 ms after the steady clock's epoch, and describe() prints 5 only
        // if the event's time is counted from that epoch. "0" has no time and gives the epoch
        // itself.
        interrupts.at =
            std::chrono::steady_clock::time_point(std::chrono::milliseconds(wait.section('@', 1).toInt()));
        return interrupts;
    };
    StatusPort port;
    try {
        const FollowEnd end = followEvents(port, plan);
        // A row that expects no events ends by the script, the others by their count. The refused
        // row throws before it gets here.
        QCOMPARE(end, events.isEmpty() ? FollowEnd::Stopped : FollowEnd::Count);
    } catch (const Error& error) {
        QCOMPARE(error.code(), ExitCode::Usage);
        seen << "refused";
    }
    QCOMPARE(seen.join("; "), events);
    QCOMPARE(port.reads, reads);
}

void TestEvents::waitingOthersEndABatchFlatOut_data()
{
    QTest::addColumn<int>("waiting");
    QTest::addColumn<int>("readsAtMost"); // between two samples' betweenSamples
    // A request waiting for the port the follower keeps is let in after one sample, not 256.
    QTest::newRow("someone waits") << 1 << 1;
    QTest::newRow("nobody waits") << 0 << 256;
}

void TestEvents::waitingOthersEndABatchFlatOut()
{
    QFETCH(int, waiting);
    QFETCH(int, readsAtMost);
    // The plan holds only a pointer to this, so it must live until followEvents returns.
    const std::atomic<int> others{waiting};
    StatusPort port;
    FollowPlan plan;
    plan.events.rules = rulesOf("nAck falling");
    // No pause between samples: this is the case in which they are taken in batches.
    plan.interval = std::chrono::nanoseconds(0);
    plan.othersWaiting = &others;
    int calls = 0, readsBefore = 0, mostBetween = 0;
    plan.betweenSamples = [&] {
        // Reads since the last call, of which the largest is kept. The reads before the first call
        // count too, as readsBefore starts at 0.
        mostBetween = std::max(mostBetween, port.reads - readsBefore);
        readsBefore = port.reads;
        ++calls;
    };
    plan.stopRequested = [&] { return calls >= 20; };
    QCOMPARE(followEvents(port, plan), FollowEnd::Stopped);
    QCOMPARE(calls, 20);
    QVERIFY2(port.reads > 1, "it sampled");
    // Compared for equality, so a batch that got shorter when nobody waits fails as well as one
    // that got longer.
    QCOMPARE(mostBetween, readsAtMost);
}

void TestEvents::registersOfTheRules()
{
    EventPlan plan;
    plan.rules = rulesOf("nAck both D3 rising Busy falling");
    // Two of the three rules are on the status register and the first of them comes before the
    // data pin. The result still names each register once, data first.
    QCOMPARE(EdgeDetector(plan).registers(), (std::vector<Register>{Register::Data, Register::Status}));
}

void TestEvents::eventTexts()
{
    // The false is the level after the edge: it gives both "falling" and "L". 0x38 is 56 in
    // decimal, and its bit 6 is clear, as nAck low needs.
    const PinEvent edge{7, &pinNamed("nAck"), false, Register::Status, 0x38, 123456789};
    QCOMPARE(QString::fromStdString(eventJson(edge)),
             R"({"seq":7,"edge":"falling","pin":10,"name":"nAck","level":"L","register":"status","value":56,)"
             R"("time_ns":123456789})");
    QCOMPARE(eventEnvironment(edge),
             (std::vector<std::string>{"VOLTARIX_SEQ=7", "VOLTARIX_EDGE=falling",
                                       "VOLTARIX_TIME_NS=123456789", "VOLTARIX_PIN=10", "VOLTARIX_NAME=nAck",
                                       "VOLTARIX_LEVEL=L", "VOLTARIX_REGISTER=status", "VOLTARIX_VALUE=56"}));
    // Without a pin the event is idle, and its JSON leaves out the pin, level, register and value
    // instead of writing empty ones.
    PinEvent idle;
    idle.sequence = 8;
    idle.timeNs = 5;
    QCOMPARE(QString::fromStdString(eventJson(idle)), R"({"seq":8,"edge":"idle","time_ns":5})");
    QCOMPARE(eventTitle(idle), std::string("event 8 (idle)"));
}

void TestEvents::commandsForEvents_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("skip");
    QTest::addColumn<int>("parallel");
    QTest::addColumn<QStringList>("reports"); // in order, each a prefix of the line
    QTest::addColumn<QString>("written");     // what the commands left in out (%1)

    // cat copies what the command gets on its standard input, the event's JSON. The sleep keeps
    // the first command running while the next events are handed in.
    const QString sleepy = "sleep 0.3; cat >> %1";
    QTest::newRow("each waits its turn") << QStringList{"sh", "-c", sleepy} << false << 1
                                         << QStringList{"event 1 (nAck falling): 'sh' exited with status 0",
                                                        "event 2 (nAck rising): 'sh' exited with status 0",
                                                        "event 3 (nAck falling): 'sh' exited with status 0"}
                                         << R"({"seq":1,"edge":"falling")"
                                            "\n"
                                            R"({"seq":2,"edge":"rising")"
                                            "\n"
                                            R"({"seq":3,"edge":"falling")";
    // The skips are reported at once, so they come before the exit of the command that caused
    // them, and only event 1 is written.
    QTest::newRow("skipped while one runs")
        << QStringList{"sh", "-c", sleepy} << true << 1
        << QStringList{"event 2 (nAck rising) skipped: the command is still running for event 1 (nAck "
                       "falling)",
                       "event 3 (nAck falling) skipped: the command is still running for event 1 (nAck "
                       "falling)",
                       "event 1 (nAck falling): 'sh' exited with status 0"}
        << R"({"seq":1,"edge":"falling")";
    // Skipping is on, but three may run at once, so none of the three events is skipped.
    QTest::newRow("failing: its status") << QStringList{"sh", "-c", "cat >> %1; exit 3"} << true << 3
                                         << QStringList{"event 1 (nAck falling): 'sh' exited with status 3",
                                                        "event 2 (nAck rising): 'sh' exited with status 3",
                                                        "event 3 (nAck falling): 'sh' exited with status 3"}
                                         << "";
    QTest::newRow("missing")
        << QStringList{"/nonexistent/doorbell"} << false << 1
        << QStringList{"event 1 (nAck falling): could not run '/nonexistent/doorbell': No such "
                       "file or directory (ENOENT)",
                       "event 2", "event 3"}
        << "";
}

void TestEvents::commandsForEvents()
{
    QFETCH(QStringList, command);
    QFETCH(bool, skip);
    QFETCH(int, parallel);
    QFETCH(QStringList, reports);
    QFETCH(QString, written);
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    std::vector<std::string> words;
    // replace() changes the string it is called on, so it works on a copy of the fetched word.
    for (const QString& w : command)
        words.push_back(QString(w).replace("%1", out).toStdString());
    QStringList said;
    {
        // The callback adds to said, which is declared outside this block and so outlives the
        // runner.
        CommandRunner runner(
            words, RunPolicy{static_cast<std::size_t>(parallel), skip, 1000},
            [&](const std::string& message, const std::string&) { said << QString::fromStdString(message); });
        // Odd numbers are falling edges and even ones rising, as the expected reports have it.
        for (std::uint64_t i = 1; i <= 3; ++i)
            runner.handle(PinEvent{i, &pinNamed("nAck"), i % 2 == 0, Register::Status, 0, 0});
        // All reports are expected to be in said once this returns; the checks below rely on it.
        runner.finish(true);
    }
    // Checked first, as the loop below indexes said by the length of reports.
    QCOMPARE(said.size(), reports.size());
    if (command.size() > 2 && parallel > 1)
        said.sort(); // run at once: they end in any order
    for (int i = 0; i < reports.size(); ++i)
        QVERIFY2(said[i].startsWith(reports[i]), qPrintable(said.join('\n')));
    QFile file(out);
    // A command that could not be started leaves no file, which counts as nothing written.
    const QString got = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    QStringList heads;
    for (const QString& line : got.split('\n', Qt::SkipEmptyParts))
        heads << line.section(',', 0, 1);
    // Empty means two things: for a command that can't run, nothing may be written; for the
    // failing sh row, whose three commands append at the same time, the contents are not compared.
    if (written.isEmpty() && command.first() != "sh")
        QCOMPARE(got, QString());
    else if (!written.isEmpty())
        QCOMPARE(heads.join('\n'), written);
}

// No application object is made, so nothing in these tests may need an event loop.
QTEST_APPLESS_MAIN(TestEvents)
#include "tst_events.moc"
