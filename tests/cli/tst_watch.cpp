// watch on the simulated port, while another process writes the data register as a user
// or a script would: each change logged once, in each format, and every way a watch ends.
#include "SimTool.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <csignal>

namespace {

struct Entry
{
    qint64 tUs;
    int value;
    int changed;
};

// Complete lines only: the last one may still be on its way.
QStringList completeLines(const QString& text)
{
    QStringList lines = text.left(text.lastIndexOf('\n') + 1).split('\n', Qt::SkipEmptyParts);
    return lines;
}

QList<Entry> csvEntries(const QString& text)
{
    QList<Entry> entries;
    const QStringList lines = completeLines(text);
    for (int i = 1; i < lines.size(); ++i) { // the first is the header
        const QStringList f = lines[i].split(',');
        if (f.size() != 4 || f[1] != "data")
            return {{-1, -1, -1}};
        entries.append({f[0].toLongLong(), f[2].toInt(), f[3].toInt()});
    }
    return entries;
}

QList<Entry> jsonlEntries(const QString& text)
{
    QList<Entry> entries;
    for (const QString& line : completeLines(text)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.keys() != QStringList({"changed", "register", "t_us", "value"}) || o["register"] != "data")
            return {{-1, -1, -1}};
        entries.append({o["t_us"].toInteger(), o["value"].toInt(), o["changed"].toInt()});
    }
    return entries;
}

// "        0 us  data    0x00  D0=L D1=L ...", then "     1234 us  data    0x01  D0 L->H".
QList<Entry> textEntries(const QString& text)
{
    static const QRegularExpression line(
        R"(^ *(\d+) us  data    0x([0-9A-Fa-f]{2})((  D\d(=[HL]| [HL]->[HL]))+)$)");
    QList<Entry> entries;
    for (const QString& l : completeLines(text)) {
        const auto m = line.match(l);
        if (!m.hasMatch())
            return {{-1, -1, -1}};
        const int value = m.captured(2).toInt(nullptr, 16);
        entries.append(
            {m.captured(1).toLongLong(), value, entries.isEmpty() ? 0 : value ^ entries.last().value});
    }
    return entries;
}

// The data byte rebuilt from the wires D0..D7, at each timestamp that changed one.
QList<Entry> vcdEntries(const QString& text)
{
    QList<Entry> entries;
    QHash<QString, int> bitOf;
    static const QRegularExpression var(R"(^\$var wire 1 (\S) D(\d) \$end$)");
    static const QRegularExpression level(R"(^([01])(\S)$)");
    int value = 0;
    qint64 t = -1;
    bool changed = false;
    const auto flush = [&] {
        if (changed)
            entries.append({t, value, entries.isEmpty() ? 0 : value ^ entries.last().value});
        changed = false;
    };
    for (const QString& l : completeLines(text)) {
        if (const auto m = var.match(l); m.hasMatch())
            bitOf[m.captured(1)] = m.captured(2).toInt();
        else if (l.startsWith('#')) {
            flush();
            t = l.mid(1).toLongLong();
        } else if (const auto m = level.match(l); m.hasMatch() && bitOf.contains(m.captured(2))) {
            value = (value & ~(1 << bitOf[m.captured(2)])) | (m.captured(1).toInt() << bitOf[m.captured(2)]);
            changed = true;
        }
    }
    flush(); // each moment is written whole, its timestamp and levels at once
    return entries;
}

QList<Entry> entriesOf(const QString& format, const QString& text)
{
    if (format == "csv")
        return csvEntries(text);
    if (format == "jsonl")
        return jsonlEntries(text);
    if (format == "vcd")
        return vcdEntries(text);
    return textEntries(text);
}

const QList<int> writes{0x01, 0x03, 0x02, 0xFF, 0x00};

} // namespace

class TestWatch : public QObject
{
    Q_OBJECT

private slots:
    void logsEachChangeOnce_data();
    void logsEachChangeOnce();
    void vcdReadsBackInSigrok();
    void endsWithCompleteLog_data();
    void endsWithCompleteLog();
    void quietLineLogsOnlyTheFirstSample();
    void defaultsToStatus();
    void endsQuietlyWhenTheReaderGoes();
    void fullDiskIsAnError_data();
    void fullDiskIsAnError();
    void badValueExitsTwo_data();
    void badValueExitsTwo();
};

// The writes of another process, one by one, each waited for in the log.
static void writeAndFollow(const SimTool& tool, QProcess& watch, QString& log, const QString& format)
{
    QTRY_VERIFY_WITH_TIMEOUT((log += watch.readAllStandardOutput(), entriesOf(format, log).size() == 1),
                             20000);
    for (int i = 0; i < writes.size(); ++i) {
        tool.writeRegister("data", writes[i]);
        if (i + 1 < writes.size())
            QTRY_VERIFY_WITH_TIMEOUT(
                (log += watch.readAllStandardOutput(), entriesOf(format, log).size() >= i + 2), 20000);
    }
}

