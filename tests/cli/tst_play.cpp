// play on the simulated port, as a user runs it: a file is checked whole before anything is
// touched, --dry-run opens nothing, a stop puts the registers back, --speed and --repeat
// reshape the times, and what watch records of a play plays back the same.
#include "SimTool.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>

class TestPlay : public QObject
{
    Q_OBJECT
private slots:
    void dryRunTouchesNothing_data();
    void dryRunTouchesNothing();
    void stepperExampleHolds();
    void badFileExitsTwo_data();
    void badFileExitsTwo();
    void playsTheSteps();
    void stopPutsTheIdleStateBack_data();
    void stopPutsTheIdleStateBack();
    void servedPlayIsTimedByTheOwner();
    void requestsKeptOutByDenseStepsAreRefusedInTime();
    void speedAndRepeatReshapeTheTimes();
    void watchLogPlaysBack();
    void secondSequenceWaitsOrIsRefused_data();
    void secondSequenceWaitsOrIsRefused();
};

namespace {

QString writeFile(const SimTool& tool, const QString& name, const QByteArray& text)
{
    const QString path = tool.runtimeDir() + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qWarning("could not write %s", qPrintable(path));
    return path;
}

QJsonObject jsonOf(const QString& out)
{
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

bool simTouched(const SimTool& tool)
{
    return QFile::exists(tool.runtimeDir() + "/voltarix-sim");
}

// The values a report says it wrote, or a log recorded, for one register, in order.
QList<int> valuesOf(const QJsonArray& entries, const QString& reg)
{
    QList<int> values;
    for (const QJsonValue& entry : entries)
        if (entry["register"].toString() == reg)
            values << entry["value"].toInt();
    return values;
}

} // namespace

void TestPlay::dryRunTouchesNothing_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("steps") << QByteArray("0 data 0x0f\n+1.5ms D0=0 nInit=low\n+1s\n") << QStringList{}
                           << QStringList{"       0.000 ms  data    0x0f", "       1.500 ms  data    D0=L",
                                          "       1.500 ms  control nInit=L",
                                          "    1001.500 ms  end (3 steps; nothing was played)"};
    QTest::newRow("a log, one register chosen")
        << QByteArray("t_us,register,value,changed_mask\n0,data,0,0\n0,control,12,0\n0,status,120,0\n"
                      "1500,data,3,3\n2000,control,4,8\n")
        << QStringList{"--registers", "data"}
        << QStringList{"       0.000 ms  data    0x00", "       1.500 ms  data    0x03",
                       "       2.000 ms  end (2 steps; nothing was played)"};
    QTest::newRow("repeated, twice as fast")
        << QByteArray("0 D7=1\n+2ms D7=0\n") << QStringList{"--repeat", "2", "--speed", "2"}
        << QStringList{"       0.000 ms  data    D7=H", "       1.000 ms  data    D7=L",
                       "       1.000 ms  data    D7=H", "       2.000 ms  data    D7=L",
                       "       2.000 ms  end (4 steps; nothing was played)"};
}

// The steps and their times are printed; the simulated port is not even opened, so its file
// is never made.
void TestPlay::dryRunTouchesNothing()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QFETCH(QStringList, lines);
    SimTool tool;
    const auto r = tool.run(QStringList{"play", "--dry-run", writeFile(tool, "steps", file)} + options);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out.split('\n', Qt::SkipEmptyParts), lines);
    QVERIFY(!simTouched(tool));
}

// The stepper in docs/examples, as docs/voltarix-port.md describes it: 400 half steps 5 ms
// apart (200 a second for 2 s), each one of the eight coil patterns in turn, then all off.
void TestPlay::stepperExampleHolds()
{
    SimTool tool;
    const auto r = tool.run({"--json", "play", "--dry-run", VOLTARIX_EXAMPLES "/stepper-half-steps.steps"});
    QCOMPARE(r.exitCode, 0);
    const QJsonObject plan = jsonOf(r.out);
    const QJsonArray steps = plan["steps"].toArray();
    QCOMPARE(steps.size(), 401);
    const int halfSteps[] = {0b0001, 0b0011, 0b0010, 0b0110, 0b0100, 0b1100, 0b1000, 0b1001};
    for (int i = 0; i < 400; ++i) {
        QCOMPARE(steps[i]["t_us"].toDouble(), 5000.0 * (i + 1));
        QCOMPARE(steps[i]["mask"].toInt(), 0x0F);
        QCOMPARE(steps[i]["bits"].toInt(), halfSteps[i % 8]);
    }
    QCOMPARE(steps[400]["bits"].toInt(), 0);
    QCOMPARE(plan["end_us"].toDouble(), 2005000.0);
    QVERIFY(!simTouched(tool));
}

