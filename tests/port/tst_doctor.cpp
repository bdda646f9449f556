/*
 * Checks what the diagnosis says about a machine and a process that are both made up: the machine
 * is a fixture tree, the process a ProcessFacts value. diagnosed() takes the two through
 * discovery, port choice and diagnose(), so the user, groups and modules of the machine running
 * the tests play no part. The list of checks that comes back is read by order, by name, or through
 * reasonFor(), which gives the check that stops one way of access, ppdev or direct. Fixes are
 * compared as text because the text is what a user will type. The words for settings in them
 * belong to the whole process; one test replaces them and puts them back.
 */
#include "port/basics/SettingWords.h"
#include "port/system/Doctor.h"

#include <QTest>
#include <cerrno>
#include <functional>

// Lets the facts travel through a test table: addColumn and QFETCH need the type known to the
// meta-type system. The macro has to stand outside any namespace and before its first use.
Q_DECLARE_METATYPE(port::ProcessFacts)

namespace {

QString fixture(const QString& name)
{
    return QStringLiteral(VOLTARIX_PORT_FIXTURES "/") + name;
}

// These paths come back inside the expected fixes, such as the setcap commands, so changing one
// means changing the tables too.
const char* const program = "/usr/bin/voltarix-port";
const char* const panelProgram = "/usr/bin/voltarix";

// An ordinary user: not in lp, no capability; the devices refuse, ioperm refuses.
port::ProcessFacts user()
{
    port::ProcessFacts facts;
    // One errno per device, 0 meaning that it opened. Both ports of the two-port trees are listed,
    // so a row may pick either.
    facts.deviceErrors = {{"/dev/parport0", EACCES}, {"/dev/parport1", EACCES}};
    facts.iopermError = EPERM;
    facts.program = program;
    facts.panelProgram = panelProgram;
    return facts;
}

// Built on user(), so the refused ioperm and the missing capability remain: ppdev is open to this
// process while direct access is not.
port::ProcessFacts lpMember()
{
    port::ProcessFacts facts = user();
    // Two facts that can differ: whether this process has the group, and whether the user is
    // entered in it. Somebody just added has only the second until the next login.
    facts.inLpGroup = facts.listedInLp = true;
    facts.deviceErrors = {{"/dev/parport0", 0}, {"/dev/parport1", 0}};
    return facts;
}

// Built on lpMember(), so both ways are open. Rows that close direct access start from here and
// change the ioperm result alone.
port::ProcessFacts root()
{
    port::ProcessFacts facts = lpMember();
    facts.root = facts.rawio = true;
    // 0 means the probe was granted; an empty value, used by one row below, means that it was
    // never made.
    facts.iopermError = 0;
    facts.panelHasRawio = true;
    return facts;
}

// Takes the facts by value, so each variation starts from a fresh copy and leaves the others
// alone.
port::ProcessFacts with(port::ProcessFacts facts, const std::function<void(port::ProcessFacts&)>& change)
{
    change(facts);
    return facts;
}

// Follows the whole path from tree to verdict instead of building ports by hand, so an error in
// discovery or choice shows up here as well. An empty via means that the user asked for no
// particular way. The text must be one choosePort accepts, since anything it throws leaves through
// here.
port::Diagnosis diagnosed(const QString& tree, const QString& text, const port::ProcessFacts& facts,
                          const QString& via = {})
{
    const port::SystemFiles files(fixture(tree).toStdString());
    const auto ports = port::discoverPorts(files);
    const auto choice = port::choosePort(ports, text.toStdString());
    return port::diagnose(files, ports, choice, facts, via.toStdString());
}

// The order of the checks matters: the first failure is the one the tables name. The pointer leads
// into the diagnosis, which must therefore outlive it; null means that every check passed.
const port::Check* firstFailure(const port::Diagnosis& diagnosis)
{
    for (const port::Check& check : diagnosis.checks)
        if (!check.ok)
            return &check;
    return nullptr;
}

// Null when there is no check of that name, so callers test the pointer before using it. As above,
// it is valid only as long as the diagnosis.
const port::Check* checkNamed(const port::Diagnosis& diagnosis, const char* name)
{
    for (const port::Check& check : diagnosis.checks)
        if (check.check == name)
            return &check;
    return nullptr;
}

// The whole diagnosis as text, given as the failure message, so a failing row shows every check
// and not just the one compared.
QString everything(const port::Diagnosis& diagnosis)
{
    QString text;
    // The four texts go into one arg() call, which replaces them in a single pass. With chained
    // calls, a percent sign and digit inside a detail or fix could be taken for the next
    // placeholder.
    for (const port::Check& c : diagnosis.checks)
        text += QStringLiteral("%1 %2: %3 [%4]\n")
                    .arg(c.ok ? "ok" : "FAIL", QString::fromStdString(c.check),
                         QString::fromStdString(c.detail), QString::fromStdString(c.fix));
    return text;
}

} // namespace

