#include "port/basics/Error.h"
#include "port/system/DirectRange.h"
#include "port/system/IoPorts.h"

#include <QTemporaryDir>
#include <QTest>

using port::Holder;

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(VOLTARIX_PORT_FIXTURES "/") + QLatin1String(name);
}

// "start-end name depth" per range, in order: what a test can compare at a glance.
QStringList described(const std::vector<port::IoRange>& ranges)
{
    QStringList lines;
    for (const port::IoRange& r : ranges)
        lines << QStringLiteral("%1-%2 %3 %4")
                     .arg(r.start, 0, 16)
                     .arg(r.end, 0, 16)
                     .arg(QString::fromStdString(r.name))
                     .arg(r.depth);
    return lines;
}

// A machine with a bus window, legacy devices under it, two parallel ports and a card.
const char* const machine = "0000-0cf7 : PCI Bus 0000:00\n"
                            "  0060-0060 : keyboard\n"
                            "  0064-0064 : keyboard\n"
                            "  0170-0177 : ide1\n"
                            "  0278-027a : parport0\n"
                            "  0376-0376 : ide1\n"
                            "  0378-037a : parport1\n"
                            "0cf8-0cff : PCI conf1\n"
                            "0d00-ffff : PCI Bus 0000:00\n"
                            "  d000-dfff : PCI Bus 0000:03\n"
                            "    d010-d017 : 0000:03:00.0\n";

} // namespace

class IoPortsTest : public QObject
{
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void holder_data();
    void holder();
    void directRange_data();
    void directRange();
    void refusalSaysWhatToDo();
    void missingFileCannotTell();
};

void IoPortsTest::parses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ranges");
    QTest::newRow("nested three levels")
        << "0d00-ffff : PCI Bus 0000:00\n  d000-dfff : PCI Bus 0000:03\n    d010-d012 : parport0\n"
        << QStringList{"d00-ffff PCI Bus 0000:00 0", "d000-dfff PCI Bus 0000:03 1", "d010-d012 parport0 2"};
    QTest::newRow("name with colons and blanks kept")
        << "0cf8-0cff : PCI conf1\n  0800-087f : ACPI PM1a_EVT_BLK : x\n"
        << QStringList{"cf8-cff PCI conf1 0", "800-87f ACPI PM1a_EVT_BLK : x 1"};
    QTest::newRow("junk lines skipped")
        << "garbage\n\n0378-037a parport1\nzzzz-0001 : x\n0378-037a : parport1\n-0001 : y\n0001- : z\n"
        << QStringList{"378-37a parport1 0"};
    QTest::newRow("end before start") << "037a-0378 : backwards\n0060-0060 : keyboard\n"
                                      << QStringList{"60-60 keyboard 0"};
    QTest::newRow("empty name") << "0378-037a : \n" << QStringList{};
    QTest::newRow("nine hex digits") << "100000000-100000001 : huge\n" << QStringList{};
    QTest::newRow("sign in a number") << "+378-037a : parport1\n" << QStringList{};
    QTest::newRow("carriage returns, no last newline")
        << "0060-0060 : keyboard\r\n  0278-027a : parport0"
        << QStringList{"60-60 keyboard 0", "278-27a parport0 1"};
    QTest::newRow("zeroed for readers without CAP_SYS_ADMIN")
        << "0000-0000 : PCI Bus 0000:00\n  0000-0000 : keyboard\n"
        << QStringList{"0-0 PCI Bus 0000:00 0", "0-0 keyboard 1"};
}

void IoPortsTest::parses()
{
    QFETCH(QString, text);
    QFETCH(QStringList, ranges);
    QCOMPARE(described(port::parseIoPorts(text.toStdString())), ranges);
}

void IoPortsTest::holder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("base");
    QTest::addColumn<QStringList>("parallelCards");
    QTest::addColumn<int>("holder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("address");
    const QString m = QString::fromLatin1(machine);
    const QStringList none;
    const QStringList card{"0000:03:00.0"};
    QTest::newRow("keyboard") << m << 0x60 << none << int(Holder::OtherDevice) << "keyboard" << 0x60;
    QTest::newRow("keyboard inside the range")
        << m << 0x5e << none << int(Holder::OtherDevice) << "keyboard" << 0x60;
    QTest::newRow("parport") << m << 0x378 << none << int(Holder::Parport) << "parport1" << 0x378;
    QTest::newRow("second parport") << m << 0x278 << none << int(Holder::Parport) << "parport0" << 0x278;
    QTest::newRow("another device before the parport wins")
        << m << 0x376 << none << int(Holder::OtherDevice) << "ide1" << 0x376;
    QTest::newRow("a bus window alone is nobody") << m << 0x300 << none << int(Holder::Nobody) << "" << 0x300;
    QTest::newRow("outside every range") << "0060-0060 : keyboard\n"
                                         << 0x300 << none << int(Holder::Nobody) << "" << 0x300;
    QTest::newRow("top-level device")
        << m << 0xcf8 << none << int(Holder::OtherDevice) << "PCI conf1" << 0xcf8;
    QTest::newRow("parallel card no driver bound")
        << m << 0xd010 << card << int(Holder::Parport) << "0000:03:00.0" << 0xd010;
    QTest::newRow("another PCI device")
        << m << 0xd010 << none << int(Holder::OtherDevice) << "0000:03:00.0" << 0xd010;
    QTest::newRow("zeroed") << "0000-0000 : PCI Bus 0000:00\n  0000-0000 : keyboard\n"
                            << 0x60 << none << int(Holder::Hidden) << "" << 0x60;
    QTest::newRow("one real range is not zeroed")
        << "0000-0000 : reserved\n0060-0060 : keyboard\n"
        << 0x60 << none << int(Holder::OtherDevice) << "keyboard" << 0x60;
    QTest::newRow("top of the address space")
        << "fff0-ffff : last\n"
        << 0xfffd << none << int(Holder::OtherDevice) << "last" << 0xfffd;
}

