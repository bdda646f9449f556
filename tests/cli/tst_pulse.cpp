// pulse on the simulated port: the pin goes to the level opposite its idle one and back,
// the widths achieved are reported, bad plans touch nothing, and a signal mid-pulse puts
// the pin back before the program ends.
#include "SimTool.h"
#include "port/timing/RealTime.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <algorithm>
#include <csignal>

class TestPulse : public QObject
{
    Q_OBJECT

private slots:
    void reportsAchievedWidths();
    void drivesOppositeOfIdle_data();
    void drivesOppositeOfIdle();
    void signalPutsThePinBack_data();
    void signalPutsThePinBack();
    void servedPulsesAreTimedByTheOwner();
    void badPlanExitsTwo_data();
    void badPlanExitsTwo();
    void headerComesFirst();
    void terminalShowsProgress();
};

// Widths measured on a shared build machine: the median is close, single pulses may run
// long when the scheduler steps in, but none is short: a trigger pulse too short may be missed.
void TestPulse::reportsAchievedWidths()
{
    SimTool tool;
    const auto r =
        tool.run({"--json", "pulse", "D0", "--width", "200us", "--count", "50", "--period", "1ms"});
    QCOMPARE(r.exitCode, 0);
    const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(report.value("pin").toString(), QString("D0"));
    QCOMPARE(report.value("pin_number").toInt(), 2);
    QCOMPARE(report.value("asked_us").toDouble(), 200.0);
    QCOMPARE(report.value("done").toInt(), 50);
    QVERIFY(!report.contains("stopped_by"));
    std::vector<double> widths;
    for (const QJsonValue& width : report.value("achieved_us").toArray())
        widths.push_back(width.toDouble());
    QCOMPARE(widths.size(), std::size_t(50));
    for (double width : widths)
        QVERIFY2(width > 199.0, qPrintable(QString::number(width)));
    std::sort(widths.begin(), widths.end());
    const QJsonObject summary = report.value("summary_us").toObject();
    QCOMPARE(summary.value("min").toDouble(), widths.front());
    QCOMPARE(summary.value("max").toDouble(), widths.back());
    QCOMPARE(summary.value("median").toDouble(), widths[24]);
    QCOMPARE(summary.value("p99").toDouble(), widths[49]);
    // Real-time scheduling exactly where this process may have it too (same limits and
    // capabilities); locked memory depends on the process's size as well: said, either way.
    bool granted = false;
    {
        const port::RealTimeScope probe;
        granted = probe.scheduling();
    }
    QCOMPARE(report.value("realtime"), QJsonValue(granted));
    QVERIFY(report.value("memory_locked").isBool());
}

void TestPulse::drivesOppositeOfIdle_data()
{
    QTest::addColumn<QString>("reg");
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("idle");
    QTest::addColumn<int>("during");

    QTest::newRow("D0 low") << "data" << 0x00 << "D0"
                            << "L" << 0x01;
    QTest::newRow("D7 high") << "data" << 0xFF << "pin9"
                             << "H" << 0x7F;
    // nStrobe is inverted by the port: bit 0 clear is the pin high, its idle level.
    QTest::newRow("nStrobe high") << "control" << 0x0C << "nStrobe"
                                  << "H" << 0x0D;
    QTest::newRow("nInit low") << "control" << 0x08 << "16"
                               << "L" << 0x0C;
}

// A second process watches the register while the pulse runs: it sees the pin go and come back.
void TestPulse::drivesOppositeOfIdle()
{
    QFETCH(QString, reg);
    QFETCH(int, before);
    QFETCH(QString, pin);
    QFETCH(QString, idle);
    QFETCH(int, during);
    SimTool tool;
    tool.writeRegister(reg, before);
    auto watch = tool.start({"watch", reg, "--format", "csv", "--interval", "0", "--count", "3"});
    QString log; // the header and the first sample, before any pulse
    QTRY_VERIFY_WITH_TIMEOUT((log += watch->readAllStandardOutput(), log.count('\n') == 2), 20000);
    const auto r = tool.run({"--json", "pulse", pin, "--width", "300ms"});
    QCOMPARE(r.exitCode, 0);
    const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(report.value("idle").toString(), idle);
    QCOMPARE(report.value("active").toString(), QString(idle == "H" ? "L" : "H"));

    const auto seen = SimTool::finish(*watch);
    QCOMPARE(seen.exitCode, 0);
    QStringList values;
    for (const QString& row : (log + seen.out).split('\n', Qt::SkipEmptyParts).mid(1))
        values.append(row.section(',', 2, 2));
    QCOMPARE(values,
             (QStringList{QString::number(before), QString::number(during), QString::number(before)}));
    QCOMPARE(tool.readRegister(reg), before);
}