class DoctorTest : public QObject
{
    Q_OBJECT
private slots:
    void diagnoses_data();
    void diagnoses();
    void panel_data();
    void panel();
    void lpIsANoteNotAFailure();
    void interruptLineIsANote_data();
    void interruptLineIsANote();
    void reasonFollowsTheWayTried();
    void verdictNamesThePort();
    void fixLeadsToAWorkingPort_data();
    void fixLeadsToAWorkingPort();
    void fixNamesTheFacesSetting();
};

// The failing check and the usable way are independent columns: a check may fail for one way while
// the port stays usable through the other.
void DoctorTest::diagnoses_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("port");
    QTest::addColumn<port::ProcessFacts>("facts");
    QTest::addColumn<QString>("via");
    QTest::addColumn<QString>("failing");   // the first failing check; "" when none fails
    QTest::addColumn<QString>("fix");       // what its fix must say
    QTest::addColumn<QString>("usableVia"); // "" when the port cannot be used

    // Entered in the group but not yet carrying it, with the devices still refusing: the cure is a
    // new session, not another usermod.
    const auto oldSession = with(user(), [](auto& f) { f.listedInLp = true; });
    // Has the group and is refused all the same, which leaves the device node's own group and mode
    // as the cause.
    const auto lpButNodeMode = with(user(), [](auto& f) { f.inLpGroup = f.listedInLp = true; });
    // ENOSYS and EPERM part the two root cases: the first blames the kernel (direct-io-kernel),
    // the second, with the capability present, ends at the capability check.
    const auto noIoperm = with(root(), [](auto& f) { f.iopermError = ENOSYS; });
    const auto container = with(root(), [](auto& f) { f.iopermError = EPERM; });
    // With no probe result the capability itself has to decide, and root has it.
    const auto rootWithoutCapabilityProbe = with(root(), [](auto& f) { f.iopermError.reset(); });

    QTest::newRow("user outside lp") << "qemu-two-isa"
                                     << "" << user() << ""
                                     << "device-access"
                                     << "sudo usermod -aG lp $USER, then log out and in again"
                                     << "";
    QTest::newRow("added to lp, same session") << "qemu-two-isa"
                                               << "" << oldSession << ""
                                               << "device-access"
                                               << "newgrp lp"
                                               << "";
    QTest::newRow("in lp, node not root:lp 0660")
        << "qemu-two-isa"
        << "parport1" << lpButNodeMode << ""
        << "device-access"
        << "sudo chgrp lp /dev/parport1 && sudo chmod 0660 /dev/parport1"
        << "";
    // The capability check fails, yet the verdict is usable: the failure concerns direct access
    // only, and ppdev works.
    QTest::newRow("lp member: ppdev, no capability for direct")
        << "qemu-two-isa"
        << "" << lpMember() << ""
        << "capability"
        << "sudo setcap cap_sys_rawio+ep /usr/bin/voltarix-port"
        << "ppdev";
    // Where both ways work and none was asked for, ppdev is the one expected.
    QTest::newRow("root: everything") << "qemu-two-isa"
                                      << "" << root() << ""
                                      << ""
                                      << ""
                                      << "ppdev";
    QTest::newRow("root asks direct") << "qemu-two-isa"
                                      << "0x378" << root() << "direct"
                                      << ""
                                      << ""
                                      << "direct";
    QTest::newRow("capability known, not probed") << "qemu-two-isa"
                                                  << "" << rootWithoutCapabilityProbe << "direct"
                                                  << ""
                                                  << ""
                                                  << "direct";
    QTest::newRow("no port in the machine") << "no-port"
                                            << "" << root() << ""
                                            << "port-present"
                                            << "voltarix-port -p sim"
                                            << "";
    QTest::newRow("no port, parport_pc not loaded") << "no-port-no-driver"
                                                    << "" << root() << ""
                                                    << "port-present"
                                                    << "sudo modprobe parport_pc"
                                                    << "";
    QTest::newRow("firmware's port, parport_pc not loaded") << "isa-no-driver"
                                                            << "" << user() << ""
                                                            << "driver-parport_pc"
                                                            << "sudo modprobe parport_pc"
                                                            << "";
    // The tree of the row above, with the same first failure, but root can do without a driver:
    // the port is usable by direct access.
    QTest::newRow("firmware's port, root goes direct") << "isa-no-driver"
                                                       << "" << root() << ""
                                                       << "driver-parport_pc"
                                                       << "sudo modprobe parport_pc"
                                                       << "direct";
    // The ids in the fix are the card's own, read from the tree, in the form the driver's new_id
    // file takes: vendor, then device, in hex.
    QTest::newRow("PCI card no driver has bound")
        << "pci-unbound"
        << "" << lpMember() << ""
        << "port-bound"
        << "echo 1415 c118 | sudo tee /sys/bus/pci/drivers/parport_pc/new_id"
        << "";
    // Asking for ppdev does not remove the checks for direct access from the list, so the
    // capability is still the first failure while the port is usable.
    QTest::newRow("PCIe card bound") << "pcie-bound"
                                     << "" << lpMember() << "ppdev"
                                     << "capability"
                                     << "setcap"
                                     << "ppdev";
    QTest::newRow("ppdev not loaded") << "ppdev-not-loaded"
                                      << "" << lpMember() << ""
                                      << "driver-ppdev"
                                      << "sudo modprobe ppdev"
                                      << "";
    QTest::newRow("lockdown refuses direct") << "lockdown"
                                             << "" << root() << "direct"
                                             << "direct-io-kernel"
                                             << "--via ppdev"
                                             << "";
    // Differs from the row above in via alone: asked for direct, lockdown makes the port unusable;
    // with the way left open, the same failure leaves ppdev.
    QTest::newRow("lockdown leaves ppdev") << "lockdown"
                                           << "" << root() << ""
                                           << "direct-io-kernel"
                                           << "--via ppdev"
                                           << "ppdev";
    QTest::newRow("kernel without ioperm") << "qemu-two-isa"
                                           << "" << noIoperm << "direct"
                                           << "direct-io-kernel"
                                           << "--via ppdev"
                                           << "";
    QTest::newRow("container refuses ioperm to root") << "qemu-two-isa"
                                                      << "" << container << "direct"
                                                      << "capability"
                                                      << "--via ppdev"
                                                      << "";
    // Root asking for direct access could reach this address, so privileges do not stop it; the
    // check for a port must, and nothing is usable.
    QTest::newRow("keyboard address") << "qemu-two-isa"
                                      << "0x60" << root() << "direct"
                                      << "port-present"
                                      << "voltarix-port list"
                                      << "";
    // Unlike the keyboard address, this one only lacks a driver: port-bound fails, but root may
    // still use it directly.
    QTest::newRow("address nobody claims, root") << "qemu-two-isa"
                                                 << "0x300" << root() << ""
                                                 << "port-bound"
                                                 << "--via direct"
                                                 << "direct";
    QTest::newRow("name no port has") << "qemu-two-isa"
                                      << "parport5" << root() << ""
                                      << "port-present"
                                      << "voltarix-port list"
                                      << "";
    // The simulator needs neither port nor rights, so a plain user on a machine without ports
    // passes.
    QTest::newRow("sim") << "no-port"
                         << "sim" << user() << ""
                         << ""
                         << ""
                         << "sim";
}

