// voltarix-port as users and scripts run it: the simulated port across processes, the JSON
// promises, every refusal of bad input (with nothing touched), and port choice, list and
// doctor on fixture trees of the kernel's files.
#include "SimTool.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QRegularExpression>

namespace {

using Steps = QList<QStringList>;

const QString fixtures = QStringLiteral(VOLTARIX_PORT_FIXTURES);

// voltarix-port with the kernel's files read from `root`, no port named unless the
// arguments name one.
SimTool::Result runOn(const SimTool& tool, const QString& root, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(tool.environment({"VOLTARIX_ROOT=" + root}));
    process.start(SimTool::binary(), arguments);
    if (!process.waitForStarted())
        return {-1, {}, process.errorString()};
    return SimTool::finish(process);
}

QJsonObject jsonObject(const QString& line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

QStringList sortedKeys(const QJsonObject& object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

QStringList sorted(QStringList keys)
{
    keys.sort();
    return keys;
}

// Every file under the folder with its contents: what "nothing touched" is checked against.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files.insert(it.filePath(), file.readAll());
    }
    return files;
}

QString pinLevel(const QJsonArray& pins, const QString& name)
{
    for (const QJsonValue& pin : pins)
        if (pin.toObject().value("name").toString() == name)
            return pin.toObject().value("level").toString();
    return "absent";
}

QJsonObject checkNamed(const QJsonObject& diagnosis, const QString& name)
{
    for (const QJsonValue& check : diagnosis.value("checks").toArray())
        if (check.toObject().value("check").toString() == name)
            return check.toObject();
    return {};
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void simAcrossProcesses_data();
    void simAcrossProcesses();
    void textForPeople_data();
    void textForPeople();
    void jsonKeys_data();
    void jsonKeys();
    void refusedInputTouchesNothing_data();
    void refusedInputTouchesNothing();
    void portChoice_data();
    void portChoice();
    void listOnFixtures_data();
    void listOnFixtures();
    void doctorOnFixtures_data();
    void doctorOnFixtures();
    void helpReadsCleanly_data();
    void helpReadsCleanly();
};

void TestCli::simAcrossProcesses_data()
{
    QTest::addColumn<Steps>("steps");
    // Register names with their value; pin names with their level, H or L.
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("write, then read in the next process")
        << Steps{{"write", "0x81"}} << QVariantMap{{"data", 0x81}, {"D0", "H"}, {"D7", "H"}, {"D1", "L"}};
    QTest::newRow("$ hex and binary") << Steps{{"write", "$A5"}, {"write", "control", "0b0101"}}
                                      << QVariantMap{{"data", 0xA5},   {"control", 5}, {"nStrobe", "L"},
                                                     {"nAutoFd", "H"}, {"nInit", "H"}, {"nSelectIn", "H"}};
    // The plug: D0->nError, D1->Select, D2->PaperOut, D3->nAck, D4->Busy (inverted by the port).
    QTest::newRow("inputs follow the plug")
        << Steps{{"write", "0"}, {"high", "D0", "pin4", "6"}}
        << QVariantMap{{"data", 0x15},    {"status", 0x28}, {"nError", "H"}, {"Select", "L"},
                       {"PaperOut", "H"}, {"nAck", "L"},    {"Busy", "H"}};
    QTest::newRow("Busy low sets its register bit")
        << Steps{{"write", "0xff"}, {"low", "D4"}}
        << QVariantMap{{"data", 0xEF}, {"Busy", "L"}, {"status", 0xF8}};
    QTest::newRow("low keeps the other bits") << Steps{{"write", "255"}, {"low", "pin2", "D7"}}
                                              << QVariantMap{{"data", 0x7E}, {"D0", "L"}, {"D6", "H"}};
    // nStrobe, nAutoFd and nSelectIn are inverted: low at the pin is a 1 in the register.
    QTest::newRow("pins of both registers in one command")
        << Steps{{"write", "0xff"}, {"write", "control", "0"}, {"low", "nStrobe", "D1", "nSelectIn"}}
        << QVariantMap{{"data", 0xFD}, {"control", 0x09}, {"nStrobe", "L"}, {"nSelectIn", "L"}, {"D1", "L"}};
    QTest::newRow("names in any case") << Steps{{"write", "control", "0"}, {"high", "ninit", "NAUTOFD"}}
                                       << QVariantMap{{"control", 0x04}, {"nInit", "H"}, {"nAutoFd", "H"}};
}

void TestCli::simAcrossProcesses()
{
    QFETCH(Steps, steps);
    QFETCH(QVariantMap, expected);
    SimTool tool;
    for (const QStringList& step : steps) {
        const auto r = tool.run(step);
        QVERIFY2(r.exitCode == 0, qPrintable(step.join(' ') + ": " + r.err));
    }
    const auto registers = tool.run({"--json", "read"});
    const auto pins = tool.run({"--json", "read", "--pins"});
    QCOMPARE(registers.exitCode, 0);
    QCOMPARE(pins.exitCode, 0);
    const QJsonObject values = jsonObject(registers.out);
    const QJsonArray levels = jsonObject(pins.out).value("pins").toArray();
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (values.contains(it.key()))
            QCOMPARE(values.value(it.key()).toInt(), it.value().toInt());
        else
            QCOMPARE(pinLevel(levels, it.key()) + " " + it.key(), it.value().toString() + " " + it.key());
    }
}