void TestPulse::signalPutsThePinBack_data()
{
    QTest::addColumn<bool>("served"); // timed by a serve for the command, or by the command
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM") << false << SIGTERM << 143 << "SIGTERM";
    QTest::newRow("Ctrl-C") << false << SIGINT << 130 << "SIGINT";
    QTest::newRow("served, Ctrl-C") << true << SIGINT << 130 << "SIGINT";
}

void TestPulse::signalPutsThePinBack()
{
    QFETCH(bool, served);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, name);
    SimTool tool;
    tool.writeRegister("control", 0x0C);
    std::unique_ptr<QProcess> serve;
    if (served) {
        serve = tool.start({"serve"});
        QTRY_VERIFY_WITH_TIMEOUT(tool.run({"--json", "read", "data"}).out.contains("\"served\":true"), 20000);
    }
    auto pulse = tool.start({"pulse", "nStrobe", "--width", "20s"});
    QTRY_COMPARE_WITH_TIMEOUT(tool.readRegister("control"), 0x0D, 20000); // nStrobe active: the pin low
    QElapsedTimer timer;
    timer.start();
    SimTool::signal(*pulse, signal);
    const auto r = SimTool::finish(*pulse, 20000);
    // Well short of the pulse's 20 s, however slow a sanitized start on a loaded machine.
    QVERIFY2(timer.elapsed() < 15000, "the signal must cut the pulse short, not wait for its end");
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(tool.readRegister("control"), 0x0C);
    QVERIFY2(
        r.err.contains("stopped by " + name + " after 0 of 1 pulses; nStrobe is back at its idle level, H"),
        qPrintable(r.err));
    if (serve) {
        SimTool::signal(*serve, SIGTERM);
        QCOMPARE(SimTool::finish(*serve, 20000).exitCode, 0);
    }
}

// Served, the owner times the pulses on its own clock: a command stopped (SIGSTOP) mid-pulse
// does not stretch them, as one request per edge would.
void TestPulse::servedPulsesAreTimedByTheOwner()
{
    SimTool tool;
    tool.writeRegister("data", 0);
    auto serve = tool.start({"serve"});
    QTRY_VERIFY_WITH_TIMEOUT(tool.run({"--json", "read", "data"}).out.contains("\"served\":true"), 20000);
    // Pulses long enough to be seen mid-way by a read that takes a second to start under the
    // sanitizers; the command stopped for longer than a pulse.
    auto pulse = tool.start({"--json", "pulse", "D0", "--width", "2s", "--count", "2", "--period", "4s"});
    QTRY_COMPARE_WITH_TIMEOUT(tool.readRegister("data"), 1, 20000);
    // A command already ended has no PID: kill(0, ...) would stop this test's whole group.
    const auto pid = static_cast<pid_t>(pulse->processId());
    QVERIFY2(pid > 0 && pulse->state() == QProcess::Running, "the pulse ended before it was seen");
    ::kill(pid, SIGSTOP);
    QTest::qWait(3000);
    ::kill(pid, SIGCONT);
    const auto r = SimTool::finish(*pulse, 20000);
    QCOMPARE(r.exitCode, 0);
    const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QVERIFY(report.value("served").toBool());
    QCOMPARE(report.value("done").toInt(), 2);
    for (const QJsonValue& width : report.value("achieved_us").toArray())
        // Short of the client's 3 s stop: the owner timed it, however loaded the machine.
        QVERIFY2(width.toDouble() > 1999990 && width.toDouble() < 2900000,
                 qPrintable(QString::number(width.toDouble())));
    QCOMPARE(tool.readRegister("data"), 0);
    SimTool::signal(*serve, SIGTERM);
    QCOMPARE(SimTool::finish(*serve, 20000).exitCode, 0);
}