void TestWatch::logsEachChangeOnce_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("interval");
    QTest::newRow("csv") << "csv"
                         << "1ms";
    QTest::newRow("jsonl") << "jsonl"
                           << "0";
    QTest::newRow("vcd") << "vcd"
                         << "100us";
    QTest::newRow("text into a pipe") << "text"
                                      << "1ms";
}

void TestWatch::logsEachChangeOnce()
{
    QFETCH(QString, format);
    QFETCH(QString, interval);
    SimTool tool;
    tool.writeRegister("data", 0x00);
    // The first sample and the five writes: six, and the watch ends by itself.
    auto watch = tool.start({"watch", "data", "--format", format, "--interval", interval, "--count", "6"});
    QString log;
    writeAndFollow(tool, *watch, log, format);
    if (QTest::currentTestFailed())
        return;
    const auto result = SimTool::finish(*watch);
    log += result.out;
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QString());
    if (format == "csv")
        QVERIFY(log.startsWith("t_us,register,value,changed_mask\n"));

    const QList<Entry> entries = entriesOf(format, log);
    QList<int> values;
    for (const Entry& e : entries)
        values.append(e.value);
    QCOMPARE(values, QList<int>{0} + writes);
    QCOMPARE(entries.first().tUs, 0);
    QCOMPARE(entries.first().changed, 0);
    for (int i = 1; i < entries.size(); ++i) {
        QVERIFY2(entries[i].tUs > entries[i - 1].tUs, qPrintable(log));
        QCOMPARE(entries[i].changed, entries[i].value ^ entries[i - 1].value);
    }
}

// Transitions as sigrok reads them back from our file: the same times, the same levels.
// Its own VCD output puts each timestamp's changes on one line: "#1234 1! 0)".
void TestWatch::vcdReadsBackInSigrok()
{
    const QString sigrok = QStandardPaths::findExecutable("sigrok-cli");
    if (sigrok.isEmpty())
        QSKIP("sigrok-cli is not installed (Debian package sigrok-cli; scripts/test installs it)");
    SimTool tool;
    tool.writeRegister("data", 0x00);
    const QString file = tool.runtimeDir() + "/watch.vcd";
    auto watch = tool.start({"watch", "data", "status", "--format", "vcd", "--interval", "0", "-o", file});
    QFile vcd(file);
    const auto logged = [&] {
        if (!vcd.open(QIODevice::ReadOnly))
            return QString(); // not made yet
        const QString text = vcd.readAll();
        vcd.close();
        return text;
    };
    QTRY_VERIFY_WITH_TIMEOUT(logged().contains("$dumpvars"), 20000);
    for (int i = 0; i < writes.size(); ++i) {
        tool.writeRegister("data", writes[i]);
        QTRY_VERIFY_WITH_TIMEOUT(vcdEntries(logged()).size() >= i + 2, 20000);
    }
    SimTool::signal(*watch, SIGINT);
    QCOMPARE(SimTool::finish(*watch).exitCode, 0);

    // Ours, reduced to the same shape as sigrok's: "#t" and the changes at t on one line.
    const QString ours = logged();
    QStringList ourTransitions;
    for (const QString& line : completeLines(ours.mid(ours.indexOf("$enddefinitions")))) {
        if (line.startsWith('#'))
            ourTransitions.append(line);
        else if (QRegularExpression("^[01]\\S$").match(line).hasMatch())
            ourTransitions.last() += " " + line;
    }
    QProcess readBack;
    readBack.start(sigrok, {"-I", "vcd", "-i", file, "-O", "vcd"});
    QVERIFY(readBack.waitForFinished(60000));
    QCOMPARE(readBack.exitCode(), 0);
    const QString theirs = readBack.readAllStandardOutput();
    QStringList theirTransitions;
    for (const QString& line : completeLines(theirs.mid(theirs.indexOf("$enddefinitions"))))
        if (line.startsWith('#'))
            theirTransitions.append(line);
    QCOMPARE(theirTransitions, ourTransitions);
    // Both name the wires alike, in the same order, so the identifiers mean the same lines.
    static const QRegularExpression var(R"(\$var wire 1 \S+ (\S+) \$end)");
    QStringList ourNames, theirNames;
    for (auto m = var.globalMatch(ours); m.hasNext();)
        ourNames.append(m.next().captured(1));
    for (auto m = var.globalMatch(theirs); m.hasNext();)
        theirNames.append(m.next().captured(1));
    QCOMPARE(ourNames, (QStringList{"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7", "nError", "Select",
                                    "PaperOut", "nAck", "Busy"}));
    QCOMPARE(theirNames, ourNames);
    // Busy is inverted by the port: with D4 low, the pin is low, the register bit 1.
    QVERIFY(ours.contains("$dumpvars\n0!\n0\"\n0#\n0$\n0%\n0&\n0'\n0(\n0)\n0*\n0+\n0,\n0-\n$end\n"));
}

void TestWatch::endsWithCompleteLog_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