void DoctorTest::diagnoses()
{
    QFETCH(QString, tree);
    QFETCH(QString, port);
    QFETCH(port::ProcessFacts, facts);
    QFETCH(QString, via);
    QFETCH(QString, failing);
    QFETCH(QString, fix);
    QFETCH(QString, usableVia);
    const port::Diagnosis diagnosis = diagnosed(tree, port, facts, via);
    const QString all = everything(diagnosis);
    const port::Check* failure = firstFailure(diagnosis);
    // Dropping the failure hides no other one as long as the panel check comes last, which panel()
    // expects below.
    if (failure && failure->check == "panel")
        failure = nullptr; // the panel is another program: judged by its own table
    QVERIFY2((failure ? QString::fromStdString(failure->check) : QString()) == failing, qPrintable(all));
    if (failure) {
        // A fragment is enough here; fixLeadsToAWorkingPort compares whole fixes.
        QVERIFY2(QString::fromStdString(failure->fix).contains(fix), qPrintable(all));
        QVERIFY2(!failure->detail.empty(), qPrintable(all));
    }
    // The two must agree: via names a way exactly when the port is usable, and is empty otherwise.
    QVERIFY2(diagnosis.usable == !usableVia.isEmpty(), qPrintable(all));
    QCOMPARE(QString::fromStdString(diagnosis.via), usableVia);
}

