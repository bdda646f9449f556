/*
 * Runs the trigger command as a child process on the simulated port and judges it by exit code,
 * printed reports and the data register read back afterwards. Each test builds its own SimTool,
 * then either runs the command to its end or starts it and talks to it while it is alive. Reading
 * the register last shows whether the reset followed the code. Functions ending in _data fill the
 * rows that Qt Test hands, one at a time, to the test of the same name.
 */
#include "SimTool.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <csignal>

// voltarix-port trigger: one code, or one per line of standard input as each arrives.
class TestTrigger : public QObject
{
    Q_OBJECT

private slots:
    void sendsTheCodeThenTheReset();
    void sendsEachLineAsItArrives();
    void skipsLinesThatHoldNoCode();
    void signalPutsTheResetBack_data();
    void signalPutsTheResetBack();
    void badUsageTouchesNothing_data();
    void badUsageTouchesNothing();
};

static QJsonObject json(const QString& line)
{
    // Text that is not a JSON object gives an empty one, so a garbled report reads as code 0 and
    // fails the comparison.
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

void TestTrigger::sendsTheCodeThenTheReset()
{
    SimTool tool;
    const auto r = tool.run({"--json", "trigger", "0x81", "--width", "3ms", "--reset", "2"});
    QCOMPARE(r.exitCode, 0);
    const QJsonObject report = json(r.out);
    QCOMPARE(report.value("port").toString(), QString("sim"));
    QCOMPARE(report.value("code").toInt(), 0x81);
    QCOMPARE(report.value("reset").toInt(), 2);
    QCOMPARE(report.value("width_us").toDouble(), 3000.0);
    // 3 ms is 3000 us: the hold may fall 10 us short, while a longer one passes.
    QVERIFY(report.value("achieved_us").toDouble() >= 2990);
    QVERIFY(report.value("delay_us").toDouble() >= 0);
    QCOMPARE(tool.readRegister("data"), 2);
    // Without options the width is 5 ms and the reset 0x00. The measured time varies, so the
    // comparison stops before it.
    const auto text = tool.run({"trigger", "7"});
    QVERIFY2(text.out.startsWith("trigger 0x07 (7) on sim for 5 ms, then 0x00: held "), qPrintable(text.out));
}

// Each report comes before the next line is even written: the code went out when its line came.
void TestTrigger::sendsEachLineAsItArrives()
{
    SimTool tool;
    auto trigger = tool.start({"--json", "trigger", "--stdin", "--width", "2ms", "--reset", "0"});
    QList<int> codes{5, 0x22, 255};
    for (int code : codes) {
        trigger->write(QByteArray::number(code) + "\n");
        // Standard input is still open here, so a tool that waited for its end before reporting
        // would time out.
        QTRY_VERIFY_WITH_TIMEOUT(trigger->canReadLine(), 10000);
        const QJsonObject report = json(trigger->readLine());
        QCOMPARE(report.value("code").toInt(), code);
        QVERIFY(report.value("achieved_us").toDouble() >= 1990);
    }
    trigger->closeWriteChannel();
    const auto r = SimTool::finish(*trigger);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(tool.readRegister("data"), 0);
}

void TestTrigger::skipsLinesThatHoldNoCode()
{
    SimTool tool;
    auto trigger = tool.start({"--json", "trigger", "--stdin", "--width", "1ms"});
    trigger->write("1\n\n  0x02 \r\nten\n256\n3");
    trigger->closeWriteChannel();
    const auto r = SimTool::finish(*trigger);
    QCOMPARE(r.exitCode, 1);
    QList<int> sent;
    for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts))
        sent.append(json(line).value("code").toInt());
    QCOMPARE(sent, (QList<int>{1, 2, 3}));
    QVERIFY2(r.err.contains("line 4: 'ten' is not a value from 0 to 255"), qPrintable(r.err));
    QVERIFY2(r.err.contains("line 5: '256' is not"), qPrintable(r.err));
    QVERIFY2(r.err.contains("2 line(s) held no code"), qPrintable(r.err));
}

void TestTrigger::signalPutsTheResetBack_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    // The exit code is 128 plus the signal number: SIGINT is 2, giving 130, and SIGTERM is 15,
    // giving 143.
    QTest::newRow("one code, Ctrl-C")
        << QStringList{"trigger", "9", "--width", "20s", "--reset", "4"} << SIGINT << 130;
    QTest::newRow("stdin, SIGTERM") << QStringList{"trigger", "--stdin", "--width", "20s", "--reset", "4"}
                                    << SIGTERM << 143;
}

void TestTrigger::signalPutsTheResetBack()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    SimTool tool;
    auto trigger = tool.start(arguments);
    trigger->write("9\n"); // read only with --stdin
    // Signal only once the code is on the lines; sent earlier, it could end the tool before there
    // was anything to reset.
    QTRY_COMPARE_WITH_TIMEOUT(tool.readRegister("data"), 9, 20000);
    QElapsedTimer timer;
    timer.start();
    SimTool::signal(*trigger, signal);
    const auto r = SimTool::finish(*trigger, 20000);
    // The width is 20 s, so ending within 5 s cannot be the pulse running out.
    QVERIFY2(timer.elapsed() < 5000, "the signal must end the code at once");
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(tool.readRegister("data"), 4);
    QVERIFY2(r.err.contains("the data lines are back at 0x04"), qPrintable(r.err));
}

void TestTrigger::badUsageTouchesNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no code") << QStringList{"trigger"} << "trigger needs a CODE";
    QTest::newRow("both") << QStringList{"trigger", "1", "--stdin"} << "not both";
    QTest::newRow("code 256") << QStringList{"trigger", "256"} << "'256' is not a value from 0 to 255";
    QTest::newRow("bad reset") << QStringList{"trigger", "1", "--reset", "x"} << "'x' is not a value";
    QTest::newRow("bad width") << QStringList{"trigger", "1", "--width", "5"} << "'5' is not a duration";
    // Has a valid unit, unlike the row above, but falls below the minimum.
    QTest::newRow("too short") << QStringList{"trigger", "1", "--width", "500ns"} << "at least 1us";
}

void TestTrigger::badUsageTouchesNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    SimTool tool;
    // No row uses 0x5A as code or reset, so a stray write of either would show.
    tool.writeRegister("data", 0x5A);
    const auto r = tool.run(arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(tool.readRegister("data"), 0x5A);
}

QTEST_GUILESS_MAIN(TestTrigger)
#include "tst_trigger.moc"
