// Direct port access as far as a machine that grants none can show it: every refusal of
// the kernel explained, bad base addresses refused, and a refused instruction an exception
// rather than a crash. Access granted is proven in the emulated PC.

#include "port/access/DirectPort.h"
#include "port/access/ProcessorPorts.h"

#include <QTest>
#include <cerrno>
#include <sys/io.h>

// The class shares its name with the one under test, so that one is written port::DirectPort
// throughout.
class DirectPort : public QObject
{
    Q_OBJECT
private slots:
    void refusalExplained_data();
    void refusalExplained();
    void refusedHereWithItsReason();
    void baseWithoutRoomRefused_data();
    void baseWithoutRoomRefused();
    void refusedInstructionThrows();
};

void DirectPort::refusalExplained_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("capability");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("fix");
    QTest::newRow("no capability") << 0x378 << EPERM << false << "this process lacks CAP_SYS_RAWIO"
                                   << "run it as root (sudo), or use --via ppdev";
    QTest::newRow("lockdown")
        << 0xD010 << EPERM << true
        << "CAP_SYS_RAWIO is not enough here: the kernel is locked down (as under Secure Boot) "
           "and refuses it even to root, or this runs in a container"
        << "use --via ppdev, or boot without kernel lockdown";
    QTest::newRow("no ioperm in the kernel")
        << 0x278 << ENOSYS << true << "this kernel has no I/O port permission support"
        << "use --via ppdev";
    // A missing capability changes nothing for this errno: the row expects the same words and fix
    // as ENOSYS gets above with the capability present. Only the two EPERM rows differ by it.
    QTest::newRow("range refused") << 0x278 << EINVAL << false
                                   << "this kernel has no I/O port permission support"
                                   << "use --via ppdev";
    // An errno without wording of its own falls back to the system's text. It is taken from
    // strerror here too, so the expectation follows the locale the test runs in.
    QTest::newRow("anything else") << 0x378 << ENOMEM << true << QString::fromLocal8Bit(strerror(ENOMEM))
                                   << "use --via ppdev";
}

void DirectPort::refusalExplained()
{
    QFETCH(int, base);
    QFETCH(int, error);
    QFETCH(bool, capability);
    QFETCH(QString, why);
    QFETCH(QString, fix);
    const port::Error e = port::directAccessRefused(static_cast<std::uint16_t>(base), error, capability);
    QCOMPARE(e.code(), port::ExitCode::NoAccess);
    // The address appears in hex and decimal, so 0xD010 must read "0xd010 (53264)", with
    // lower-case digits.
    QCOMPARE(QString::fromStdString(e.what()),
             QStringLiteral("the kernel refused I/O port access at 0x%1 (%2): %3")
                 .arg(base, 0, 16)
                 .arg(base)
                 .arg(why));
    QCOMPARE(QString::fromStdString(e.fix()), fix);
}

void DirectPort::refusedHereWithItsReason()
{
    constexpr std::uint16_t base = 0x378;
    // Asked before the constructor is tried, because the errno decides which message is expected
    // below; 0 means the kernel granted the ports.
    const int error = port::requestPorts(base, 3);
    if (error == 0) {
        // Gives the three ports back before skipping. The grant would otherwise outlast this test,
        // and refusedInstructionThrows later touches 0x378 and 0x379 in the same process.
        ioperm(base, 3, 0);
        QSKIP("this process may reach the ports; tests never touch a real one");
    }
    try {
        port::DirectPort direct(base);
        QFAIL("the port was opened although the kernel refused it");
    } catch (const port::Error& e) {
        QCOMPARE(e.code(), port::ExitCode::NoAccess);
        // The same words as for that errno, whichever this machine gives.
        const auto expected = port::directAccessRefused(base, error, true);
        const auto otherwise = port::directAccessRefused(base, error, false);
        // Either wording passes, because the test does not find out whether this process holds the
        // capability.
        QVERIFY2(std::string(e.what()) == expected.what() || std::string(e.what()) == otherwise.what(),
                 e.what());
    }
}

// The port needs base, base+1 and base+2 within 16 bits. 0xFFFE + 2 is 0x10000, one past the end,
// so 0xFFFD would be the highest base with room. Zero has room but is refused as well.
void DirectPort::baseWithoutRoomRefused_data()
{
    QTest::addColumn<int>("base");
    QTest::newRow("zero") << 0;
    QTest::newRow("control past the end") << 0xFFFE;
    QTest::newRow("last port") << 0xFFFF;
}

void DirectPort::baseWithoutRoomRefused()
{
    QFETCH(int, base);
    try {
        port::DirectPort direct(static_cast<std::uint16_t>(base));
        QFAIL("a base address without room for three registers was taken");
    } catch (const port::Error& e) {
        // Usage, not NoAccess: the address itself is at fault, so the result must be the same
        // whatever the kernel would have allowed.
        QCOMPARE(e.code(), port::ExitCode::Usage);
        QVERIFY2(QString::fromStdString(e.what()).startsWith(
                     QStringLiteral("0x%1 (%2)").arg(base, 0, 16).arg(base)),
                 e.what());
    }
}

void DirectPort::refusedInstructionThrows()
{
    // Must come before the two instructions: without a handler, a refused port instruction raises
    // SIGSEGV and ends the whole test program.
    port::installFaultHandler();
    QVERIFY_THROWS_EXCEPTION(port::InstructionRefused, port::processorIn(0x379));
    QVERIFY_THROWS_EXCEPTION(port::InstructionRefused, port::processorOut(0x378, 0x55));
}

QTEST_GUILESS_MAIN(DirectPort)
#include "tst_directport.moc"