// Stopped in the middle, the log is as whole as one that reached its bound: exit 0.
void TestWatch::endsWithCompleteLog()
{
    QFETCH(int, signal);
    SimTool tool;
    tool.writeRegister("data", 0x00);
    auto watch = tool.start({"watch", "data", "--format", "vcd"});
    QString log;
    writeAndFollow(tool, *watch, log, "vcd");
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT((log += watch->readAllStandardOutput(), vcdEntries(log).size() == 6), 20000);
    SimTool::signal(*watch, signal);
    const auto result = SimTool::finish(*watch, 20000);
    log += result.out;
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QString());
    // The closing timestamp, after the last change, says how long its levels lasted.
    const QStringList lines = completeLines(log);
    QVERIFY2(lines.last().startsWith('#'), qPrintable(log));
    QVERIFY(lines.last().mid(1).toLongLong() >= vcdEntries(log).last().tUs);
}

void TestWatch::quietLineLogsOnlyTheFirstSample()
{
    SimTool tool;
    tool.writeRegister("data", 0x5A);
    QElapsedTimer timer;
    timer.start();
    const auto r = tool.run({"watch", "data", "--format", "csv", "--interval", "0", "--duration", "300ms"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(timer.elapsed() >= 300, "--duration is a lower bound on how long it watches");
    QCOMPARE(r.out, QString("t_us,register,value,changed_mask\n0,data,90,0\n"));
}

// No register named: the inputs. --json alone means JSON lines.
void TestWatch::defaultsToStatus()
{
    SimTool tool;
    tool.writeRegister("data", 0x00);
    const auto r = tool.run({"--json", "watch", "--count", "1"});
    QCOMPARE(r.exitCode, 0);
    // D0-D4 low at the plug: nError, Select, PaperOut, nAck low; Busy low is bit 7 set.
    QCOMPARE(r.out, QString("{\"t_us\":0,\"register\":\"status\",\"value\":128,\"changed\":0}\n"));
}

// `watch | head -3`: once head has its lines, the next write finds the pipe closed.
void TestWatch::endsQuietlyWhenTheReaderGoes()
{
    SimTool tool;
    tool.writeRegister("data", 0x00);
    QProcess shell;
    shell.setProcessEnvironment(tool.environment());
    shell.start("bash", {"-c", R"(
        tool=$1
        ( for i in $(seq 1 250); do "$tool" -p sim write data $((i % 256)) >/dev/null; sleep 0.02; done ) &
        writer=$!
        "$tool" -p sim watch data --interval 0 --duration 30s 2>"$2" | head -3
        status=${PIPESTATUS[0]}
        kill $writer
        echo "watch exit $status"
    )",
                         "bash", SimTool::binary(), tool.runtimeDir() + "/err"});
    QVERIFY(shell.waitForFinished(60000));
    const QStringList lines = QString(shell.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.last(), QString("watch exit 0"));
    QFile err(tool.runtimeDir() + "/err");
    QVERIFY(err.open(QIODevice::ReadOnly));
    QCOMPARE(QString(err.readAll()), QString());
}

void TestWatch::fullDiskIsAnError_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("message");
    for (const char* format : {"text", "csv", "jsonl", "vcd"})
        QTest::newRow(format) << format << "/dev/full"
                              << "cannot write to /dev/full: No space left on device (ENOSPC)";
    QTest::newRow("no such folder")
        << "csv"
        << "/nonexistent/log.csv"
        << "cannot open /nonexistent/log.csv for writing: No such file or directory "
           "(ENOENT)";
}

void TestWatch::fullDiskIsAnError()
{
    QFETCH(QString, format);
    QFETCH(QString, output);
    QFETCH(QString, message);
    SimTool tool;
    const auto r = tool.run({"watch", "--format", format, "-o", output, "--duration", "10s"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("voltarix-port: " + message), qPrintable(r.err));
    QVERIFY2(r.err.contains("fix: "), qPrintable(r.err));
}

void TestWatch::badValueExitsTwo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");
    QTest::newRow("interval without unit") << QStringList{"--interval", "5"} << "'5'";
    QTest::newRow("interval with space") << QStringList{"--interval", "1 ms"} << "'1 ms'";
    QTest::newRow("negative duration") << QStringList{"--duration", "-1s"} << "'-1s'";
    QTest::newRow("fractional duration") << QStringList{"--duration", "1.5s"} << "'1.5s'";
    QTest::newRow("count zero") << QStringList{"--count", "0"} << "'0'";
    QTest::newRow("count not a number") << QStringList{"--count", "ten"} << "'ten'";
    QTest::newRow("unknown register") << QStringList{"inputs"} << "'inputs'";
    QTest::newRow("unknown format") << QStringList{"--format", "xml"} << "xml";
    QTest::newRow("both bounds") << QStringList{"--count", "3", "--duration", "1s"} << "--count";
}

// Nothing is watched and no file made: the message names the text it could not take.
void TestWatch::badValueExitsTwo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    SimTool tool;
    const QString file = tool.runtimeDir() + "/never.log";
    const auto r = tool.run(QStringList{"watch", "-o", file} + arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(named), qPrintable(r.err));
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QFile::exists(tool.runtimeDir() + "/voltarix-sim"));
}

QTEST_GUILESS_MAIN(TestWatch)
#include "tst_watch.moc"