void TestPlay::badFileExitsTwo_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("error");
    QTest::newRow("a bad line after good ones")
        << QByteArray("0 data 1\n+1ms data 2\n+1ms dta 3\n") << QStringList{}
        << "voltarix-port: line 3: 'dta' is neither a register nor a pin's level";
    QTest::newRow("a repeat never closed") << QByteArray("0 D0=1\nrepeat 3\n+1ms D0=0\n") << QStringList{}
                                           << "voltarix-port: line 2: this repeat has no end";
    QTest::newRow("a repeat too large")
        << QByteArray("repeat 1000000000\nrepeat 1000000000\n+1ms D0=1\nend\nend\n") << QStringList{}
        << "voltarix-port: line 2: this makes more than 1000000 steps";
    QTest::newRow("a log with a broken row")
        << QByteArray("{\"t_us\":0,\"register\":\"data\",\"value\":1,\"changed\":0}\n{\"t_us\":9,\n")
        << QStringList{} << "voltarix-port: line 2: this is not a change of a watch log";
    QTest::newRow("status chosen") << QByteArray("0 D0=1\n") << QStringList{"--registers", "data,status"}
                                   << "voltarix-port: --registers: status is input only";
    QTest::newRow("speed zero") << QByteArray("0 D0=1\n") << QStringList{"--speed", "0"}
                                << "voltarix-port: --speed is from 0.001 to 1000";
    QTest::newRow("speed not a number")
        << QByteArray("0 D0=1\n") << QStringList{"--speed", "fast"} << "voltarix-port: 'fast' is not a speed";
    QTest::newRow("repeat zero") << QByteArray("0 D0=1\n") << QStringList{"--repeat", "0"}
                                 << "voltarix-port: '0' is not a count";
}

// Exit 2, the line named, and nothing played: the port is not even opened.
void TestPlay::badFileExitsTwo()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QFETCH(QString, error);
    SimTool tool;
    const auto r = tool.run(QStringList{"play", writeFile(tool, "steps", file)} + options);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith(error), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    QVERIFY(!simTouched(tool));

    const auto missing = tool.run({"play", tool.runtimeDir() + "/none"});
    QCOMPARE(missing.exitCode, 2);
    QVERIFY2(missing.err.contains("none': No such file or directory"), qPrintable(missing.err));
}

// From the standard input, pins and whole registers on the lines they name, the others kept;
// the lines stay as the last steps leave them, and the report gives every step's time.
void TestPlay::playsTheSteps()
{
    SimTool tool;
    tool.writeRegister("data", 0xF0);
    tool.writeRegister("control", 0x0C);
    auto play = tool.start({"--json", "play", "-"});
    play->write("0 D0=1 D1=1\n+2ms control 0x04\n+2ms D1=0 nStrobe=low\n");
    play->closeWriteChannel();
    const auto r = SimTool::finish(*play);
    QCOMPARE(r.exitCode, 0);
    const QJsonObject report = jsonOf(r.out);
    QCOMPARE(report["steps"].toInt(), 4);
    QCOMPARE(report["played"].toInt(), 4);
    QCOMPARE(valuesOf(report["achieved"].toArray(), "data"), (QList<int>{0xF3, 0xF1}));
    QCOMPARE(valuesOf(report["achieved"].toArray(), "control"), (QList<int>{0x04, 0x05}));
    QCOMPARE(tool.readRegister("data"), 0xF1);
    QCOMPARE(tool.readRegister("control"), 0x05);
    const double worst = report["lateness_us"]["max"].toDouble();
    for (const QJsonValue& step : report["achieved"].toArray()) {
        const double late = step["achieved_us"].toDouble() - step["asked_us"].toDouble();
        QVERIFY2(late >= 0 && late <= worst + 0.01, qPrintable(QString::number(late)));
    }
}