// A fix that sends the user the other way is followed to its end: where that way fails too,
// the fix is every step that makes it work, not an option that leads to one more fix.
void DoctorTest::fixLeadsToAWorkingPort_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("port");
    QTest::addColumn<port::ProcessFacts>("facts");
    QTest::addColumn<QString>("via");   // as the user asked: the fix depends on it
    QTest::addColumn<QString>("way");   // the way that failed
    QTest::addColumn<QString>("check"); // its failing check
    QTest::addColumn<QString>("fix");   // the whole fix

    const auto noIoperm = with(root(), [](auto& f) { f.iopermError = ENOSYS; });
    const auto userNoIoperm = with(user(), [](auto& f) { f.iopermError = ENOSYS; });
    const auto container = with(root(), [](auto& f) { f.iopermError = EPERM; });
    // The parenthesis is left open on purpose. Each row closes it, either at once or after adding
    // ppdev as the alternative.
    const std::string setcap = "sudo setcap cap_sys_rawio+ep /usr/bin/voltarix-port (or run it with sudo";

    QTest::newRow("ppdev works: switch to it")
        << "lockdown"
        << "" << root() << "direct"
        << "direct"
        << "direct-io-kernel"
        << "use ppdev instead: --via ppdev; or start the machine with Secure Boot off";
    // This row and the next share tree and facts. Having asked for direct, the user must also
    // change the option, so the fix ends with the switch; with no way asked for, loading the
    // module is enough.
    QTest::newRow("ppdev not loaded: load it, then switch")
        << "ppdev-not-loaded"
        << "" << noIoperm << "direct"
        << "direct"
        << "direct-io-kernel"
        << "sudo modprobe ppdev, then use ppdev: --via ppdev";
    QTest::newRow("ppdev not loaded, default way: load it")
        << "ppdev-not-loaded"
        << "" << noIoperm << ""
        << "direct"
        << "direct-io-kernel"
        << "sudo modprobe ppdev (the port is then reached through ppdev)";
    // Two things block ppdev here, the module and the group. Both cures must appear, in the order
    // they are to be carried out, before the switch itself.
    QTest::newRow("no driver, outside lp: every step")
        << "ppdev-not-loaded"
        << "" << userNoIoperm << "direct"
        << "direct"
        << "direct-io-kernel"
        << "sudo modprobe ppdev, then sudo usermod -aG lp $USER, then log out and in again, then use ppdev: "
           "--via ppdev";
    // Both modules are missing, so one command loads them. The -a matters: without it modprobe
    // takes the second word as a parameter of the first module.
    QTest::newRow("container, no parport driver")
        << "isa-no-driver"
        << "0x378" << container << ""
        << "direct"
        << "capability"
        << "sudo modprobe -a parport_pc ppdev (the port is then reached through ppdev)";
    QTest::newRow("capability: ppdev offered only where it works")
        << "qemu-two-isa"
        << "" << lpMember() << "direct"
        << "direct"
        << "capability" << QString::fromStdString(setcap + ", or use ppdev instead: --via ppdev)");
    // No parport driver is loaded and the user is outside lp, so pointing to ppdev would only lead
    // to the next failure; the fix stops after the capability.
    QTest::newRow("capability: ppdev not offered where it fails")
        << "isa-no-driver"
        << "" << user() << "direct"
        << "direct"
        << "capability" << QString::fromStdString(setcap + ")");
    // Three rows with the same address and via, differing in how far direct access is from
    // working: ready, in need of the capability, and refused whatever the process does.
    QTest::newRow("no driver at the address: direct works") << "qemu-two-isa"
                                                            << "0x300" << root() << "ppdev"
                                                            << "ppdev"
                                                            << "port-bound"
                                                            << "reach it by direct I/O instead: --via direct";
    QTest::newRow("no driver at the address: capability first")
        << "qemu-two-isa"
        << "0x300" << user() << "ppdev"
        << "ppdev"
        << "port-bound" << QString::fromStdString(setcap + "), then use direct I/O: --via direct");
    // With direct access closed, a driver has to claim the address. parport_pc takes io= when it
    // is loaded, so a loaded one must go first, and ppdev and lp before it because they use its
    // ports. The closing condition stays because nothing has shown that a port is there.
    QTest::newRow("no driver at the address, direct refused")
        << "qemu-two-isa"
        << "0x300" << container << "ppdev"
        << "ppdev"
        << "port-bound"
        << "sudo modprobe -r ppdev lp parport_pc && sudo modprobe parport_pc io=0x300 && sudo modprobe "
           "ppdev, "
           "if a parallel port is there";
}