void TestPulse::badPlanExitsTwo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");
    QTest::newRow("no such pin") << QStringList{"pin26"} << "'pin26'";
    QTest::newRow("empty pin") << QStringList{""} << "''";
    QTest::newRow("input pin") << QStringList{"Busy"} << "pin 11 (Busy) is not an output";
    QTest::newRow("ground pin") << QStringList{"18"} << "pin 18 (GND) is not an output";
    QTest::newRow("width under 1us") << QStringList{"D0", "--width", "999ns"} << "at least 1us";
    QTest::newRow("width zero") << QStringList{"D0", "--width", "0"} << "at least 1us";
    QTest::newRow("width without unit") << QStringList{"D0", "--width", "10"} << "'10'";
    QTest::newRow("count zero") << QStringList{"D0", "--count", "0"} << "'0'";
    QTest::newRow("period not over width")
        << QStringList{"D0", "--count", "2", "--width", "1ms", "--period", "1ms"}
        << "--period must be longer";
    QTest::newRow("period garbage") << QStringList{"D0", "--period", "soon"} << "'soon'";
}

// Nothing is driven: the port is not even opened, so its file is never made.
void TestPulse::badPlanExitsTwo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    SimTool tool;
    const auto r = tool.run(QStringList{"pulse"} + arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(named), qPrintable(r.err));
    QVERIFY(!QFile::exists(tool.runtimeDir() + "/voltarix-sim"));
}

// In a pipe: the header line arrives while the train is still running, and the output is
// the header and the result, nothing in between.
void TestPulse::headerComesFirst()
{
    SimTool tool;
    tool.writeRegister("data", 0x00);
    auto pulse = tool.start({"pulse", "D0", "--width", "300ms", "--count", "3", "--period", "1s"});
    QString out;
    QTRY_VERIFY_WITH_TIMEOUT((out += pulse->readAllStandardOutput(), out.contains('\n')), 20000);
    QVERIFY2(pulse->state() == QProcess::Running, "the header came only when the train had ended");
    QCOMPARE(out,
             QString("sim (simulated, loopback plug in): D0 (pin 2) idle L, driven H for 300 ms, 3 times "
                     "every 1 s\n"));
    const auto r = SimTool::finish(*pulse);
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = (out + r.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].startsWith("achieved over 3 pulses (us): min "), qPrintable(lines[1]));
    QVERIFY(!r.out.contains('\r'));
}

// On a terminal a long train counts its pulses on one line, which the result then replaces.
void TestPulse::terminalShowsProgress()
{
    const QString tmuxPath = QStandardPaths::findExecutable("tmux");
    if (tmuxPath.isEmpty())
        QSKIP("tmux is not installed (Debian package tmux; scripts/test installs it)");
    SimTool tool;
    tool.writeRegister("data", 0x00);
    const auto tmux = [&](const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(tool.environment());
        process.start(tmuxPath, QStringList{"-S", tool.runtimeDir() + "/tmux"} + arguments);
        process.waitForFinished(20000);
        return QString(process.readAllStandardOutput());
    };
    const auto screen = [&] { return tmux({"capture-pane", "-p", "-t", "pulse"}); };
    tmux({"new-session", "-d", "-s", "pulse", "-x", "100", "-y", "10", "env", "PS1=ready$ ", "TERM=xterm",
          "bash", "--norc", "--noprofile"});
    QTRY_VERIFY_WITH_TIMEOUT(screen().startsWith("ready$"), 20000);
    tmux(
        {"send-keys", "-t", "pulse",
         "clear; " + SimTool::binary() + " -p sim pulse D0 --width 1ms --count 40 --period 100ms; echo ended",
         "Enter"});
    QTRY_VERIFY_WITH_TIMEOUT(screen().contains(" of 40"), 20000);
    const QStringList during = screen().split('\n');
    QVERIFY2(during.value(0).contains("D0 (pin 2) idle L, driven H for 1 ms, 40 times every 100 ms"),
             qPrintable(during.join('\n')));
    QVERIFY2(during.value(1).startsWith("pulse ") && during.value(1).trimmed().endsWith(" of 40"),
             qPrintable(during.join('\n')));
    QTRY_VERIFY_WITH_TIMEOUT(screen().contains("ended"), 20000);
    const QStringList after = screen().split('\n');
    tmux({"kill-server"});
    QVERIFY2(after.value(1).startsWith("achieved over 40 pulses (us): min "), qPrintable(after.join('\n')));
    QVERIFY2(!after.join('\n').contains(" of 40"), qPrintable(after.join('\n')));
}

QTEST_GUILESS_MAIN(TestPulse)
#include "tst_pulse.moc"