void TestPlay::stopPutsTheIdleStateBack_data()
{
    QTest::addColumn<bool>("served"); // played by a serve for the command, or by the command itself
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode"); // -1: killed
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGTERM") << false << SIGTERM << 143 << "SIGTERM";
    QTest::newRow("Ctrl-C") << false << SIGINT << 130 << "SIGINT";
    QTest::newRow("served, Ctrl-C") << true << SIGINT << 130 << "SIGINT";
    QTest::newRow("served, the command killed") << true << SIGKILL << -1 << "";
}

// Both registers the file writes come back as they were before its first step; the one it
// never writes is not touched. A play served by the port's owner is stopped there, by the
// command or by its end.
void TestPlay::stopPutsTheIdleStateBack()
{
    QFETCH(bool, served);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, name);
    SimTool tool;
    tool.writeRegister("data", 0x5A);
    tool.writeRegister("control", 0x0C);
    std::unique_ptr<QProcess> serve;
    if (served) {
        serve = tool.start({"serve"});
        QTRY_VERIFY_WITH_TIMEOUT(jsonOf(tool.run({"--json", "read", "data"}).out)["served"].toBool(), 20000);
    }
    const QString file = writeFile(tool, "steps", "0 data 0x01 nInit=low\n+1ms data 0x02\n+30s data 0x03\n");
    auto play = tool.start({"play", file});
    QTRY_COMPARE_WITH_TIMEOUT(tool.readRegister("data"), 0x02, 20000);
    QCOMPARE(tool.readRegister("control"), 0x08);
    SimTool::signal(*play, signal);
    const auto r = SimTool::finish(*play, 20000);
    QCOMPARE(r.exitCode, exitCode);
    QTRY_COMPARE_WITH_TIMEOUT(tool.readRegister("data"), 0x5A, 5000);
    QCOMPARE(tool.readRegister("control"), 0x0C);
    if (exitCode > 0) {
        QVERIFY2(
            r.err.contains("stopped by " + name + " after 3 of 4 steps; the registers it wrote are back"),
            qPrintable(r.err));
        QVERIFY2(r.out.startsWith("played 3 of 4 steps; lateness (us): median "), qPrintable(r.out));
    }
    if (serve) {
        SimTool::signal(*serve, SIGTERM);
        QCOMPARE(SimTool::finish(*serve, 20000).exitCode, 0);
    }
}

// Served, the owner plays the steps on its own clock: they come on time while the command
// that asked for them is stopped (SIGSTOP), where one request per step would wait for it.
void TestPlay::servedPlayIsTimedByTheOwner()
{
    SimTool tool;
    tool.writeRegister("data", 0);
    auto serve = tool.start({"serve"});
    QTRY_VERIFY_WITH_TIMEOUT(jsonOf(tool.run({"--json", "read", "data"}).out)["served"].toBool(), 20000);
    // Steps far enough apart for a read that takes a second to start under the sanitizers to
    // see the first before the others.
    const QString file = writeFile(tool, "steps", "0 data 0x01\n+3s data 0x02\n+3s data 0x03\n");
    auto play = tool.start({"--json", "play", file});
    QTRY_COMPARE_WITH_TIMEOUT(tool.readRegister("data"), 0x01, 20000);
    // A command already ended has no PID: kill(0, ...) would stop this test's whole group.
    const auto pid = static_cast<pid_t>(play->processId());
    QVERIFY2(pid > 0 && play->state() == QProcess::Running, "the play ended before it was seen");
    ::kill(pid, SIGSTOP);
    QTRY_COMPARE_WITH_TIMEOUT(tool.readRegister("data"), 0x03, 20000);
    ::kill(pid, SIGCONT);
    const auto r = SimTool::finish(*play, 20000);
    QCOMPARE(r.exitCode, 0);
    const QJsonObject report = jsonOf(r.out);
    QVERIFY(report["served"].toBool());
    QCOMPARE(report["played"].toInt(), 3);
    QCOMPARE(valuesOf(report["achieved"].toArray(), "data"), (QList<int>{1, 2, 3}));
    for (const QJsonValue& step : report["achieved"].toArray()) {
        const double late = step["achieved_us"].toDouble() - step["asked_us"].toDouble();
        // Short of the seconds the command was stopped: the owner timed each step.
        QVERIFY2(late >= 0 && late < 1000000, qPrintable(QString::number(late)));
    }
    SimTool::signal(*serve, SIGTERM);
    QCOMPARE(SimTool::finish(*serve, 20000).exitCode, 0);
}

