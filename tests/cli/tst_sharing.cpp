// Commands sharing the simulated port through the process that owns it (serve, a watch, a
// pulse train): what a served command prints, the owner found and lost, a port held by a
// voltarix process that serves nobody.
#include "SimTool.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An owner running in the background until the object goes.
class Background
{
public:
    Background(const SimTool& tool, const QStringList& arguments, const QStringList& extraEnv = {})
        : process(tool.start(arguments, extraEnv))
    {
    }
    ~Background()
    {
        if (process->state() != QProcess::NotRunning) {
            SimTool::signal(*process, SIGTERM);
            process->waitForFinished(5000);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Until its socket answers: a command then says it was served.
    bool serving(const SimTool& tool, const QStringList& extraEnv = {}) const
    {
        for (int i = 0; i < 200; ++i) {
            const auto r = tool.run({"--json", "read", "data"}, extraEnv);
            if (QJsonDocument::fromJson(r.out.toUtf8()).object().value("served").toBool())
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    // What a served command names as its owner: its PID and command line.
    QString who() const
    {
        return "PID " + QString::number(process->processId()) + " (" + SimTool::binary() + " -p sim " +
               process->arguments().mid(2).join(' ') + ")";
    }
    QProcess& operator*() { return *process; }
    QProcess* operator->() { return process.get(); }

private:
    std::unique_ptr<QProcess> process;
};

// The JSON lines of an output, "served" taken out of each and counted.
QList<QJsonObject> withoutServed(const QString& out, int* servedCount)
{
    QList<QJsonObject> objects;
    *servedCount = 0;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        *servedCount += object.value("served").toBool() ? 1 : 0;
        object.remove("served");
        objects.append(object);
    }
    return objects;
}

// Stops a JSON-lines watch as Ctrl-C does: the values it logged, once it ended well.
QList<int> stopAndLog(QProcess& watch)
{
    SimTool::signal(watch, SIGINT);
    const SimTool::Result log = SimTool::finish(watch);
    QList<int> values;
    for (const QString& line : log.out.split('\n', Qt::SkipEmptyParts))
        values.append(QJsonDocument::fromJson(line.toUtf8()).object().value("value").toInt());
    if (log.exitCode != 0)
        values.append(-log.exitCode); // shows in the comparison
    return values;
}

// A log with its times taken out: two watches of the same changes log the same words.
QString withoutTimes(const QString& format, const QString& log)
{
    QString untimed = log;
    if (format == "csv")
        untimed.replace(QRegularExpression("^\\d+,", QRegularExpression::MultilineOption), "T,");
    else if (format == "jsonl")
        untimed.replace(QRegularExpression("\"t_us\":\\d+"), "\"t_us\":T");
    else if (format == "vcd")
        untimed.replace(QRegularExpression("^#\\d+", QRegularExpression::MultilineOption), "#T");
    else
        untimed.replace(QRegularExpression("^ *\\d+ us", QRegularExpression::MultilineOption), "T us");
    return untimed;
}

// A watch's output so far, kept: waits until it holds what shows its first sample logged.
bool loggedFirstSample(QProcess& watch, QByteArray& out, const QString& format)
{
    const QByteArray marker = format == "csv"     ? "\n0,"
                              : format == "jsonl" ? "\"t_us\":0"
                              : format == "vcd"   ? "$dumpvars"
                                                  : "0 us";
    for (int i = 0; i < 500 && !out.contains(marker); ++i) {
        watch.waitForReadyRead(20);
        out += watch.readAllStandardOutput();
    }
    return out.contains(marker);
}

// Waits until the watch has logged more than out holds, and keeps it: a change logged before
// the next is made, so that a loaded machine's late sample cannot take in two.
bool loggedMore(QProcess& watch, QByteArray& out)
{
    const qsizetype before = out.size();
    for (int i = 0; i < 500 && out.size() == before; ++i) {
        watch.waitForReadyRead(20);
        out += watch.readAllStandardOutput();
    }
    return out.size() > before;
}

void setUpPort(const SimTool& tool)
{
    tool.writeRegister("data", 0x42);
    tool.writeRegister("control", 0x0A);
}

} // namespace

class TestSharing : public QObject
{
    Q_OBJECT

private slots:
    void servedPrintsWhatUnservedPrints_data();
    void servedPrintsWhatUnservedPrints();
    void watchLogsEveryWriteOfOthers_data();
    void watchLogsEveryWriteOfOthers();
    void pulseTrainServesBetweenPulses();
    void twoShellsDrivingTwoPinsLoseNothing();
    void killedOwnerIsReplaced();
    void watchOutlivesItsOwner();
    void servedWatchLogsWhatTheOwnerLogs_data();
    void servedWatchLogsWhatTheOwnerLogs();
    void servedWatchLosesNoChangeWhenItsOwnerEnds();
    void servedWatchThatFallsBehindSaysWhatItMissed();
    void inputsAWriteChangedAreToldAtOnce();
    void servedTriggerTimedByTheOwner();
    void secondServeRefused();
    void portHeldByUnservingProcessGivenUp();
    void doctorSaysWhoServes();
    void servedSelfTestTestsItsOwnPlug_data();
    void servedSelfTestTestsItsOwnPlug();
    void simRegistersKeptWithoutRuntimeDir_data();
    void simRegistersKeptWithoutRuntimeDir();
};

void TestSharing::servedPrintsWhatUnservedPrints_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("read") << QStringList{"read"};
    QTest::newRow("read two registers") << QStringList{"read", "control", "data"};
    QTest::newRow("read --pins") << QStringList{"read", "--pins"};
    QTest::newRow("json read") << QStringList{"--json", "read"};
    QTest::newRow("json read --pins") << QStringList{"--json", "read", "--pins"};
    QTest::newRow("high") << QStringList{"high", "D0", "nInit"};
    QTest::newRow("json low") << QStringList{"--json", "low", "D6", "nSelectIn", "nStrobe"};
    QTest::newRow("write") << QStringList{"write", "data", "0x81"};
    QTest::newRow("json write control") << QStringList{"--json", "write", "control", "5"};
    QTest::newRow("write status refused") << QStringList{"write", "status", "1"};
    QTest::newRow("json write status refused") << QStringList{"--json", "write", "status", "1"};
    QTest::newRow("read, bad register") << QStringList{"read", "ecr"};
}

// The same words, the same answer: only the JSON's "served", or one line on stderr naming the
// owner, tells the two apart.
void TestSharing::servedPrintsWhatUnservedPrints()
{
    QFETCH(QStringList, arguments);
    SimTool tool;
    setUpPort(tool);
    const SimTool::Result alone = tool.run(arguments);
    const int dataAlone = tool.readRegister("data"), controlAlone = tool.readRegister("control");
    setUpPort(tool);
    Background serve(tool, {"serve"});
    QVERIFY(serve.serving(tool));
    const SimTool::Result served = tool.run(arguments);
    QCOMPARE(served.exitCode, alone.exitCode);
    const bool json = arguments.contains("--json");
    // A usage error is found before the port is reached: there is no owner to name.
    const bool named = !json && served.exitCode != 2;
    QCOMPARE(served.err,
             (named ? "voltarix-port: sim served by " + serve.who() + "\n" : QString()) + alone.err);
    QCOMPARE(tool.readRegister("data"), dataAlone);
    QCOMPARE(tool.readRegister("control"), controlAlone);
    if (!json) {
        QCOMPARE(served.out, alone.out);
        return;
    }
    int servedCount = 0, aloneServedCount = 0;
    const QList<QJsonObject> servedObjects = withoutServed(served.out, &servedCount);
    QCOMPARE(servedObjects, withoutServed(alone.out, &aloneServedCount));
    QCOMPARE(aloneServedCount, 0);
    QCOMPARE(servedCount, int(servedObjects.size()));
}

// Writes and 2 ms triggers from other processes while a watch owns the port: none waits for the
// watch (a trigger command waits for the owner's answer), and its log holds every change, in
// order, whatever its pace: a trigger's code and reset between two samples 50 ms apart too.
void TestSharing::watchLogsEveryWriteOfOthers_data()
{
    QTest::addColumn<QString>("interval");
    QTest::addColumn<bool>("triggers");
    QTest::newRow("writes, at an interval") << "100us" << false;
    QTest::newRow("writes, flat out") << "0" << false;
    QTest::newRow("triggers, flat out") << "0" << true;
    QTest::newRow("triggers, every 1 ms") << "1ms" << true;
    QTest::newRow("triggers, every 50 ms: longer than a trigger") << "50ms" << true;
}

void TestSharing::watchLogsEveryWriteOfOthers()
{
    QFETCH(QString, interval);
    QFETCH(bool, triggers);
    SimTool tool;
    tool.writeRegister("data", 0);
    Background watch(tool, {"watch", "data", "--format", "jsonl", "--interval", interval});
    QVERIFY(watch.serving(tool));
    // The owner serves from its start, its first sample may come a moment later: a write
    // before it would be that sample rather than a change.
    QTRY_VERIFY_WITH_TIMEOUT(watch->canReadLine(), 10000);
    QList<int> expected{0};
    for (int n = 1; n <= (triggers ? 4 : 20); ++n) {
        const QString value = QString::number(n);
        const auto r = tool.run(triggers ? QStringList{"--json", "trigger", value, "--width", "2ms"}
                                         : QStringList{"--json", "write", "data", value});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(QJsonDocument::fromJson(r.out.toUtf8()).object().value("served").toBool(),
                 qPrintable(r.out));
        expected << n;
        if (triggers)
            expected << 0;
    }
    QCOMPARE(stopAndLog(*watch), expected);
}

// A train owns the port; a command sets another pin of the same register meanwhile, and the
// train keeps that pin as set.
void TestSharing::pulseTrainServesBetweenPulses()
{
    SimTool tool;
    tool.writeRegister("data", 0);
    Background pulse(tool, {"pulse", "D0", "--width", "100us", "--period", "20ms", "--count", "100"});
    QVERIFY(pulse.serving(tool));
    const auto r = tool.run({"--json", "high", "D7"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(QJsonDocument::fromJson(r.out.toUtf8()).object().value("served").toBool());
    QCOMPARE(SimTool::finish(*pulse).exitCode, 0);
    QCOMPARE(tool.readRegister("data"), 0x80);
}

void TestSharing::twoShellsDrivingTwoPinsLoseNothing()
{
    SimTool tool;
    tool.writeRegister("data", 0);
    Background serve(tool, {"serve"});
    QVERIFY(serve.serving(tool));
    // Each shell ends with its pin high: the last word of each must stand.
    const QString loop =
        "for i in $(seq 50); do \"$0\" -p sim low %1 && \"$0\" -p sim high %1 || exit 1; done";
    QProcess d0, d1;
    for (auto [shell, pin] : {std::pair{&d0, "D0"}, std::pair{&d1, "D1"}}) {
        shell->setProcessEnvironment(tool.environment());
        shell->start("sh", {"-c", loop.arg(pin), SimTool::binary()});
    }
    QVERIFY(d0.waitForFinished(120000) && d1.waitForFinished(120000));
    QCOMPARE(d0.exitCode(), 0);
    QCOMPARE(d1.exitCode(), 0);
    QCOMPARE(tool.readRegister("data"), 0x03);
}

// An owner killed outright leaves its socket: the next command works on its own.
void TestSharing::killedOwnerIsReplaced()
{
    SimTool tool;
    tool.writeRegister("data", 0x11);
    Background serve(tool, {"serve"});
    QVERIFY(serve.serving(tool));
    serve->kill();
    serve->waitForFinished();
    QVERIFY(QFile::exists(tool.runtimeDir() + "/voltarix/sim"));
    const auto r = tool.run({"--json", "read", "data"});
    QCOMPARE(r.exitCode, 0);
    const QJsonObject result = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QVERIFY(!result.contains("served"));
    QCOMPARE(result.value("data").toInt(), 0x11);
    Background again(tool, {"serve"});
    QVERIFY(again.serving(tool));
}

// A watch served by an owner that ends goes on: it owns the port from then on, and serves it.
void TestSharing::watchOutlivesItsOwner()
{
    SimTool tool;
    tool.writeRegister("data", 0);
    Background serve(tool, {"serve"});
    QVERIFY(serve.serving(tool));
    Background watch(tool, {"watch", "data", "--format", "jsonl", "--interval", "1ms"});
    QVERIFY(watch->waitForReadyRead(10000)); // its first sample: it is served
    SimTool::signal(*serve, SIGTERM);
    QVERIFY(serve->waitForFinished(10000));
    QVERIFY(watch.serving(tool));
    QCOMPARE(tool.run({"write", "data", "7"}).exitCode, 0);
    QThread::msleep(200);
    const QList<int> values = stopAndLog(*watch);
    QCOMPARE(values, (QList<int>{0, 7}));
}

void TestSharing::servedWatchLogsWhatTheOwnerLogs_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("interval");
    for (const char* format : {"text", "csv", "jsonl", "vcd"})
        QTest::newRow(format) << format << "100us";
    QTest::newRow("jsonl, served at the owner's fastest") << "jsonl"
                                                          << "0";
}

// A watch that owns the port, and a watch served by it through a subscription, each of the
// same writes of other programs: the same log but for the times, which run from each one's
// first sample.
void TestSharing::servedWatchLogsWhatTheOwnerLogs()
{
    QFETCH(QString, format);
    QFETCH(QString, interval);
    SimTool tool;
    tool.writeRegister("data", 0);
    tool.writeRegister("control", 0x04);
    const QStringList arguments{"watch", "data", "control", "--format", format, "--count", "7", "--stats"};
    Background owning(tool, arguments + QStringList{"--interval", "100us"});
    QVERIFY(owning.serving(tool));
    QByteArray owningOut, servedOut;
    QVERIFY(loggedFirstSample(*owning, owningOut, format));
    Background served(tool, arguments + QStringList{"--interval", interval});
    QVERIFY(loggedFirstSample(*served, servedOut, format));
    // Each write changes one register: a logged sample each, seven with the first.
    for (const QStringList& write :
         {QStringList{"write", "data", "0x81"}, QStringList{"write", "control", "0x05"},
          QStringList{"write", "data", "0"}, QStringList{"low", "nInit"},
          QStringList{"write", "data", "0x7E"}, QStringList{"write", "data", "0xFF"}}) {
        QCOMPARE(tool.run(write).exitCode, 0);
        QVERIFY(loggedMore(*owning, owningOut));
        QVERIFY(loggedMore(*served, servedOut));
    }
    const SimTool::Result owningLog = SimTool::finish(*owning, 10000);
    const SimTool::Result servedLog = SimTool::finish(*served, 10000);
    QCOMPARE(owningLog.exitCode, 0);
    QCOMPARE(servedLog.exitCode, 0);
    QCOMPARE(withoutTimes(format, servedOut + servedLog.out),
             withoutTimes(format, owningOut + owningLog.out));
    // It followed the owner, and was told of every change.
    QVERIFY2(servedLog.err.contains("followed the port's owner") &&
                 servedLog.err.contains(" 0 changes dropped"),
             qPrintable(servedLog.err));
}

// The owner ends while a served watch follows it, and writes go on meanwhile: the watch owns
// the port from then on, serves the writes, and logs every one of them. Flat out, so that it
// samples between any two requests it serves once it owns the port: a paced watch on a starved
// machine may sleep through two writes, as any sampling does.
void TestSharing::servedWatchLosesNoChangeWhenItsOwnerEnds()
{
    SimTool tool;
    tool.writeRegister("data", 0);
    Background serve(tool, {"serve"});
    QVERIFY(serve.serving(tool));
    Background watch(tool, {"watch", "data", "--format", "jsonl", "--interval", "0"});
    QVERIFY(watch->waitForReadyRead(10000));
    QProcess writer;
    writer.setProcessEnvironment(tool.environment());
    writer.start("sh", {"-c", "for i in $(seq 1 40); do \"$0\" -p sim write data $i || exit 1; done",
                        SimTool::binary()});
    QVERIFY(writer.waitForStarted());
    QThread::msleep(150);
    SimTool::signal(*serve, SIGTERM);
    QVERIFY(serve->waitForFinished(10000));
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitCode(), 0);
    QVERIFY(watch.serving(tool));
    QThread::msleep(100);
    const QList<int> values = stopAndLog(*watch);
    QList<int> expected;
    for (int n = 0; n <= 40; ++n)
        expected.append(n);
    QCOMPARE(values, expected);
}

// Writes through the owner that change an input at once (the loopback plug: D3 drives nAck):
// a watch of status served at an interval far longer than the test (30 s) hears of each change as
// the write makes it, not at a sample that two writes apart would slip between.
void TestSharing::inputsAWriteChangedAreToldAtOnce()
{
    SimTool tool;
    tool.writeRegister("data", 0);
    Background serve(tool, {"serve"});
    QVERIFY(serve.serving(tool));
    Background watch(tool, {"watch", "status", "--format", "jsonl", "--interval", "30s", "--count", "5"});
    QByteArray out;
    QVERIFY(loggedFirstSample(*watch, out, "jsonl"));
    for (const char* data : {"0x08", "0", "0x08", "0"})
        QCOMPARE(tool.run({"write", "data", data}).exitCode, 0);
    const SimTool::Result log = SimTool::finish(*watch, 20000);
    QCOMPARE(log.exitCode, 0);
    QList<int> values;
    for (const QByteArray& line : (out + log.out.toUtf8()).split('\n'))
        if (!line.isEmpty())
            values.append(QJsonDocument::fromJson(line).object().value("value").toInt());
    QCOMPARE(values.size(), 5);
    QVERIFY(values[0] != values[1]);
    QCOMPARE(values[2], values[0]);
    QCOMPARE(values[3], values[1]);
    QCOMPARE(values[4], values[0]);
}

// A served watch whose log nobody reads for a while (a pipe that fills) falls behind the
// owner: told of what it missed, it says so and goes on.
void TestSharing::servedWatchThatFallsBehindSaysWhatItMissed()
{
    SimTool tool;
    tool.writeRegister("data", 0);
    Background serve(tool, {"serve"});
    QVERIFY(serve.serving(tool));
    const QString fifo = tool.runtimeDir() + "/log";
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    Background watch(tool,
                     {"watch", "data", "--format", "jsonl", "--interval", "100us", "--stats", "-o", fifo});
    const int log = ::open(fifo.toLocal8Bit().constData(), O_RDONLY); // the watch's open waits for it
    QVERIFY(log >= 0);
    const auto closeLog = qScopeGuard([log] { ::close(log); });
    ::fcntl(log, F_SETPIPE_SZ, 4096); // the smallest pipe: falls behind sooner on a loaded machine
    // Far more changes than the pipe and the owner's queue for the watch hold together.
    QCOMPARE(tool.run({"pulse", "D0", "--width", "200us", "--period", "400us", "--count", "4000"}).exitCode,
             0);
    QByteArray lines;
    char chunk[65536];
    ::fcntl(log, F_SETFL, O_NONBLOCK);
    for (int quiet = 0; quiet < 50; QThread::msleep(20)) {
        const ssize_t n = ::read(log, chunk, sizeof chunk);
        quiet = n > 0 ? 0 : quiet + 1;
        if (n > 0)
            lines.append(chunk, n);
    }
    SimTool::signal(*watch, SIGINT);
    const SimTool::Result result = SimTool::finish(*watch);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.err.contains(QRegularExpression("warning: the port's owner dropped [1-9][0-9]* changes")),
             qPrintable(result.err));
    QVERIFY2(result.err.contains(QRegularExpression(" [1-9][0-9]* changes dropped")), qPrintable(result.err));
    // The log went on after the gap: the pulses' last change, D0 back low, is its last line.
    QVERIFY(lines.count('\n') > 10);
    QCOMPARE(
        QJsonDocument::fromJson(lines.split('\n').at(lines.count('\n') - 1)).object().value("value").toInt(),
        0);
}

