// Lines held for a while (--for) or until stopped (--hold), in the background or not: put
// back on time by whoever owns the port, even when the asking command is killed; what read
// shows meanwhile; a bad duration refused with nothing touched.
#include "SimTool.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace {

std::int64_t monotonicNs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The simulated port's data register, read straight from its file: far quicker than a command.
class SimData
{
public:
    explicit SimData(const SimTool& tool)
        : fd(::open(QFile::encodeName(tool.runtimeDir() + "/voltarix-sim").constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~SimData() { ::close(fd); }
    SimData(const SimData&) = delete;
    SimData& operator=(const SimData&) = delete;

    int value() const
    {
        std::uint8_t data = 0;
        return ::pread(fd, &data, 1, 0) == 1 ? data : -1;
    }
    // When it changed from what it is: after the last read that still saw it (notBefore),
    // before the read that saw it changed ended (notAfter). Nothing within patience: -1s.
    struct Change
    {
        std::int64_t notBefore = -1, notAfter = -1;
    };
    Change change(int patienceMs) const
    {
        const int from = value();
        const std::int64_t giveUp = monotonicNs() + std::int64_t(patienceMs) * 1'000'000;
        Change seen;
        for (std::int64_t start = monotonicNs(); start < giveUp; start = monotonicNs()) {
            if (value() != from) {
                seen.notAfter = monotonicNs();
                return seen;
            }
            seen.notBefore = start;
            // Not a core of its own: on a two-core machine the owner's timer would wait for it.
            const timespec moment = {0, 50'000};
            nanosleep(&moment, nullptr);
        }
        return {};
    }

private:
    int fd;
};

// A process of the tool running until the object goes (SIGTERM, then waited for).
class Running
{
public:
    Running(const SimTool& tool, const QStringList& arguments) : process(tool.start(arguments)) {}
    ~Running()
    {
        if (process->state() != QProcess::NotRunning) {
            ::kill(pid(), SIGTERM);
            process->waitForFinished(5000);
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    pid_t pid() const { return static_cast<pid_t>(process->processId()); }
    // Its first line of output: it has set the lines.
    QJsonObject firstLine()
    {
        while (!process->canReadLine())
            if (!process->waitForReadyRead(10000))
                return {};
        return QJsonDocument::fromJson(process->readLine()).object();
    }
    QProcess& operator*() { return *process; }

private:
    std::unique_ptr<QProcess> process;
};

// Until a command says it was served: an owner listens.
bool served(const SimTool& tool)
{
    for (int i = 0; i < 200; ++i) {
        const auto r = tool.run({"--json", "read", "data"});
        if (QJsonDocument::fromJson(r.out.toUtf8()).object().value("served").toBool())
            return true;
        QThread::msleep(20);
    }
    return false;
}

QJsonArray heldNow(const SimTool& tool)
{
    const auto r = tool.run({"--json", "read", "data"});
    return QJsonDocument::fromJson(r.out.toUtf8()).object().value("held").toArray();
}

bool gone(pid_t pid)
{
    for (int i = 0; i < 250; ++i) {
        if (::kill(pid, 0) != 0)
            return true;
        // An orphan nobody reaps yet has ended all the same.
        QFile stat(QString("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z "))
            return true;
        QThread::msleep(20);
    }
    return false;
}

// Put backs, each never before its end, nor lost (later than 50 ms); on a machine other work
// keeps busy a put-back may wait a time slice, so it is the best of a few that must come
// within a few milliseconds: a timer that is always late fails that too.
class Lateness
{
public:
    void record(const SimData::Change& change, std::int64_t untilNs)
    {
        const QString span = QString("put back %1 to %2 us after its end")
                                 .arg((change.notBefore - untilNs) / 1000)
                                 .arg((change.notAfter - untilNs) / 1000);
        qInfo("%s", qPrintable(span));
        QVERIFY2(change.notAfter > 0, "never put back");
        QVERIFY2(change.notAfter >= untilNs, qPrintable(span));
        QVERIFY2(change.notBefore < untilNs + 50'000'000, qPrintable(span));
        best = std::min(best, change.notBefore - untilNs);
    }
    bool onTime() const { return best < 5'000'000; }

    static constexpr int rounds = 3;

private:
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
};

} // namespace

class TestHold : public QObject
{
    Q_OBJECT

private slots:
    void forEndsOnTimeWhileOthersWrite_data();
    void forEndsOnTimeWhileOthersWrite();
    void killedClientsHoldEndsOnTime();
    void holdKeepsTheLinesAndLeavesThemOnSigterm();
    void backgroundPrintsTheHolder_data();
    void backgroundPrintsTheHolder();
    void badHoldsChangeNothing_data();
    void badHoldsChangeNothing();
};

// Timed by the command itself where nobody owns the port, else by the owner; other clients'
// writes meanwhile are served, and kept.
void TestHold::forEndsOnTimeWhileOthersWrite_data()
{
    QTest::addColumn<bool>("serve");
    QTest::newRow("the command owns the port") << false;
    QTest::newRow("served by serve") << true;
}

void TestHold::forEndsOnTimeWhileOthersWrite()
{
    QFETCH(bool, serve);
    SimTool tool;
    std::unique_ptr<Running> owner;
    if (serve) {
        owner = std::make_unique<Running>(tool, QStringList{"serve"});
        QVERIFY(served(tool));
    }
    Lateness lateness;
    // Long enough for the commands below to run while it holds; where this machine runs them
    // slower than that (the sanitizers, a busy machine), the round is no verdict and is made again
    // with a hold twice as long.
    int seconds = 3;
    for (int round = 0; round < Lateness::rounds && !lateness.onTime(); ++round) {
        tool.writeRegister("data", 0);
        QElapsedTimer started;
        started.start();
        Running holding(tool, {"--json", "high", "D3", "--for", QString("%1s").arg(seconds)});
        QCOMPARE(holding.firstLine().value("value").toInt(), 0x08);
        for (const char* pin : {"D5", "D1", "D6"})
            QCOMPARE(tool.run({"high", pin}).exitCode, 0);
        QCOMPARE(tool.run({"low", "D6"}).exitCode, 0);
        // Two commands to come before its end, each as long as these took.
        if (started.elapsed() * 6 / 4 > seconds * 1000 && seconds < 48) {
            QCOMPARE(SimTool::finish(*holding).exitCode, 0);
            seconds *= 2;
            --round;
            continue;
        }
        const QJsonArray held = heldNow(tool);
        QCOMPARE(held.size(), 1);
        const QJsonObject hold = held.at(0).toObject();
        QCOMPARE(hold.value("register").toString(), "data");
        QCOMPARE(hold.value("mask").toInt(), 0x08);
        QCOMPARE(hold.value("bits").toInt(), 0x08);
        QCOMPARE(hold.value("by_pid").toInteger(), qint64(holding.pid()));
        const auto text = tool.run({"read", "data"});
        QVERIFY2(text.out.contains("held     data bits 0x08 as 0x08 for "), qPrintable(text.out));
        QCOMPARE(SimData(tool).value(), 0x2A);
        lateness.record(SimData(tool).change(seconds * 1000 + 5000), hold.value("until_ns").toInteger());
        QCOMPARE(SimData(tool).value(), 0x22); // D3 back low; D1 and D5 as the others set them
        QCOMPARE(SimTool::finish(*holding).exitCode, 0);
        QVERIFY(heldNow(tool).isEmpty());
    }
    QVERIFY(lateness.onTime());
}

// The owner times it: a client killed at once after asking changes nothing.
void TestHold::killedClientsHoldEndsOnTime()
{
    SimTool tool;
    Running serve(tool, {"serve"});
    QVERIFY(served(tool));
    Lateness lateness;
    for (int round = 0; round < Lateness::rounds && !lateness.onTime(); ++round) {
        tool.writeRegister("data", 0x01);
        Running asking(tool, {"--json", "high", "D7", "--for", "700ms"});
        QCOMPARE(asking.firstLine().value("value").toInt(), 0x81);
        ::kill(asking.pid(), SIGKILL);
        QVERIFY((*asking).waitForFinished(5000));
        const QJsonArray held = heldNow(tool);
        QCOMPARE(held.size(), 1);
        lateness.record(SimData(tool).change(5000), held.at(0).toObject().value("until_ns").toInteger());
        QCOMPARE(SimData(tool).value(), 0x01);
    }
    QVERIFY(lateness.onTime());
}

void TestHold::holdKeepsTheLinesAndLeavesThemOnSigterm()
{
    SimTool tool;
    tool.writeRegister("data", 0);
    tool.writeRegister("control", 0x0C);
    Running holding(tool, {"--json", "high", "D2", "nSelectIn", "--hold"});
    QCOMPARE(holding.firstLine().value("value").toInt(), 0x04);
    QVERIFY(served(tool)); // it serves the others meanwhile
    QCOMPARE(tool.run({"high", "D0"}).exitCode, 0);
    QCOMPARE(tool.readRegister("data"), 0x05);
    QThread::msleep(200);
    QCOMPARE(tool.readRegister("data"), 0x05);
    ::kill(holding.pid(), SIGTERM);
    const auto end = SimTool::finish(*holding);
    QCOMPARE(end.exitCode, 0);
    QCOMPARE(tool.readRegister("data"), 0x05);
    QCOMPARE(tool.readRegister("control"), 0x04); // nSelectIn high: its register bit, inverted, clear
}

// The command returns once the lines are set and the port owned (or the owner asked); the PID
// it prints is the process that holds them, out of the caller's way.
void TestHold::backgroundPrintsTheHolder_data()
{
    QTest::addColumn<QStringList>("how");
    QTest::addColumn<int>("afterStop"); // data once the background process is stopped
    QTest::newRow("--hold") << QStringList{"--hold"} << 0x10;
    QTest::newRow("--for") << QStringList{"--for", "10s"} << 0x00;
}

void TestHold::backgroundPrintsTheHolder()
{
    QFETCH(QStringList, how);
    QFETCH(int, afterStop);
    SimTool tool;
    tool.writeRegister("data", 0);
    QElapsedTimer clock;
    clock.start();
    const auto r = tool.run(QStringList{"--json", "high", "D4", "--background"} + how);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(clock.elapsed() < 5000, "the caller was kept waiting");
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(QJsonDocument::fromJson(lines[0].toUtf8()).object().value("value").toInt(), 0x10);
    const QJsonObject background = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    const auto pid = static_cast<pid_t>(background.value("pid").toInteger());
    QVERIFY(pid > 0);
    QCOMPARE(background.value("stop").toString(), QString("kill %1").arg(pid));
    // No race with the next command: it is served by the process named.
    const auto next = tool.run({"read", "data"});
    QVERIFY2(next.err.contains(QString("served by PID %1 ").arg(pid)), qPrintable(next.err));
    QCOMPARE(tool.readRegister("data"), 0x10);
    QCOMPARE(::kill(pid, SIGTERM), 0);
    QVERIFY(gone(pid));
    QCOMPARE(tool.readRegister("data"), afterStop);
}

void TestHold::badHoldsChangeNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    const QString forms = "is not a duration";
    QTest::newRow("zero") << QStringList{"high", "D3", "--for", "0"} << "out of range";
    QTest::newRow("past a week") << QStringList{"write", "0xFF", "--for", "10081min"} << "out of range";
    QTest::newRow("hours") << QStringList{"low", "D3", "--for", "1h"} << forms;
    QTest::newRow("a fraction") << QStringList{"high", "D3", "--for", "1.5s"} << forms;
    QTest::newRow("no unit") << QStringList{"write", "control", "4", "--for", "10"} << forms;
    QTest::newRow("empty") << QStringList{"high", "D3", "--for", ""} << "is empty";
    QTest::newRow("--for and --hold")
        << QStringList{"high", "D3", "--for", "1s", "--hold"} << "cannot go together";
    QTest::newRow("--background alone")
        << QStringList{"high", "D3", "--background"} << "goes with --for or --hold";
}

void TestHold::badHoldsChangeNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    SimTool tool;
    tool.writeRegister("data", 0x42);
    tool.writeRegister("control", 0x0A);
    const auto r = tool.run(arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    QCOMPARE(tool.readRegister("data"), 0x42);
    QCOMPARE(tool.readRegister("control"), 0x0A);
    QVERIFY(!QFile::exists(tool.runtimeDir() + "/voltarix/sim")); // nobody stayed behind to serve
}

QTEST_GUILESS_MAIN(TestHold)
#include "tst_hold.moc"