void TestCli::textForPeople_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QStringList>("lines"); // each must appear whole among the output's lines

    QTest::newRow("registers with line names")
        << Steps{{"write", "0x81"}, {"write", "control", "0x0c"}} << QStringList{"read"}
        << QStringList{"sim (simulated, loopback plug in)",
                       "data     0x81  129  0b10000001  D7=1 D6=0 D5=0 D4=0 D3=0 D2=0 D1=0 D0=1",
                       "status   0x88  136  0b10001000  Busy=1 nAck=0 PaperOut=0 Select=0 nError=1",
                       "control  0x0c   12  0b00001100  DIR=0 IRQ=0 nSelectIn=1 nInit=1 nAutoFd=0 nStrobe=0"};
    QTest::newRow("pins with levels")
        << Steps{{"write", "0x01"}, {"write", "control", "0x0c"}} << QStringList{"read", "--pins"}
        << QStringList{"  pin  name       dir     level", "    1  nStrobe    output  H",
                       "    2  D0         output  H",     "   15  nError     input   H",
                       "   17  nSelectIn  output  L",     "18-25  GND        ground"};
    QTest::newRow("write") << Steps{} << QStringList{"write", "0x81"}
                           << QStringList{"wrote 0x81 (129, 0b10000001) to data of sim"};
    QTest::newRow("high, one line per register")
        << Steps{{"write", "0"}, {"write", "control", "0x0c"}} << QStringList{"high", "D1", "nAutoFd", "D0"}
        << QStringList{"wrote 0x03 (3) to data of sim: pin 3 D1 H, pin 2 D0 H",
                       "wrote 0x0c (12) to control of sim: pin 14 nAutoFd H"};
}

void TestCli::textForPeople()
{
    QFETCH(Steps, steps);
    QFETCH(QStringList, command);
    QFETCH(QStringList, lines);
    SimTool tool;
    for (const QStringList& step : steps)
        QCOMPARE(tool.run(step).exitCode, 0);
    const auto r = tool.run(command);
    QCOMPARE(r.exitCode, 0);
    const QStringList shown = r.out.split('\n');
    for (const QString& line : lines)
        QVERIFY2(shown.contains(line), qPrintable("missing: \"" + line + "\" in\n" + r.out));
}