// The next JSON line of a watch's log whose value is wanted, kept read in out: its time.
std::optional<qint64> loggedValue(QProcess& watch, QByteArray& out, int wanted)
{
    for (int i = 0; i < 500; ++i) {
        while (out.contains('\n')) {
            const qsizetype end = out.indexOf('\n');
            const QJsonObject line = QJsonDocument::fromJson(out.left(end)).object();
            out.remove(0, end + 1);
            if (line.value("value").toInt() == wanted)
                return line.value("t_us").toInteger();
        }
        watch.waitForReadyRead(20);
        out += watch.readAllStandardOutput();
    }
    return std::nullopt;
}

// A served trigger is the owner's to time: the command that asked it, killed the moment its
// code is out, leaves no code on the lines; the owner puts the reset on them after the width.
void TestSharing::servedTriggerTimedByTheOwner()
{
    SimTool tool;
    tool.writeRegister("data", 0);
    Background serve(tool, {"serve"});
    QVERIFY(serve.serving(tool));
    const SimTool::Result quick = tool.run({"--json", "trigger", "5", "--width", "2ms"});
    QCOMPARE(quick.exitCode, 0);
    const QJsonObject said = QJsonDocument::fromJson(quick.out.toUtf8()).object();
    QVERIFY2(said.value("served").toBool() && said.value("achieved_us").toDouble() >= 1999,
             qPrintable(quick.out));
    Background watch(tool, {"watch", "data", "--format", "jsonl", "--interval", "100us"});
    QByteArray log;
    QVERIFY(loggedValue(*watch, log, 0)); // its first sample
    Background trigger(tool, {"trigger", "0x2A", "--width", "100ms"});
    const auto codeAt = loggedValue(*watch, log, 0x2A);
    QVERIFY(codeAt);
    SimTool::signal(*trigger, SIGKILL);
    const auto resetAt = loggedValue(*watch, log, 0);
    QVERIFY2(resetAt, "the code stayed on the lines");
    // As the watch saw it: each end may be seen a sample late, more under the sanitizers.
    const qint64 heldUs = *resetAt - *codeAt;
    QVERIFY2(heldUs >= 90'000 && heldUs < 2'000'000, qPrintable(QString::number(heldUs)));
}

void TestSharing::secondServeRefused()
{
    SimTool tool;
    Background serve(tool, {"serve"});
    QVERIFY(serve.serving(tool));
    const auto r = tool.run({"serve"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("served already, by " + serve.who()), qPrintable(r.err));
    QVERIFY(r.err.contains("fix:"));
}

// A voltarix process that holds the port's lock but serves nobody here (another user's):
// a command waits for it a while, in user space, then gives up saying so.
void TestSharing::portHeldByUnservingProcessGivenUp()
{
    SimTool tool;
    QVERIFY(QDir().mkpath(tool.runtimeDir() + "/voltarix"));
    QProcess holder;
    holder.start("flock", {"-o", tool.runtimeDir() + "/voltarix/sim.lock", "sleep", "10"});
    QVERIFY(holder.waitForStarted());
    QThread::msleep(300);
    const auto r = tool.run({"read"});
    holder.kill();
    holder.waitForFinished();
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains("another voltarix process has held sim for 3 s"), qPrintable(r.err));
    QVERIFY(r.err.contains("fix:"));
    QCOMPARE(tool.run({"read"}).exitCode, 0);
}

void TestSharing::doctorSaysWhoServes()
{
    SimTool tool;
    const auto alone = tool.run({"doctor"});
    QCOMPARE(alone.exitCode, 0);
    QVERIFY2(alone.out.contains("no voltarix process serves sim"), qPrintable(alone.out));
    Background serve(tool, {"serve"});
    QVERIFY(serve.serving(tool));
    const auto served = tool.run({"doctor"});
    QCOMPARE(served.exitCode, 0);
    QVERIFY2(served.out.contains("served by " + serve.who() + " on " + tool.runtimeDir() + "/voltarix/sim"),
             qPrintable(served.out));
    const auto json = tool.run({"--json", "doctor"});
    const QJsonObject owner = QJsonDocument::fromJson(json.out.toUtf8()).object().value("owner").toObject();
    QCOMPARE(owner.value("pid").toInt(), int(serve->processId()));
    QCOMPARE(owner.value("socket").toString(), tool.runtimeDir() + "/voltarix/sim");
    QCOMPARE(owner.value("command").toString(), SimTool::binary() + " -p sim serve");
}

void TestSharing::servedSelfTestTestsItsOwnPlug_data()
{
    QTest::addColumn<QStringList>("ownerEnv");
    QTest::addColumn<QStringList>("commandEnv");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("a cut wire asked of an intact owner: refused")
        << QStringList{} << QStringList{"VOLTARIX_SIM_BROKEN=13"} << 3 << "with another plug";
    QTest::newRow("an intact plug asked of a broken owner: refused")
        << QStringList{"VOLTARIX_SIM_BROKEN=13"} << QStringList{} << 3 << "with another plug";
    QTest::newRow("the owner's cut wire: found, as alone")
        << QStringList{"VOLTARIX_SIM_BROKEN=13"} << QStringList{"VOLTARIX_SIM_BROKEN=Select"} << 1
        << "stuck high: pin 13 (Select)";
}

// A self-test tests the plug it claims to: a served one meets the owner's plug, or refuses.
void TestSharing::servedSelfTestTestsItsOwnPlug()
{
    QFETCH(QStringList, ownerEnv);
    QFETCH(QStringList, commandEnv);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    SimTool tool;
    Background serve(tool, {"serve"}, ownerEnv);
    QVERIFY(serve.serving(tool, ownerEnv));
    const auto r = tool.run({"selftest"}, commandEnv);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2((r.out + r.err).contains(said), qPrintable(r.out + r.err));
    QVERIFY2(r.err.contains(serve.who()), qPrintable(r.err));
}

void TestSharing::simRegistersKeptWithoutRuntimeDir_data()
{
    QTest::addColumn<QStringList>("owner");
    QTest::newRow("a watch") << QStringList{"watch", "data", "--duration", "1s"};
    QTest::newRow("serve, ended by SIGTERM") << QStringList{"serve"};
}

// sudo, cron or ssh leave no XDG_RUNTIME_DIR: an owner's socket must not take the registers' place.
void TestSharing::simRegistersKeptWithoutRuntimeDir()
{
    QFETCH(QStringList, owner);
    SimTool tool;
    const QStringList noRuntime{"XDG_RUNTIME_DIR=", "TMPDIR=" + tool.runtimeDir()};
    QCOMPARE(tool.run({"write", "0x66"}, noRuntime).exitCode, 0);
    {
        Background running(tool, owner, noRuntime);
        QVERIFY(running.serving(tool, noRuntime));
        if (owner.first() == "serve")
            SimTool::signal(*running, SIGTERM);
        QCOMPARE(SimTool::finish(*running).exitCode, 0);
    }
    const auto r = tool.run({"--json", "read", "data"}, noRuntime);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object().value("data").toInt(), 0x66);
}

QTEST_GUILESS_MAIN(TestSharing)
#include "tst_sharing.moc"
