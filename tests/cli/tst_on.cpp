// on on the simulated port, while another process changes the data lines that the loopback plug
// wires to the inputs (D3 to nAck, D4 to Busy): each edge once, debounce, --count, the idle
// timeout, what the command gets, one command at a time, commands that fail, bad arguments.
#include "SimTool.h"

#include <QFile>
#include <QJsonArray>
#include <chrono>
#include <csignal>

namespace {

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QList<QJsonObject> jsonLines(const QString& text)
{
    QList<QJsonObject> lines;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        lines.append(QJsonDocument::fromJson(line.toUtf8()).object());
    return lines;
}

// Started, and its first sample taken: from here on every edge is an event.
std::unique_ptr<QProcess> startOn(const SimTool& tool, const QStringList& arguments, QString& err)
{
    auto on = tool.start(QStringList{"on"} + arguments);
    const bool started = QTest::qWaitFor(
        [&] { return (err += on->readAllStandardError(), err.contains("; Ctrl-C stops")); }, 20000);
    if (!started)
        qWarning("on did not start: %s", qPrintable(err));
    return started ? std::move(on) : nullptr;
}

QString fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestOn : public QObject
{
    Q_OBJECT

private slots:
    void eachEdgeOnce_data();
    void eachEdgeOnce();
    void debounce_data();
    void debounce();
    void idleTimeoutEnds();
    void heartbeatGoesOn();
    void commandGetsTheEvent();
    void oneCommandAtATime_data();
    void oneCommandAtATime();
    void failingCommandsAreSaid_data();
    void failingCommandsAreSaid();
    void stopWaitsForTheCommand();
    void badArgumentsTouchNothing_data();
    void badArgumentsTouchNothing();
    void interruptNeedsALine();
};

void TestOn::eachEdgeOnce_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("edge");
    QTest::addColumn<int>("line");             // the data value that drives the pin high through the plug
    QTest::addColumn<QStringList>("expected"); // edge and level of each event
    QTest::newRow("nAck rising") << "nAck"
                                 << "rising" << 0x08 << QStringList{"rising H", "rising H"};
    QTest::newRow("nAck falling") << "10"
                                  << "falling" << 0x08 << QStringList{"falling L", "falling L"};
    QTest::newRow("nAck both") << "nAck"
                               << "both" << 0x08
                               << QStringList{"rising H", "falling L", "rising H", "falling L"};
    // Busy's register bit is inverted; its pin follows D4.
    QTest::newRow("Busy rising") << "Busy"
                                 << "rising" << 0x10 << QStringList{"rising H", "rising H"};
}

void TestOn::eachEdgeOnce()
{
    QFETCH(QString, pin);
    QFETCH(QString, edge);
    QFETCH(int, line);
    QFETCH(QStringList, expected);
    SimTool tool;
    tool.writeRegister("data", 0x00);
    QString err;
    // Flat out, it samples between any two writes it serves: a paced one on a starved machine
    // may sleep through two, as any sampling may.
    auto on = startOn(
        tool, {pin, edge, "--json", "--count", QString::number(expected.size()), "--interval", "0"}, err);
    QVERIFY(on);
    const std::int64_t start = monotonicNs();
    for (int i = 0; i < 4; ++i)
        tool.writeRegister("data", i % 2 == 0 ? line : 0x00);
    const auto result = SimTool::finish(*on);
    QCOMPARE(result.exitCode, 0);
    const QList<QJsonObject> events = jsonLines(result.out);
    QStringList got;
    std::int64_t last = start;
    for (int i = 0; i < events.size(); ++i) {
        const QJsonObject& e = events[i];
        got << e["edge"].toString() + " " + e["level"].toString();
        QCOMPARE(e["seq"].toInt(), i + 1);
        QCOMPARE(e["pin"].toInt(), pin == "Busy" ? 11 : 10);
        QCOMPARE(e["register"].toString(), QString("status"));
        // The whole register byte, as the pin's level shows in it (Busy inverted).
        const int bit = pin == "Busy" ? 0x80 : 0x40;
        QCOMPARE((e["value"].toInt() & bit) != 0, (e["level"] == "H") != (pin == "Busy"));
        QVERIFY(e["time_ns"].toInteger() > last);
        last = e["time_ns"].toInteger();
    }
    QCOMPARE(got, expected);
}

void TestOn::debounce_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<bool>("counts");
    QTest::newRow("5 ms glitch under 20 ms: nothing") << "5ms" << false;
    QTest::newRow("30 ms change under 20 ms: once") << "30ms" << true;
}