void TestCli::jsonKeys_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QList<QStringList>>("keysPerLine");

    const QStringList port{"port", "base", "via"};
    QTest::newRow("read") << QStringList{"read"}
                          << QList<QStringList>{port + QStringList{"data", "status", "control"}};
    QTest::newRow("read status") << QStringList{"read", "status"}
                                 << QList<QStringList>{port + QStringList{"status"}};
    QTest::newRow("read --pins") << QStringList{"read", "--pins"}
                                 << QList<QStringList>{port + QStringList{"pins"}};
    QTest::newRow("write") << QStringList{"write", "control", "3"}
                           << QList<QStringList>{port + QStringList{"register", "value"}};
    QTest::newRow("high in two registers")
        << QStringList{"high", "D0", "nInit"}
        << QList<QStringList>{port + QStringList{"register", "value", "pins"},
                              port + QStringList{"register", "value", "pins"}};
    QTest::newRow("doctor") << QStringList{"doctor"}
                            << QList<QStringList>{
                                   {"checks", "usable", "via", "verdict", "owner", "realtime"}};
}

void TestCli::jsonKeys()
{
    QFETCH(QStringList, command);
    QFETCH(QList<QStringList>, keysPerLine);
    SimTool tool;
    const auto r = tool.run(QStringList{"--json"} + command);
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), keysPerLine.size());
    for (int i = 0; i < lines.size(); ++i) {
        const QJsonObject result = jsonObject(lines[i]);
        QCOMPARE(sortedKeys(result), sorted(keysPerLine[i]));
        if (result.contains("port")) {
            QCOMPARE(result.value("port").toString(), QString("sim"));
            QCOMPARE(result.value("via").toString(), QString("sim"));
            QVERIFY(result.value("base").isNull());
        }
        for (const QJsonValue& pin : result.value("pins").toArray())
            QVERIFY(sortedKeys(pin.toObject()) == sorted({"pin", "name", "direction", "level"}) ||
                    sortedKeys(pin.toObject()) == sorted({"pin", "name", "level"}));
        for (const QJsonValue& check : result.value("checks").toArray())
            QCOMPARE(sortedKeys(check.toObject()), sorted({"check", "ok", "detail", "fix"}));
    }
}

void TestCli::refusedInputTouchesNothing_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("named"); // what the message must show

    for (const char* value : {"256", "-1", "0x", "$", "0b102", "", "  5", "0x1FF", "12abc"})
        QTest::addRow("write '%s'", value) << QStringList{"write", value} << QString("'%1'").arg(value);
    QTest::newRow("write control 300") << QStringList{"write", "control", "300"} << "'300'";
    QTest::newRow("write -- -1") << QStringList{"write", "--", "-1"} << "'-1'";
    for (const char* pin : {"pin0", "pin26", "D8", "", "0", "nStrob"})
        QTest::addRow("high '%s'", pin) << QStringList{"high", pin} << QString("'%1'").arg(pin);
    // A good pin before a bad one must not be written either.
    QTest::newRow("high D0 D8") << QStringList{"high", "D0", "D8"} << "'D8'";
    QTest::newRow("input by number") << QStringList{"high", "15"} << "pin 15 (nError) is an input";
    QTest::newRow("input by name") << QStringList{"low", "D0", "Busy"} << "pin 11 (Busy) is an input";
    QTest::newRow("ground") << QStringList{"low", "pin20"} << "pin 20 (GND) is ground";
    QTest::newRow("write status") << QStringList{"write", "status", "3"} << "status register is input only";
    QTest::newRow("write no value") << QStringList{"write", "control"} << "write control needs a VALUE";
    QTest::newRow("write three words") << QStringList{"write", "data", "1", "2"} << "'2' is one too many";
    QTest::newRow("read a non-register") << QStringList{"read", "ctrl"} << "'ctrl' is not a register";
    QTest::newRow("--via with sim") << QStringList{"--via", "direct", "read"} << "--via direct";
    QTest::newRow("--via unknown") << QStringList{"--via", "usb", "read"} << "'usb' is not a way to a port";
    QTest::newRow("sim served by the system") << QStringList{"serve", "--system"} << "each user's own";
    // An empty word is never "not given": a watch would never end, a port would be guessed.
    QTest::newRow("watch --duration ''")
        << QStringList{"watch", "--duration", ""} << "--duration: '' is empty";
    QTest::newRow("watch --count ''") << QStringList{"watch", "--count", ""} << "--count: '' is empty";
    QTest::newRow("watch -o ''") << QStringList{"watch", "-o", "", "--count", "1"} << "--output: '' is empty";
    QTest::newRow("unknown command") << QStringList{"raed"} << "'raed' is not a command";
    QTest::newRow("no command") << QStringList{} << "name a command";
}