void DoctorTest::fixLeadsToAWorkingPort()
{
    QFETCH(QString, tree);
    QFETCH(QString, port);
    QFETCH(port::ProcessFacts, facts);
    QFETCH(QString, via);
    QFETCH(QString, way);
    QFETCH(QString, check);
    QFETCH(QString, fix);
    const port::Diagnosis diagnosis = diagnosed(tree, port, facts, via);
    // Asks about the way that failed, not for the first failure in the list, which may belong to
    // the other way. Null would mean that this way works, so the row fails then.
    const port::Check* reason = port::reasonFor(diagnosis, way.toStdString());
    QVERIFY2(reason, qPrintable(everything(diagnosis)));
    QCOMPARE(QString::fromStdString(reason->check), check);
    QCOMPARE(QString::fromStdString(reason->fix), fix);
}

// A script's face words a setting its own way; every fix follows.
void DoctorTest::fixNamesTheFacesSetting()
{
    // Two functions: one words a setting with its value, the other a setting alone. With these,
    // via and ppdev become via='ppdev' instead of --via ppdev.
    port::useSettingWords({[](std::string_view setting, std::string_view value) {
                               return std::string(setting) + "='" + std::string(value) + "'";
                           },
                           [](std::string_view setting) { return std::string(setting); }});
    const port::Diagnosis diagnosis =
        diagnosed("ppdev-not-loaded", "", with(root(), [](auto& f) { f.iopermError = ENOSYS; }), "direct");
    // Puts the command-line words back before anything is checked, because a failing QVERIFY
    // returns at once and would leave later tests with the script's wording. The diagnosis above
    // keeps its own text, since its fixes were worded when it was made.
    port::useSettingWords({[](std::string_view setting, std::string_view value) {
                               return "--" + std::string(setting) + " " + std::string(value);
                           },
                           [](std::string_view setting) { return "--" + std::string(setting); }});
    const port::Check* reason = port::reasonFor(diagnosis, "direct");
    QVERIFY(reason);
    QCOMPARE(QString::fromStdString(reason->fix),
             QString("sudo modprobe ppdev, then use ppdev: via='ppdev'"));
}

