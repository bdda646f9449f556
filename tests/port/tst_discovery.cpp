/*
 * Runs port discovery on directory trees laid out like a machine's /proc, /sys and /dev, so the
 * results do not depend on the hardware under the tests. Most trees are fixtures below a path
 * compiled in as VOLTARIX_PORT_FIXTURES; two tests write their own into a temporary directory. A
 * tree goes through SystemFiles into discoverPorts, and the list that comes back is either
 * flattened to one line per port and compared whole, or checked field by field. The choice tests
 * pass such a list on to choosePort together with text a user might type.
 */
#include "port/basics/Error.h"
#include "port/system/Discovery.h"
#include "port/system/PortChoice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

QString fixture(const QString& name)
{
    return QStringLiteral(VOLTARIX_PORT_FIXTURES "/") + name;
}

// The tree becomes the root for SystemFiles, so a path such as /proc/ioports is looked up below it
// and not on the running machine.
std::vector<port::PortInfo> portsOf(const QString& tree)
{
    return port::discoverPorts(port::SystemFiles(tree.toStdString()));
}

// Gives an empty string for an empty list, so a port found nowhere would show as a gap in
// described() rather than as a missing field.
QString joined(const std::vector<std::string>& words)
{
    QStringList list;
    for (const std::string& w : words)
        list << QString::fromStdString(w);
    return list.join(',');
}

// "name base found-in device" per port, in the order found.
QStringList described(const std::vector<port::PortInfo>& ports)
{
    QStringList lines;
    for (const port::PortInfo& p : ports)
        lines << QStringLiteral("%1 0x%2 %3 %4")
                     .arg(QString::fromStdString(p.name))
                     .arg(p.base, 0, 16)
                     .arg(joined(p.foundIn))
                     .arg(p.device.empty() ? QStringLiteral("-") : QString::fromStdString(p.device));
    return lines;
}

// Creates the parent directories first, since opening a file does not. QVERIFY returns from this
// helper alone: when the file cannot be opened the test is marked as failed, but the caller
// carries on with an incomplete tree.
void write(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

} // namespace

class DiscoveryTest : public QObject
{
    Q_OBJECT
private slots:
    void finds_data();
    void finds();
    void readsWhatTheKernelSaysOfAPort();
    void unboundCardCarriesItsIds();
    void ordersByNumberNotByName();
    void survivesHostileFiles();
    void choosesAPort_data();
    void choosesAPort();
    void refusesTextThatNamesNoPort();
};

void DiscoveryTest::finds_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QStringList>("ports");
    // The driver numbered 0x278 first: the ports must be matched by address, not by number.
    QTest::newRow("two ISA ports") << "qemu-two-isa"
                                   << QStringList{"parport0 0x278 proc-parport,ioports /dev/parport0",
                                                  "parport1 0x378 proc-parport,ioports,pnp /dev/parport1"};
    QTest::newRow("no port") << "no-port" << QStringList{};
    // Without a parport number the port has no kernel name, so its address serves as its name.
    QTest::newRow("firmware's port, no driver") << "isa-no-driver" << QStringList{"0x378 0x378 pnp -"};
    // An unbound card is named by its PCI slot instead, which can also be typed to choose it.
    QTest::newRow("PCI card no driver has bound")
        << "pci-unbound" << QStringList{"0000:03:00.0 0xd010 pci -"};
    QTest::newRow("PCIe card bound") << "pcie-bound"
                                     << QStringList{"parport0 0xd010 proc-parport,ioports,pci /dev/parport0"};
    QTest::newRow("ppdev not loaded: no device")
        << "ppdev-not-loaded"
        << QStringList{"parport0 0x278 proc-parport,ioports -", "parport1 0x378 proc-parport,ioports,pnp -"};
    // With the addresses hidden, /proc/ioports can confirm nothing: it drops out of the found-in
    // list, while base, device and the pnp match must stay as they were.
    QTest::newRow("addresses hidden in /proc/ioports")
        << "ioports-hidden"
        << QStringList{"parport0 0x278 proc-parport /dev/parport0",
                       "parport1 0x378 proc-parport,pnp /dev/parport1"};
}

void DiscoveryTest::finds()
{
    QFETCH(QString, tree);
    QFETCH(QStringList, ports);
    QCOMPARE(described(portsOf(fixture(tree))), ports);
}