// A pulse on D3, then a lasting change as a marker: the pulse's event (if any) comes first,
// timed at its edge, and the marker's after it.
void TestOn::debounce()
{
    QFETCH(QString, width);
    QFETCH(bool, counts);
    SimTool tool;
    tool.writeRegister("data", 0x00);
    QString err;
    auto on =
        startOn(tool, {"nAck", "rising", "--debounce", "20ms", "--json", "--count", counts ? "2" : "1"}, err);
    QVERIFY(on);
    const std::int64_t beforePulse = monotonicNs();
    const auto pulse = tool.run({"pulse", "D3", "--width", width});
    QCOMPARE(pulse.exitCode, 0);
    const std::int64_t afterPulse = monotonicNs();
    // The pulse's end must hold past the debounce too, or the marker would be no new edge.
    QTest::qWait(60);
    tool.writeRegister("data", 0x08);
    const auto result = SimTool::finish(*on);
    QCOMPARE(result.exitCode, 0);
    const QList<QJsonObject> events = jsonLines(result.out);
    QCOMPARE(events.size(), counts ? 2 : 1);
    if (counts) {
        QVERIFY(events[0]["time_ns"].toInteger() > beforePulse);
        QVERIFY(events[0]["time_ns"].toInteger() < afterPulse);
    }
    QVERIFY2(events.last()["time_ns"].toInteger() > afterPulse, qPrintable(result.out));
}

void TestOn::idleTimeoutEnds()
{
    SimTool tool;
    const auto started = std::chrono::steady_clock::now();
    const auto result = tool.run({"on", "nAck", "both", "--json", "--idle-timeout", "300ms"});
    const auto took = std::chrono::steady_clock::now() - started;
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.contains("no event for 300 ms: done"), qPrintable(result.err));
    QVERIFY(took >= std::chrono::milliseconds(300));
}

void TestOn::heartbeatGoesOn()
{
    SimTool tool;
    tool.writeRegister("data", 0x00);
    QString err;
    auto on = startOn(tool, {"nAck", "rising", "--json", "--idle-timeout", "200ms", "--heartbeat"}, err);
    QVERIFY(on);
    QString out;
    QTRY_VERIFY_WITH_TIMEOUT((out += on->readAllStandardOutput(), jsonLines(out).size() >= 1), 20000);
    tool.writeRegister("data", 0x08);
    // Starting the writer may take longer than the idle time (under the sanitizers): more idle
    // events may come before the edge, never after it before the idle time has passed again.
    const auto risingThenIdle = [&] {
        out += on->readAllStandardOutput();
        const QList<QJsonObject> events = jsonLines(out);
        for (qsizetype i = 0; i + 1 < events.size(); ++i)
            if (events[i]["edge"].toString() == "rising")
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(risingThenIdle(), 20000);
    SimTool::signal(*on, SIGTERM);
    const auto result = SimTool::finish(*on);
    QCOMPARE(result.exitCode, 0);
    const QList<QJsonObject> events = jsonLines(out);
    qsizetype rising = 0;
    while (events[rising]["edge"].toString() == "idle")
        ++rising;
    QVERIFY(rising >= 1);
    QCOMPARE(events[rising]["edge"].toString(), QString("rising"));
    QCOMPARE(events[rising + 1]["edge"].toString(), QString("idle"));
    for (qsizetype i = 0; i <= rising + 1; ++i)
        QCOMPARE(events[i]["seq"].toInt(), i + 1);
    // The idle time starts again at the edge.
    QVERIFY(events[rising + 1]["time_ns"].toInteger() - events[rising]["time_ns"].toInteger() >= 200'000'000);
}

// Its environment and its standard input say the same event; its arguments reach it as they
// are, with no shell in between.
void TestOn::commandGetsTheEvent()
{
    SimTool tool;
    tool.writeRegister("data", 0x00);
    QTemporaryDir dir;
    const QString log = dir.filePath("log");
    const QString script = "{ echo \"$VOLTARIX_SEQ $VOLTARIX_PIN $VOLTARIX_NAME $VOLTARIX_EDGE "
                           "$VOLTARIX_LEVEL $VOLTARIX_REGISTER "
                           "$VOLTARIX_VALUE $VOLTARIX_TIME_NS\"; echo \"$1\"; cat; } >> " +
                           log;
    QString err;
    auto on =
        startOn(tool, {"nAck", "both", "--count", "2", "--", "sh", "-c", script, "sh", "a $HOME; b"}, err);
    QVERIFY(on);
    tool.writeRegister("data", 0x08);
    tool.writeRegister("data", 0x00);
    const auto result = SimTool::finish(*on);
    QCOMPARE(result.exitCode, 0);
    const QStringList lines = fileText(log).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 6);
    for (int i = 0; i < 2; ++i) {
        const QStringList env = lines[3 * i].split(' ');
        QCOMPARE(lines[3 * i + 1], QString("a $HOME; b"));
        const QJsonObject json = QJsonDocument::fromJson(lines[3 * i + 2].toUtf8()).object();
        QCOMPARE(env.size(), 8);
        QCOMPARE(env[0], QString::number(i + 1));
        QCOMPARE(env.mid(1, 5),
                 (QStringList{"10", "nAck", i == 0 ? "rising" : "falling", i == 0 ? "H" : "L", "status"}));
        QCOMPARE(json["seq"].toInt(), env[0].toInt());
        QCOMPARE(json["pin"].toInt(), env[1].toInt());
        QCOMPARE(json["name"].toString(), env[2]);
        QCOMPARE(json["edge"].toString(), env[3]);
        QCOMPARE(json["level"].toString(), env[4]);
        QCOMPARE(json["register"].toString(), env[5]);
        QCOMPARE(json["value"].toInt(), env[6].toInt());
        QCOMPARE(QString::number(json["time_ns"].toInteger()), env[7]);
        QVERIFY2(result.err.contains(
                     QString("event %1 (nAck %2): 'sh' exited with status 0").arg(i + 1).arg(env[3])),
                 qPrintable(result.err));
    }
}

