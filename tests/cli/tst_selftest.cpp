// selftest on the simulated port, whose loopback plug can be told to have cut or shorted wires.
#include "SimTool.h"

#include <QJsonArray>

class TestSelfTest : public QObject
{
    Q_OBJECT

private slots:
    void judgesEachWire_data();
    void judgesEachWire();
    void failureSaysWhatToCheck_data();
    void failureSaysWhatToCheck();
    void textTableNamesTheWire();
    void registersArePutBack();
};

void TestSelfTest::judgesEachWire_data()
{
    QTest::addColumn<QString>("broken");
    QTest::addColumn<QString>("shorted");
    // Per wire, from 2-15 to 6-11: its result, and for a short the pin it touches.
    QTest::addColumn<QStringList>("results");

    QTest::newRow("sound plug") << ""
                                << "" << QStringList{"pass", "pass", "pass", "pass", "pass"};
    QTest::newRow("wire 3-13 cut") << "13"
                                   << "" << QStringList{"pass", "stuck_high", "pass", "pass", "pass"};
    // Busy is inverted by the port: a cut wire still reads high at the pin, not in the register.
    QTest::newRow("wire 6-11 cut") << "Busy"
                                   << "" << QStringList{"pass", "pass", "pass", "pass", "stuck_high"};
    QTest::newRow("two wires cut") << "15,10"
                                   << "" << QStringList{"stuck_high", "pass", "pass", "stuck_high", "pass"};
    QTest::newRow("D0 and D1 touch") << ""
                                     << "2:3"
                                     << QStringList{"shorted:3", "shorted:2", "pass", "pass", "pass"};
    QTest::newRow("D2 and D4 touch") << ""
                                     << "D2:D4"
                                     << QStringList{"pass", "pass", "shorted:6", "pass", "shorted:4"};
}

void TestSelfTest::judgesEachWire()
{
    QFETCH(QString, broken);
    QFETCH(QString, shorted);
    QFETCH(QStringList, results);
    SimTool tool;
    const auto r = tool.run({"--json", "selftest"},
                            {"VOLTARIX_SIM_BROKEN=" + broken, "VOLTARIX_SIM_SHORTED=" + shorted});
    const bool sound = !results.join(',').contains(QRegularExpression("stuck|shorted"));
    QCOMPARE(r.exitCode, sound ? 0 : 1);

    const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(report.value("port").toString(), QString("sim"));
    QCOMPARE(report.value("passed").toBool(), sound);
    const QJsonArray wires = report.value("wires").toArray();
    const QList<QPair<int, int>> plug{{2, 15}, {3, 13}, {4, 12}, {5, 10}, {6, 11}};
    QCOMPARE(wires.size(), plug.size());
    for (int i = 0; i < wires.size(); ++i) {
        const QJsonObject wire = wires[i].toObject();
        QCOMPARE(wire.value("output_pin").toInt(), plug[i].first);
        QCOMPARE(wire.value("input_pin").toInt(), plug[i].second);
        QString got = wire.value("result").toString();
        if (wire.contains("with_pin"))
            got += ":" + QString::number(wire.value("with_pin").toInt());
        QCOMPARE(got, results[i]);
    }
}

void TestSelfTest::failureSaysWhatToCheck_data()
{
    QTest::addColumn<QString>("broken");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("fix");

    QTest::newRow("one wire") << "13"
                              << "self-test failed: 1 of 5 wires"
                              << "check the plug's wires";
    // Nothing follows anything: far more likely no plug than five broken wires.
    QTest::newRow("no plug")
        << "10,11,12,13,15"
        << "no input follows its output"
        << "put the loopback plug in (pins soldered in pairs: 2-15, 3-13, 4-12, 5-10, 6-11)";
}

void TestSelfTest::failureSaysWhatToCheck()
{
    QFETCH(QString, broken);
    QFETCH(QString, message);
    QFETCH(QString, fix);
    SimTool tool;
    const auto r = tool.run({"selftest"}, {"VOLTARIX_SIM_BROKEN=" + broken});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY2(r.err.contains(fix), qPrintable(r.err));
}

void TestSelfTest::textTableNamesTheWire()
{
    SimTool tool;
    const auto r = tool.run({"selftest"}, {"VOLTARIX_SIM_BROKEN=13"});
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 7);
    QVERIFY2(lines[0].startsWith("self-test of sim"), qPrintable(lines[0]));
    QVERIFY2(lines[3].contains(QRegularExpression(R"(^ 3 D1\s+->\s+13 Select\s+FAIL stuck high: pin 13 )"
                                                  R"(\(Select\) stays high whatever pin 3 \(D1\) does)")),
             qPrintable(lines[3]));
    for (int row : {2, 4, 5, 6})
        QVERIFY2(lines[row].contains(QRegularExpression(R"(\s+ok pass$)")), qPrintable(lines[row]));
}

// A self-test borrows the outputs; afterwards the port is as the user left it.
void TestSelfTest::registersArePutBack()
{
    SimTool tool;
    tool.writeRegister("data", 0xA5);
    tool.writeRegister("control", 0x2C); // data lines let go: the test must take them back itself
    QCOMPARE(tool.run({"selftest"}).exitCode, 0);
    QCOMPARE(tool.readRegister("control"), 0x2C);
    tool.writeRegister("control", 0x0C);
    QCOMPARE(tool.readRegister("data"), 0xA5);
}

QTEST_GUILESS_MAIN(TestSelfTest)
#include "tst_selftest.moc"