void TestCli::refusedInputTouchesNothing()
{
    QFETCH(QStringList, command);
    QFETCH(QString, named);
    SimTool tool;
    QCOMPARE(tool.run({"write", "0x5a"}).exitCode, 0);
    QCOMPARE(tool.run({"write", "control", "0x0c"}).exitCode, 0);
    const auto before = snapshot(tool.runtimeDir());
    QVERIFY(!before.isEmpty());

    const auto r = tool.run(command);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith("voltarix-port: "), qPrintable(r.err));
    QVERIFY2(r.err.contains(named), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(snapshot(tool.runtimeDir()), before);
}

void TestCli::portChoice_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("told"); // each must be in the message

    QTest::newRow("unknown parport lists the ports")
        << "qemu-two-isa" << QStringList{"-p", "parport7", "read"} << 4
        << QStringList{"no port parport7", "parport0 (0x278), parport1 (0x378)", "fix: voltarix-port list"};
    QTest::newRow("unknown device file") << "qemu-two-isa" << QStringList{"-p", "/dev/parport9", "write", "1"}
                                         << 4 << QStringList{"no port parport9"};
    QTest::newRow("no port at all") << "no-port" << QStringList{"-p", "parport0", "read"} << 4
                                    << QStringList{"no parallel port was found", "fix: voltarix-port doctor"};
    QTest::newRow("empty port") << "qemu-two-isa" << QStringList{"-p", "", "write", "1"} << 2
                                << QStringList{"--port: '' is empty: give a PORT"};
    QTest::newRow("bad address") << "qemu-two-isa" << QStringList{"-p", "0x10000", "read"} << 2
                                 << QStringList{"'0x10000' is not a port address"};
    QTest::newRow("direct at the keyboard")
        << "qemu-two-isa" << QStringList{"-p", "0x60", "--via", "direct", "write", "1"} << 2
        << QStringList{"0x60 belongs to keyboard"};
    QTest::newRow("an address no port has goes direct")
        << "qemu-two-isa" << QStringList{"-p", "$64", "high", "D0"} << 2
        << QStringList{"0x64 belongs to keyboard"};
    QTest::newRow("a range overlapping a device")
        << "qemu-two-isa" << QStringList{"-p", "1014", "read"} << 2 << QStringList{"0x3f8 belongs to serial"};
    // Access refused: the message carries doctor's reason and fix.
    QTest::newRow("ppdev not loaded")
        << "ppdev-not-loaded" << QStringList{"-p", "parport1", "--via", "ppdev", "read"} << 3
        << QStringList{"ppdev is not loaded", "fix: sudo modprobe ppdev"};
    QTest::newRow("card no driver has bound")
        << "pci-unbound" << QStringList{"-p", "0000:03:00.0", "--via", "ppdev", "read"} << 3
        << QStringList{"why: no driver has taken the parallel port card",
                       "fix: echo 1415 c118 | sudo tee /sys/bus/pci/drivers/parport_pc/new_id"};
}

void TestCli::portChoice()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QStringList, told);
    SimTool tool;
    const auto r = runOn(tool, fixtures + "/" + fixture, command);
    QCOMPARE(r.exitCode, exitCode);
    for (const QString& text : told)
        QVERIFY2(r.err.contains(text), qPrintable("missing \"" + text + "\" in:\n" + r.err));
    QCOMPARE(r.out, QString());
}