void DiscoveryTest::readsWhatTheKernelSaysOfAPort()
{
    const auto isa = portsOf(fixture("lp-registered"));
    // The size is compared before any element is read: a mismatch returns from the test, so the
    // indexing below never runs on a shorter list.
    QCOMPARE(isa.size(), std::size_t(2));
    QCOMPARE(isa[0].number, std::optional(0));
    QCOMPARE(isa[0].irq, std::optional(5));
    QCOMPARE(joined(isa[0].modes), QStringLiteral("PCSPP,TRISTATE"));
    QCOMPARE(joined(isa[0].drivers), QStringLiteral("lp"));
    // Registered and active are separate facts: lp is listed as a driver of this port although
    // none is active on it.
    QVERIFY(isa[0].activeDriver.empty());
    QVERIFY(!isa[0].unbound);

    const auto pcie = portsOf(fixture("pcie-bound"));
    QCOMPARE(pcie.size(), std::size_t(1));
    // A second address kept apart from base, which for this same tree is 0xd010.
    QCOMPARE(pcie[0].baseHigh, std::uint16_t(0xd000));
    QCOMPARE(pcie[0].irq, std::nullopt); // the kernel writes -1: no interrupt
    QCOMPARE(QString::fromStdString(pcie[0].pciSlot), QStringLiteral("0000:03:00.0"));
    QVERIFY(!pcie[0].unbound);
}

void DiscoveryTest::unboundCardCarriesItsIds()
{
    const auto ports = portsOf(fixture("pci-unbound"));
    QCOMPARE(ports.size(), std::size_t(1));
    QVERIFY(ports[0].unbound);
    QCOMPARE(ports[0].pciVendor, std::uint16_t(0x1415));
    QCOMPARE(ports[0].pciDevice, std::uint16_t(0xc118));
    QCOMPARE(ports[0].baseHigh, std::uint16_t(0xd000));
    // No driver has bound the card, so there is no parport number; the vendor and device ids above
    // are what a fix can use to bind it.
    QCOMPARE(ports[0].number, std::nullopt);
}

// Sorted as text, "parport10" would come before "parport2". The kernel writes base-addr in
// decimal, so 632 is 0x278 and 956 is 0x3bc. The firmware's port has no number and must come after
// both, although its address is not what decides that.
void DiscoveryTest::ordersByNumberNotByName()
{
    QTemporaryDir root;
    const QString dir = root.path() + "/proc/sys/dev/parport/";
    write(dir + "parport10/base-addr", "956\t0\n");
    write(dir + "parport2/base-addr", "632\t0\n");
    write(root.path() + "/sys/bus/pnp/devices/00:07/id", "PNP0401\n");
    // The base is the first address of the io range, hence 0x3f0 in the expected line.
    write(root.path() + "/sys/bus/pnp/devices/00:07/resources", "state = active\nio 0x3f0-0x3f7\n");
    QCOMPARE(described(portsOf(root.path())),
             (QStringList{"parport2 0x278 proc-parport -", "parport10 0x3bc proc-parport -",
                          "0x3f0 0x3f0 pnp -"}));
}

void DiscoveryTest::survivesHostileFiles()
{
    QTemporaryDir root;
    const QString dir = root.path() + "/proc/sys/dev/parport/";
    write(dir + "parport0/base-addr", "junk\n");
    // Too large for 16 bits. Cutting it down would give 0xe0ff, a plausible but false address, so
    // the test expects 0 instead.
    write(dir + "parport1/base-addr", "99999999\t0\n");
    write(dir + "parport2/base-addr", "888\t0\n");
    // A file far larger than any the kernel writes, and a pipe nobody writes to: neither may
    // stall discovery or fill memory.
    write(dir + "parport2/modes", QByteArray("PCSPP,") + QByteArray(4 * 1024 * 1024, 'X'));
    // Opening a pipe for reading normally blocks until somebody opens it for writing, so a plain
    // read would hang here. The port must come out without an interrupt instead.
    QVERIFY(::mkfifo(QFile::encodeName(dir + "parport2/irq").constData(), 0600) == 0);
    // The 300000 empty lines push the one useful line beyond the read limit.
    write(root.path() + "/proc/ioports", QByteArray(300000, '\n') + "0378-037a : parport2\n");
    // The last character of the class is no hex digit. The count of three ports below shows that
    // this device is not taken for a parallel port.
    write(root.path() + "/sys/bus/pci/devices/0000:05:00.0/class", "0x07010\xff\n");

    const auto ports = portsOf(root.path());
    QCOMPARE(ports.size(), std::size_t(3));
    QCOMPARE(ports[0].base, std::uint16_t(0)); // junk: no address, but the port is still listed
    QCOMPARE(ports[1].base, std::uint16_t(0)); // beyond the I/O space
    QCOMPARE(ports[2].base, std::uint16_t(0x378));
    QCOMPARE(ports[2].irq, std::nullopt);
    QCOMPARE(ports[2].modes.size(), std::size_t(2));
    // The second mode is the run of X, cut by the read limit from 4 MiB; the first, PCSPP, must
    // survive the cut.
    QVERIFY(ports[2].modes[1].size() < port::SystemFiles::readLimit);
    // /proc/ioports was cut at the limit: its parport line was never read.
    QCOMPARE(joined(ports[2].foundIn), QStringLiteral("proc-parport"));
}