void IoPortsTest::holder()
{
    QFETCH(QString, text);
    QFETCH(int, base);
    QFETCH(QStringList, parallelCards);
    QFETCH(int, holder);
    QFETCH(QString, name);
    QFETCH(int, address);
    const auto ranges = port::parseIoPorts(text.toStdString());
    std::vector<std::string> cards;
    for (const QString& c : parallelCards)
        cards.push_back(c.toStdString());
    const auto first = static_cast<std::uint16_t>(base);
    const port::RangeHolder found =
        port::holderOf(ranges, first, static_cast<std::uint16_t>(first + 2), cards);
    QCOMPARE(int(found.holder), holder);
    QCOMPARE(QString::fromStdString(found.name), name);
    QCOMPARE(int(found.address), address);
}

void IoPortsTest::directRange_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("outcome"); // "refused", "warns" or "silent"
    QTest::addColumn<QString>("message");
    const QString qemu = fixture("qemu-two-isa");
    const QString hidden = fixture("ioports-hidden");
    QTest::newRow("keyboard refused") << qemu << 0x60 << "refused"
                                      << "0x60 belongs to keyboard: refusing direct I/O there";
    QTest::newRow("range reaching the keyboard") << qemu << 0x5f << "refused"
                                                 << "0x60 belongs to keyboard";
    QTest::newRow("parport0 at 0x278") << qemu << 0x278 << "silent"
                                       << "";
    QTest::newRow("parport1 at 0x378") << qemu << 0x378 << "silent"
                                       << "";
    QTest::newRow("unclaimed warns") << qemu << 0x300 << "warns"
                                     << "nothing in /proc/ioports claims 0x300-0x302: is there a port there?";
    QTest::newRow("hidden, unknown address") << hidden << 0x300 << "warns"
                                             << "cannot tell whether another device";
    QTest::newRow("hidden keyboard cannot be told") << hidden << 0x60 << "warns"
                                                    << "the kernel hides the addresses";
    QTest::newRow("hidden, a port the kernel lists") << hidden << 0x278 << "silent"
                                                     << "";
    QTest::newRow("unbound parallel card") << fixture("pci-unbound") << 0xd010 << "silent"
                                           << "";
    QTest::newRow("graphics card refused") << fixture("pci-unbound") << 0xc000 << "refused"
                                           << "0xc000 belongs to 0000:00:02.0";
    QTest::newRow("serial card refused") << fixture("pci-unbound") << 0xe000 << "refused"
                                         << "0xe000 belongs to 0000:04:00.0";
    QTest::newRow("bound PCIe card") << fixture("pcie-bound") << 0xd010 << "silent"
                                     << "";
    QTest::newRow("firmware's port, no driver yet") << fixture("isa-no-driver") << 0x378 << "silent"
                                                    << "";
}

void IoPortsTest::directRange()
{
    QFETCH(QString, tree);
    QFETCH(int, base);
    QFETCH(QString, outcome);
    QFETCH(QString, message);
    const port::SystemFiles files(tree.toStdString());
    try {
        const auto warning = port::checkDirectRange(files, static_cast<std::uint16_t>(base));
        QCOMPARE(warning ? QStringLiteral("warns") : QStringLiteral("silent"), outcome);
        if (warning) {
            QVERIFY2(QString::fromStdString(*warning).contains(message), warning->c_str());
            QVERIFY2(warning->find('\n') == std::string::npos, "a warning is one line");
        }
    } catch (const port::Error& e) {
        QCOMPARE(QStringLiteral("refused"), outcome);
        QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        QCOMPARE(e.code(), port::ExitCode::Usage);
    }
}

void IoPortsTest::refusalSaysWhatToDo()
{
    const port::SystemFiles files(fixture("qemu-two-isa").toStdString());
    try {
        port::checkDirectRange(files, 0x64);
        QFAIL("direct I/O at the keyboard was allowed");
    } catch (const port::Error& e) {
        QVERIFY2(e.fix().find("voltarix-port list") != std::string::npos, e.fix().c_str());
    }
}

void IoPortsTest::missingFileCannotTell()
{
    QTemporaryDir empty;
    const port::SystemFiles files(empty.path().toStdString());
    const auto warning = port::checkDirectRange(files, 0x378);
    QVERIFY(warning);
    QVERIFY2(warning->find("/proc/ioports cannot be read") != std::string::npos, warning->c_str());
}

QTEST_GUILESS_MAIN(IoPortsTest)
#include "tst_ioports.moc"