// Twice as fast, each time is half what the file asks; repeated, each pass begins where the
// one before ends (the file's last time, here a wait after its last step).
void TestPlay::speedAndRepeatReshapeTheTimes()
{
    SimTool tool;
    const QString file = writeFile(tool, "steps", "0 data 1\n+200ms data 2\n+200ms data 3\n+100ms\n");
    const auto r = tool.run({"--json", "play", file, "--speed", "2", "--repeat", "2"});
    QCOMPARE(r.exitCode, 0);
    const QJsonObject report = jsonOf(r.out);
    QList<double> asked;
    const double worst = report["lateness_us"]["max"].toDouble();
    for (const QJsonValue& step : report["achieved"].toArray()) {
        asked << step["asked_us"].toDouble();
        QVERIFY(step["achieved_us"].toDouble() - step["asked_us"].toDouble() <= worst + 0.01);
    }
    QCOMPARE(asked, (QList<double>{0, 100000, 200000, 250000, 350000, 450000}));
    QCOMPARE(valuesOf(report["achieved"].toArray(), "data"), (QList<int>{1, 2, 3, 1, 2, 3}));
}

// watch records a play of a file (served by the watch, which owns the port meanwhile), then
// that log is played: the same values in the same order, at the times recorded to within how
// late the first play said it was and the watch's sampling.
void TestPlay::watchLogPlaysBack()
{
    SimTool tool;
    tool.writeRegister("data", 0x00);
    tool.writeRegister("control", 0x0C);
    auto watch = tool.start({"watch", "data", "control", "--format", "jsonl", "--interval", "1ms"});
    QString log;
    QTRY_VERIFY_WITH_TIMEOUT((log += watch->readAllStandardOutput(), log.count('\n') >= 2), 20000);
    const QString file = writeFile(
        tool, "steps", "0 data 0x11\n+30ms data 0x22\n+30ms control 0x04\n+40ms data 0x33 control 0x0c\n");
    const auto first = tool.run({"--json", "play", file});
    QCOMPARE(first.exitCode, 0);
    const QJsonObject firstReport = jsonOf(first.out);
    QVERIFY2(firstReport["served"].toBool(), "the watch owns the port: the play is served by it");
    QTRY_VERIFY_WITH_TIMEOUT(
        (log += watch->readAllStandardOutput(), log.count("\"data\"") >= 4 && log.count("\"control\"") >= 3),
        20000);
    SimTool::signal(*watch, SIGTERM);
    log += SimTool::finish(*watch).out;

    QJsonArray recorded;
    for (const QString& line : log.split('\n', Qt::SkipEmptyParts))
        recorded << QJsonDocument::fromJson(line.toUtf8()).object();
    QCOMPARE(valuesOf(recorded, "data"), (QList<int>{0x00, 0x11, 0x22, 0x33}));
    QCOMPARE(valuesOf(recorded, "control"), (QList<int>{0x0C, 0x04, 0x0C}));

    // Each change recorded as long after the first as it was asked to be, within the lateness
    // reported and the watch's sampling: every 1 ms, whose sleeps may end a few ms late on a
    // loaded two-core machine.
    const QJsonArray played = firstReport["achieved"].toArray();
    const double tolerance = firstReport["lateness_us"]["max"].toDouble() + 5000;
    QList<double> recordedTimes;
    for (const QJsonValue& entry : recorded)
        if (entry["t_us"].toDouble() > 0 ||
            entry["value"].toInt() != (entry["register"] == "data" ? 0x00 : 0x0C))
            recordedTimes << entry["t_us"].toDouble();
    QCOMPARE(recordedTimes.size(), played.size());
    for (int i = 1; i < played.size(); ++i) {
        const double asked = played[i]["asked_us"].toDouble() - played[0]["asked_us"].toDouble();
        const double got = recordedTimes[i] - recordedTimes[0];
        QVERIFY2(qAbs(got - asked) <= tolerance,
                 qPrintable(QStringLiteral("step %1: %2 us recorded, %3 asked").arg(i).arg(got).arg(asked)));
    }

    const QString logFile = writeFile(tool, "log.jsonl", log.toUtf8());
    const auto second = tool.run({"--json", "play", logFile});
    QCOMPARE(second.exitCode, 0);
    const QJsonObject secondReport = jsonOf(second.out);
    QCOMPARE(valuesOf(secondReport["achieved"].toArray(), "data"), valuesOf(recorded, "data"));
    QCOMPARE(valuesOf(secondReport["achieved"].toArray(), "control"), valuesOf(recorded, "control"));
    for (int i = 0; i < recorded.size(); ++i)
        QCOMPARE(secondReport["achieved"].toArray()[i].toObject()["asked_us"].toDouble(),
                 recorded[i].toObject()["t_us"].toDouble());
    QCOMPARE(tool.readRegister("data"), 0x33);
}