void TestCli::listOnFixtures_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("bases");
    QTest::addColumn<QStringList>("devices"); // "" for none

    // Port numbers follow the driver's probe order, not the address.
    QTest::newRow("two ISA ports") << "qemu-two-isa" << QStringList{"parport0", "parport1"}
                                   << QList<int>{0x278, 0x378}
                                   << QStringList{"/dev/parport0", "/dev/parport1"};
    QTest::newRow("PCIe card at 0xd010")
        << "pcie-bound" << QStringList{"parport0"} << QList<int>{0xD010} << QStringList{"/dev/parport0"};
    QTest::newRow("card no driver has bound")
        << "pci-unbound" << QStringList{"0000:03:00.0"} << QList<int>{0xD010} << QStringList{""};
    QTest::newRow("ppdev not loaded") << "ppdev-not-loaded" << QStringList{"parport0", "parport1"}
                                      << QList<int>{0x278, 0x378} << QStringList{"", ""};
    QTest::newRow("no port") << "no-port" << QStringList{} << QList<int>{} << QStringList{};
}

void TestCli::listOnFixtures()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, bases);
    QFETCH(QStringList, devices);
    SimTool tool;
    const auto r = runOn(tool, fixtures + "/" + fixture, {"list", "--json"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out.count('\n'), 1);
    const QJsonArray ports = QJsonDocument::fromJson(r.out.toUtf8()).array();
    QCOMPARE(ports.size(), names.size());
    for (int i = 0; i < ports.size(); ++i) {
        const QJsonObject port = ports[i].toObject();
        for (const char* key : {"name", "base", "found_in", "device", "usable", "via"})
            QVERIFY2(port.contains(key), key);
        QCOMPARE(port.value("name").toString(), names[i]);
        QCOMPARE(port.value("base").toInt(), bases[i]);
        QCOMPARE(port.value("device").toString(), devices[i]);
        QVERIFY(port.value("device").isNull() == devices[i].isEmpty());
        QVERIFY(!port.value("found_in").toArray().isEmpty());
        QVERIFY(port.value("usable").isBool());
        QCOMPARE(port.value("via").isNull(), !port.value("usable").toBool());
    }
    const auto text = runOn(tool, fixtures + "/" + fixture, {"list"});
    QCOMPARE(text.exitCode, 0);
    for (int i = 0; i < names.size(); ++i)
        QVERIFY2(text.out.contains(names[i] + "  0x" + QString::number(bases[i], 16) + " (" +
                                   QString::number(bases[i]) + ")"),
                 qPrintable(text.out));
    if (names.isEmpty())
        QVERIFY(text.out.startsWith("No parallel port found."));
}

void TestCli::doctorOnFixtures_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("failing"); // the check that stops the way; "" when the port can be used
    QTest::addColumn<QString>("fix");

    QTest::newRow("no port, no driver") << "no-port-no-driver" << QStringList{} << "port-present"
                                        << "sudo modprobe parport_pc";
    QTest::newRow("no port at all") << "no-port" << QStringList{} << "port-present"
                                    << "add a PCI or PCIe parallel port card";
    QTest::newRow("card no driver has bound")
        << "pci-unbound" << QStringList{"--via", "ppdev"} << "port-bound"
        << "echo 1415 c118 | sudo tee /sys/bus/pci/drivers/parport_pc/new_id";
    QTest::newRow("ppdev not loaded") << "ppdev-not-loaded" << QStringList{"--via", "ppdev"} << "driver-ppdev"
                                      << "sudo modprobe ppdev";
    QTest::newRow("locked down") << "lockdown" << QStringList{"--via", "direct"} << "direct-io-kernel"
                                 << "--via ppdev";
    QTest::newRow("direct at the keyboard")
        << "qemu-two-isa" << QStringList{"-p", "0x60", "--via", "direct"} << "port-present"
        << "voltarix-port list";
    QTest::newRow("unknown port") << "qemu-two-isa" << QStringList{"-p", "parport5"} << "port-present"
                                  << "voltarix-port list";
    QTest::newRow("sim") << "no-port" << QStringList{"-p", "sim"} << ""
                         << "";
}