void TestOn::oneCommandAtATime_data()
{
    QTest::addColumn<QStringList>("mode");
    QTest::addColumn<QString>("ran");     // the events whose command ran, in start order
    QTest::addColumn<bool>("overlapped"); // whether two ran at once
    QTest::addColumn<QString>("said");
    QTest::newRow("default: each waits its turn")
        << QStringList{} << "1 2" << false << "event 2 (nAck falling): 'sh' exited with status 0";
    QTest::newRow("--skip")
        << QStringList{"--skip"} << "1" << false
        << "event 2 (nAck falling) skipped: the command is still running for event 1 (nAck rising)";
    QTest::newRow("--parallel 2") << QStringList{"--parallel", "2"} << "1 2" << true
                                  << "event 2 (nAck falling): 'sh' exited with status 0";
}

// The second event comes while the first one's command still runs (it takes 1 s).
void TestOn::oneCommandAtATime()
{
    QFETCH(QStringList, mode);
    QFETCH(QString, ran);
    QFETCH(bool, overlapped);
    QFETCH(QString, said);
    SimTool tool;
    tool.writeRegister("data", 0x00);
    QTemporaryDir dir;
    const QString log = dir.filePath("log");
    const QString script =
        "echo start $VOLTARIX_SEQ >> " + log + "; sleep 1; echo end $VOLTARIX_SEQ >> " + log;
    QString err;
    auto on = startOn(
        tool, QStringList{"nAck", "both", "--count", "2"} + mode + QStringList{"--", "sh", "-c", script},
        err);
    QVERIFY(on);
    tool.writeRegister("data", 0x08);
    QTRY_VERIFY_WITH_TIMEOUT(fileText(log).contains("start 1"), 20000);
    tool.writeRegister("data", 0x00);
    const auto result = SimTool::finish(*on);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2((err + result.err).contains(said), qPrintable(err + result.err));
    const QStringList lines = fileText(log).split('\n', Qt::SkipEmptyParts);
    QStringList started;
    for (const QString& l : lines)
        if (l.startsWith("start"))
            started << l.mid(6);
    QCOMPARE(started.join(' '), ran);
    // Every command ran to its end before on did.
    QCOMPARE(lines.filter("end").size(), started.size());
    if (started.size() == 2)
        QCOMPARE(lines.indexOf("start 2") < lines.indexOf("end 1"), overlapped);
}

void TestOn::failingCommandsAreSaid_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("said"); // %1: the event's title
    QTest::newRow("fails") << QStringList{"sh", "-c", "exit 3"} << "%1: 'sh' exited with status 3";
    QTest::newRow("killed") << QStringList{"sh", "-c", "kill -KILL $$"} << "%1: 'sh' was ended by signal 9";
    QTest::newRow("missing")
        << QStringList{"/nonexistent/doorbell"}
        << "%1: could not run '/nonexistent/doorbell': No such file or directory (ENOENT)\n"
           "  fix: give the command's full path";
}