void TestPlay::secondSequenceWaitsOrIsRefused_data()
{
    QTest::addColumn<bool>("served"); // both plays served by a serve, or the first owning the port
    QTest::addColumn<bool>("queue");
    QTest::newRow("refused, the first owning the port") << false << false;
    QTest::newRow("refused, both served") << true << false;
    QTest::newRow("queued, the first owning the port") << false << true;
    QTest::newRow("queued, both served") << true << true;
}

// Two sequences never interleave their steps: the second is refused, naming the first, or with
// --queue plays once the first is over (its step then comes last).
void TestPlay::secondSequenceWaitsOrIsRefused()
{
    QFETCH(bool, served);
    QFETCH(bool, queue);
    SimTool tool;
    tool.writeRegister("data", 0);
    std::unique_ptr<QProcess> serve;
    if (served) {
        serve = tool.start({"serve"});
        QTRY_VERIFY_WITH_TIMEOUT(jsonOf(tool.run({"--json", "read", "data"}).out)["served"].toBool(), 20000);
    }
    const QString first =
        writeFile(tool, "first", queue ? "0 data 0x01\n+3s data 0x02\n" : "0 data 0x01\n+30s data 0x02\n");
    auto playing = tool.start({"play", first});
    QTRY_COMPARE_WITH_TIMEOUT(tool.readRegister("data"), 0x01, 20000);
    const QString second = writeFile(tool, "second", "0 data 0x10\n");
    const auto r = tool.run(queue ? QStringList{"play", "--queue", second} : QStringList{"play", second});
    const QString who = QString("sim plays another sequence: PID %1 (").arg(playing->processId());
    QVERIFY2(r.err.contains(who), qPrintable(r.err));
    if (queue) {
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.contains("; this one plays after it"), qPrintable(r.err));
        QCOMPARE(SimTool::finish(*playing).exitCode, 0);
        QCOMPARE(tool.readRegister("data"), 0x10);
    } else {
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains("fix: wait for it to end, or add --queue to play after it"),
                 qPrintable(r.err));
        QCOMPARE(tool.readRegister("data"), 0x01);
        SimTool::signal(*playing, SIGTERM);
        QCOMPARE(SimTool::finish(*playing, 20000).exitCode, 143);
    }
    if (serve) {
        SimTool::signal(*serve, SIGTERM);
        SimTool::finish(*serve, 20000);
    }
}

// Steps 50 us apart leave no room for another command's request: it is refused as busy after
// 2 s, saying why, rather than left to time out as if the owner were stuck.
void TestPlay::requestsKeptOutByDenseStepsAreRefusedInTime()
{
    SimTool tool;
    tool.writeRegister("data", 0);
    const QString file = writeFile(tool, "dense", "repeat 80000\n+50us data 0x01\n+50us data 0x02\nend\n");
    auto play = tool.start({"play", file});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tool.runtimeDir() + "/voltarix/sim"), 20000); // it serves
    // The owner's answer, not the client's patience running out: it says how long it waited.
    const auto r = tool.run({"write", "data", "0x77"});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains("sim is busy: its owner, PID ") &&
                 r.err.contains("waited 2 s and was not carried out") &&
                 r.err.contains("fix: send it again once they end"),
             qPrintable(r.err));
    QCOMPARE(SimTool::finish(*play, 30000).exitCode, 0);
    QCOMPARE(tool.readRegister("data"), 0x02);
}

QTEST_GUILESS_MAIN(TestPlay)
#include "tst_play.moc"