void TestCli::doctorOnFixtures()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, command);
    QFETCH(QString, failing);
    QFETCH(QString, fix);
    SimTool tool;
    const auto json = runOn(tool, fixtures + "/" + fixture, command + QStringList{"--json", "doctor"});
    const auto text = runOn(tool, fixtures + "/" + fixture, command + QStringList{"doctor"});
    QCOMPARE(json.exitCode, failing.isEmpty() ? 0 : 1);
    QCOMPARE(text.exitCode, json.exitCode);
    const QJsonObject diagnosis = jsonObject(json.out);
    QCOMPARE(diagnosis.value("usable").toBool(), failing.isEmpty());
    QVERIFY(text.out.endsWith(diagnosis.value("verdict").toString() + "\n"));
    if (failing.isEmpty())
        return;
    const QJsonObject reason = checkNamed(diagnosis, failing);
    QCOMPARE(reason.value("ok"), QJsonValue(false));
    QVERIFY2(reason.value("fix").toString().contains(fix), qPrintable(reason.value("fix").toString()));
    // The same step for people: marked as failed, its fix under it.
    QVERIFY2(text.out.contains("FAIL " + failing), qPrintable(text.out));
    QVERIFY2(text.out.contains("fix: " + reason.value("fix").toString()), qPrintable(text.out));
}

void TestCli::helpReadsCleanly_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QStringList>("shown");  // each on a line of its own, spaces squeezed
    QTest::addColumn<QStringList>("absent"); // nowhere in the help

    // CLI11's own marks: "=default", ":{choices}", "Excludes:", "REQUIRED", lower-case names.
    const QStringList machinery{"Excludes", "Needs:", ":{", "REQUIRED", "=text", "=1ms", "=10us"};
    QTest::newRow("program") << QStringList{"--help"}
                             << QStringList{"Usage: voltarix-port [OPTIONS] [COMMAND]",
                                            "--via WAY how to reach it: ppdev "
                                            "or direct"}
                             << machinery;
    QTest::newRow("watch")
        << QStringList{"watch", "--help"}
        << QStringList{"Usage: voltarix-port watch [OPTIONS] [REGISTER...]",
                       "--format FORMAT one of text, csv, jsonl, vcd (default: text).",
                       "--interval TIME time between samples: 10us, 1ms, 2s...; 0 samples as",
                       "--duration TIME stop after this long: 10s, 500ms... (not with"}
        << machinery + QStringList{"text|csv"};
    QTest::newRow("write") << QStringList{"write", "--help"}
                           << QStringList{"Usage: voltarix-port write [OPTIONS] [REGISTER] VALUE"}
                           << machinery + QStringList{"words", "[REGISTER] VALUE ..."};
    QTest::newRow("high") << QStringList{"high", "--help"}
                          << QStringList{"Usage: voltarix-port high [OPTIONS] PIN...",
                                         "PIN... the pins to drive"}
                          << machinery + QStringList{"pins PIN", "PIN... ..."};
    QTest::newRow("pulse") << QStringList{"pulse", "--help"}
                           << QStringList{"Usage: voltarix-port pulse [OPTIONS] PIN",
                                          "--width TIME how long the pin stays active: from 1us (10us, 1ms,"}
                           << machinery;
    QTest::newRow("serve points at the installed documents")
        << QStringList{"serve", "--help"} << QStringList{} << machinery + QStringList{"docs/owner.md"};
}

// --help as people read it: options with a plain value name and their default in words, no
// parser marks, each positional argument once, every line within 80 columns.
void TestCli::helpReadsCleanly()
{
    QFETCH(QStringList, command);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, absent);
    SimTool tool;
    const auto r = tool.run(command);
    QCOMPARE(r.exitCode, 0);
    QStringList lines;
    for (const QString& line : r.out.split('\n')) {
        QVERIFY2(line.size() <= 80, qPrintable("longer than 80 columns: " + line));
        lines.append(line.simplified());
    }
    for (const QString& line : shown)
        QVERIFY2(lines.contains(line), qPrintable("no line \"" + line + "\" in:\n" + r.out));
    for (const QString& text : absent)
        QVERIFY2(!r.out.contains(text), qPrintable("\"" + text + "\" in:\n" + r.out));
    if (command.first() == "serve")
        QVERIFY2(r.out.contains(QRegularExpression("/share/doc/voltarix/owner\\.md")), qPrintable(r.out));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