// Said for each event, and on goes on to the next.
void TestOn::failingCommandsAreSaid()
{
    QFETCH(QStringList, command);
    QFETCH(QString, said);
    SimTool tool;
    tool.writeRegister("data", 0x00);
    QString err;
    auto on =
        startOn(tool, QStringList{"nAck", "both", "--count", "2", "--interval", "0", "--"} + command, err);
    QVERIFY(on);
    tool.writeRegister("data", 0x08);
    tool.writeRegister("data", 0x00);
    const auto result = SimTool::finish(*on);
    QCOMPARE(result.exitCode, 0);
    err += result.err;
    QVERIFY2(err.contains(said.arg("event 1 (nAck rising)")), qPrintable(err));
    QVERIFY2(err.contains(said.arg("event 2 (nAck falling)")), qPrintable(err));
}

// SIGTERM while a command runs: on waits for it, and ends with 0.
void TestOn::stopWaitsForTheCommand()
{
    SimTool tool;
    tool.writeRegister("data", 0x00);
    QTemporaryDir dir;
    const QString log = dir.filePath("log");
    QString err;
    auto on = startOn(
        tool, {"nAck", "rising", "--", "sh", "-c", "echo start >> " + log + "; sleep 1; echo end >> " + log},
        err);
    QVERIFY(on);
    tool.writeRegister("data", 0x08);
    QTRY_VERIFY_WITH_TIMEOUT(fileText(log).contains("start"), 20000);
    SimTool::signal(*on, SIGTERM);
    const auto result = SimTool::finish(*on);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(fileText(log), QString("start\nend\n"));
    QVERIFY2(result.err.contains("event 1 (nAck rising): 'sh' exited with status 0"), qPrintable(result.err));
}

void TestOn::badArgumentsTouchNothing_data()
{
    QTest::addColumn<QStringList>("arguments"); // %1: a file the command would make
    QTest::addColumn<QString>("said");
    const QStringList touch{"--", "touch", "%1"};
    QTest::newRow("no edge") << QStringList{"nAck"} + touch << "'nAck' needs an edge after it";
    QTest::newRow("not an edge") << QStringList{"nAck", "up"} + touch << "'up' is not an edge";
    QTest::newRow("not a pin") << QStringList{"nBusy", "both"} + touch << "nBusy";
    QTest::newRow("a ground pin") << QStringList{"18", "both"} + touch << "pin 18 is a ground pin";
    QTest::newRow("no command") << QStringList{"nAck", "both"} << "name the command to run after '--'";
    QTest::newRow("an empty command")
        << QStringList{"nAck", "both", "--"} << "name the command to run after '--'";
    QTest::newRow("a command and --json") << QStringList{"nAck", "both", "--json"} + touch
                                          << "--json prints the events instead of running a command";
    QTest::newRow("bad debounce") << QStringList{"nAck", "both", "--debounce", "soon"} + touch << "soon";
    QTest::newRow("--count 0") << QStringList{"nAck", "both", "--count", "0"} + touch << "0";
    QTest::newRow("--parallel 0") << QStringList{"nAck", "both", "--parallel", "0"} + touch << "0";
    QTest::newRow("--idle-timeout 0")
        << QStringList{"nAck", "both", "--idle-timeout", "0"} + touch << "--idle-timeout 0 would end at once";
    QTest::newRow("--heartbeat alone")
        << QStringList{"nAck", "both", "--heartbeat"} + touch << "--heartbeat requires --idle-timeout";
    QTest::newRow("--skip and --queue")
        << QStringList{"nAck", "both", "--skip", "--queue"} + touch << "--skip";
    QTest::newRow("--interrupt on another pin")
        << QStringList{"nAck", "both", "Busy", "rising", "--interrupt"} + touch
        << "--interrupt follows nAck only";
    QTest::newRow("--interrupt and --debounce")
        << QStringList{"nAck", "falling", "--interrupt", "--debounce", "5ms"} + touch
        << "--interrupt takes no --debounce";
}

// The simulated port has no interrupt line: nAck is refused rather than silently sampled.
void TestOn::interruptNeedsALine()
{
    SimTool tool;
    const auto result = tool.run({"on", "nAck", "falling", "--interrupt", "--json", "--count", "1"});
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.contains("has no interrupt line") && result.err.contains("leave out --interrupt"),
             qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
}

void TestOn::badArgumentsTouchNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    SimTool tool;
    tool.writeRegister("data", 0x5A);
    QTemporaryDir dir;
    const QString made = dir.filePath("made");
    for (QString& a : arguments)
        a.replace("%1", made);
    const auto result = tool.run(QStringList{"on"} + arguments);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(said), qPrintable(result.err));
    QVERIFY(!QFile::exists(made));
    QCOMPARE(tool.readRegister("data"), 0x5A);
}

QTEST_GUILESS_MAIN(TestOn)
#include "tst_on.moc"