// The panel is judged by direct access at 0x378 alone. An lp member, for whom ppdev works,
// therefore still fails here.
void DoctorTest::panel_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<port::ProcessFacts>("facts");
    QTest::addColumn<bool>("works");
    QTest::addColumn<QString>("says"); // in the detail when it works, in the fix when not
    QTest::newRow("panel carries the capability") << "qemu-two-isa" << root() << true << "/usr/bin/voltarix";
    QTest::newRow("panel without the capability")
        << "qemu-two-isa" << lpMember() << false << "sudo setcap cap_sys_rawio+ep /usr/bin/voltarix";
    // An empty path stands for a panel that is not installed, and the fix is then a command to
    // look for it.
    QTest::newRow("panel not installed")
        << "qemu-two-isa" << with(lpMember(), [](auto& f) { f.panelProgram.clear(); }) << false
        << "command -v voltarix";
    // Root has every right, but the one port is at 0xd010, so the fix names the program that can
    // reach it there.
    QTest::newRow("no port at 0x378") << "pcie-bound" << root() << false << "voltarix-port -p parport0";
    QTest::newRow("locked down kernel") << "lockdown" << root() << false << "Secure Boot off";
    QTest::newRow("kernel without ioperm")
        << "qemu-two-isa" << with(root(), [](auto& f) { f.iopermError = ENOSYS; }) << false << "ppdev";
    // Direct access needs no parport driver, so a port known only from the firmware is enough.
    QTest::newRow("firmware's port at 0x378, no driver needed")
        << "isa-no-driver" << root() << true << "voltarix";
}

void DoctorTest::panel()
{
    QFETCH(QString, tree);
    QFETCH(port::ProcessFacts, facts);
    QFETCH(bool, works);
    QFETCH(QString, says);
    const port::Diagnosis diagnosis = diagnosed(tree, "", facts);
    QVERIFY(!diagnosis.checks.empty());
    // The panel check is expected at the end of the list, and the name compared next confirms it.
    // The check for an empty list comes first because back() on one is undefined.
    const port::Check& panel = diagnosis.checks.back();
    QCOMPARE(QString::fromStdString(panel.check), QStringLiteral("panel"));
    QCOMPARE(panel.ok, works);
    // A passing check explains itself in its detail, a failing one in its fix, so the text is
    // looked for in a different field for each.
    QVERIFY2(QString::fromStdString(works ? panel.detail : panel.fix).contains(says),
             qPrintable(everything(diagnosis)));
}