// Name and found differ on purpose. An address keeps the address as its name even where a
// discovered port sits there: "$278" and "632" both give the name 0x278 and find parport0.
void DiscoveryTest::choosesAPort_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("found"); // the discovered port's name; "" when none
    QTest::newRow("default: the first found") << "qemu-two-isa"
                                              << ""
                                              << "parport0" << 0x278 << "parport0";
    // With nothing typed and nothing discovered, the choice still has an address, but found stays
    // empty.
    QTest::newRow("default without ports: LPT1") << "no-port"
                                                 << ""
                                                 << "0x378" << 0x378 << "";
    QTest::newRow("by name") << "qemu-two-isa"
                             << "parport1"
                             << "parport1" << 0x378 << "parport1";
    QTest::newRow("by device") << "qemu-two-isa"
                               << "/dev/parport1"
                               << "parport1" << 0x378 << "parport1";
    QTest::newRow("by 0x address") << "qemu-two-isa"
                                   << "0x378"
                                   << "0x378" << 0x378 << "parport1";
    QTest::newRow("by $ address") << "qemu-two-isa"
                                  << "$278"
                                  << "0x278" << 0x278 << "parport0";
    QTest::newRow("by decimal address") << "qemu-two-isa"
                                        << "632"
                                        << "0x278" << 0x278 << "parport0";
    QTest::newRow("an address no port has") << "qemu-two-isa"
                                            << "0x300"
                                            << "0x300" << 0x300 << "";
    // A well-formed parport name is accepted even when no such port exists: base 0 and nothing
    // found tell the caller, where malformed text throws.
    QTest::newRow("a name no port has") << "qemu-two-isa"
                                        << "parport7"
                                        << "parport7" << 0 << "";
    QTest::newRow("an unbound card by slot") << "pci-unbound"
                                             << "0000:03:00.0"
                                             << "0000:03:00.0" << 0xd010 << "0000:03:00.0";
    QTest::newRow("sim") << "qemu-two-isa"
                         << "sim"
                         << "sim" << 0 << "";
}

void DiscoveryTest::choosesAPort()
{
    QFETCH(QString, tree);
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(int, base);
    QFETCH(QString, found);
    const port::PortChoice choice = port::choosePort(portsOf(fixture(tree)), text.toStdString());
    QCOMPARE(QString::fromStdString(choice.name), name);
    QCOMPARE(int(choice.base), base);
    QCOMPARE(choice.found ? QString::fromStdString(choice.found->name) : QString(), found);
    QCOMPARE(choice.sim, text == "sim");
    // Records whether the user asked for anything, so the default choice can be told from a typed
    // one that leads to the same port.
    QCOMPARE(choice.named, !text.isEmpty());
}

// Each text fails differently: two names of other kinds, a prefix without digits, an address with
// no room for the registers above it, and zero. All must throw, unlike "parport7", which is merely
// absent.
void DiscoveryTest::refusesTextThatNamesNoPort()
{
    const auto ports = portsOf(fixture("qemu-two-isa"));
    for (const char* text : {"lpt1", "/dev/lp0", "0x", "65535", "0"}) {
        try {
            port::choosePort(ports, text);
            QFAIL(text);
        } catch (const port::Error& e) {
            QCOMPARE(e.code(), port::ExitCode::Usage);
            // The message has to quote what was typed, so the user can see which text was refused.
            QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String(text)), e.what());
        }
    }
}

QTEST_GUILESS_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