// A passing check may still carry a fix, here the command that unloads lp. Code that shows fixes
// must not take a non-empty one for a failure, and the port stays usable.
void DoctorTest::lpIsANoteNotAFailure()
{
    const port::Diagnosis withLp = diagnosed("lp-registered", "", lpMember());
    const port::Check* lp = checkNamed(withLp, "lp-driver");
    QVERIFY(lp);
    QVERIFY(lp->ok);
    QVERIFY2(lp->fix.find("sudo rmmod lp") != std::string::npos, lp->fix.c_str());
    QVERIFY(withLp.usable);

    const port::Diagnosis withoutLp = diagnosed("qemu-two-isa", "", lpMember());
    // Without lp the check is still listed, passing and with nothing to do, rather than left out.
    const port::Check* none = checkNamed(withoutLp, "lp-driver");
    QVERIFY(none);
    QVERIFY(none->ok);
    QVERIFY(none->fix.empty());
}

void DoctorTest::interruptLineIsANote_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("says");

    QTest::newRow("ISA port on IRQ 7") << "qemu-two-isa"
                                       << "parport1"
                                       << "parport1 has interrupt line IRQ 7";
    QTest::newRow("ISA port on IRQ 5") << "qemu-two-isa"
                                       << "parport0"
                                       << "parport0 has interrupt line IRQ 5";
    // The kernel's -1 must read as no interrupt line, never as an IRQ number, and must not count
    // against the port.
    QTest::newRow("card without one (-1)") << "pcie-bound"
                                           << "parport0"
                                           << "parport0 has no interrupt line";
}

void DoctorTest::interruptLineIsANote()
{
    QFETCH(QString, tree);
    QFETCH(QString, port);
    QFETCH(QString, says);
    const port::Diagnosis diagnosis = diagnosed(tree, port, lpMember());
    const port::Check* line = checkNamed(diagnosis, "interrupt");
    QVERIFY2(line, qPrintable(everything(diagnosis)));
    QVERIFY(line->ok);
    QVERIFY(line->fix.empty());
    // Only the beginning is fixed, so the detail may go on to explain what the line means for the
    // user.
    QVERIFY2(QString::fromStdString(line->detail).startsWith(says), line->detail.c_str());
    QVERIFY(diagnosis.usable);
}

void DoctorTest::reasonFollowsTheWayTried()
{
    // An lp member without the capability: ppdev works, direct does not.
    const port::Diagnosis diagnosis = diagnosed("qemu-two-isa", "", lpMember());
    // Null is the answer for a way that works, even though the diagnosis as a whole contains a
    // failed check.
    QCOMPARE(port::reasonFor(diagnosis, "ppdev"), nullptr);
    const port::Check* direct = port::reasonFor(diagnosis, "direct");
    QVERIFY(direct);
    QCOMPARE(direct->check, std::string("capability"));

    // An outsider: ppdev's reason is the device, not the missing capability.
    const port::Diagnosis outsider = diagnosed("qemu-two-isa", "", user());
    const port::Check* ppdev = port::reasonFor(outsider, "ppdev");
    QVERIFY(ppdev);
    QCOMPARE(ppdev->check, std::string("device-access"));
    // The same diagnosis gives a different reason for each way, so a caller has to pass the way it
    // actually tried.
    const port::Check* outsiderDirect = port::reasonFor(outsider, "direct");
    QVERIFY(outsiderDirect);
    QCOMPARE(outsiderDirect->check, std::string("capability"));
}

void DoctorTest::verdictNamesThePort()
{
    const auto usable = diagnosed("qemu-two-isa", "", lpMember());
    QCOMPARE(QString::fromStdString(usable.verdict),
             QStringLiteral("parport0 (0x278) can be used now, through ppdev"));
    // Names the second port, so a verdict that always spoke of the first would fail. The reason
    // must follow the name directly; what comes after it is left open.
    const auto blocked = diagnosed("qemu-two-isa", "parport1", user());
    QVERIFY2(QString::fromStdString(blocked.verdict)
                 .startsWith("parport1 (0x378) cannot be used now: /dev/parport1 is for group lp"),
             blocked.verdict.c_str());
}

QTEST_GUILESS_MAIN(DoctorTest)
#include "tst_doctor.moc"
