// The ways opening a ppdev port fails, each told with the file, the reason and the fix.
// No parallel port here: the paths are missing files, plain files, folders, devices of
// another kind, and device files the user may not open. Access granted is proven in the
// emulated PC. How the claim is held beside programs that are not ours: the claim let go
// while idle (with a fake claim), and what the kernel's files say about the port's other
// users (fixture trees); the kernel's side of it is proven in the emulated PC too.

#include "port/access/ClaimWhileUsed.h"
#include "port/access/PpdevPort.h"
#include "port/basics/Error.h"
#include "port/owning/ForeignHolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <grp.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

Q_DECLARE_METATYPE(port::ExitCode)

class PpdevPort : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void refused_data();
    void refused();
    void permissionDenied_data();
    void permissionDenied();
    void controlBitsPpdevCannotSet_data();
    void controlBitsPpdevCannotSet();
    void claimLetGoOnlyAfterIdling();
    void claimRefusedRunsNothing();
    void claimLetGoOnRequestAndAtTheEnd();
    void othersRegistered_data();
    void othersRegistered();
    void heldByOthers_data();
    void heldByOthers();

private:
    QTemporaryDir dir;
};

namespace {

struct Refusal
{
    port::ExitCode code = port::ExitCode::Done;
    QString message;
    QString fix;
};

Refusal refusalOpening(const QString& path)
{
    try {
        port::PpdevPort ppdev(path.toStdString());
    } catch (const port::Error& e) {
        return {e.code(), QString::fromStdString(e.what()), QString::fromStdString(e.fix())};
    }
    return {};
}

// The refusal as another user meets it: uid and gid 65534, in the given groups only.
Refusal refusalAsOtherUser(const QString& path, const std::vector<gid_t>& groups)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {port::ExitCode::Failed, "no pipe", {}};
    const pid_t child = fork();
    if (child == 0) {
        ::close(channel[0]);
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        const Refusal r = refusalOpening(path);
        const QByteArray report =
            QByteArray::number(int(r.code)) + '\n' + r.message.toUtf8() + '\n' + r.fix.toUtf8();
        (void)!::write(channel[1], report.constData(), static_cast<std::size_t>(report.size()));
        _exit(0);
    }
    ::close(channel[1]);
    QFile reader;
    reader.open(channel[0], QIODevice::ReadOnly, QFile::AutoCloseHandle);
    const QList<QByteArray> lines = reader.readAll().split('\n');
    int status = 0;
    waitpid(child, &status, 0);
    if (lines.size() != 3)
        return {port::ExitCode::Failed, "the child could not become another user", {}};
    return {port::ExitCode(lines[0].toInt()), QString::fromUtf8(lines[1]), QString::fromUtf8(lines[2])};
}

} // namespace

void PpdevPort::initTestCase()
{
    QVERIFY(dir.isValid());
    // Other users must reach the files inside, to be refused by the files themselves.
    QVERIFY(chmod(dir.path().toLocal8Bit().constData(), 0755) == 0);
    QFile plain(dir.filePath("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
}

void PpdevPort::refused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<port::ExitCode>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("fix");
    const QString missing = dir.filePath("parport0");
    QTest::newRow("no device file")
        << missing << port::ExitCode::NoAccess
        << QStringLiteral("cannot open %1: no such device file (the ppdev driver is not loaded)").arg(missing)
        << "sudo modprobe ppdev";
    const QString plain = dir.filePath("plain");
    QTest::newRow("a plain file") << plain << port::ExitCode::NoPort
                                  << plain + " is not a parallel port's device file (ppdev)" << QString();
    QTest::newRow("a folder") << dir.path() << port::ExitCode::NoPort
                              << dir.path() + " is not a parallel port's device file" << QString();
    QTest::newRow("a device of another kind")
        << "/dev/null" << port::ExitCode::NoPort << "/dev/null is not a parallel port's device file (ppdev)"
        << QString();
}

void PpdevPort::refused()
{
    QFETCH(QString, path);
    QFETCH(port::ExitCode, code);
    QFETCH(QString, message);
    QFETCH(QString, fix);
    const Refusal r = refusalOpening(path);
    QCOMPARE(r.code, code);
    QCOMPARE(r.message, message);
    QCOMPARE(r.fix, fix);
}

void PpdevPort::permissionDenied_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("fix");
    const QString path = dir.filePath("parport-lp");
    QTest::newRow("not in group lp") << "lp"
                                     << "cannot open " + path +
                                            ": permission denied (you are not in group lp)"
                                     << "sudo usermod -aG lp $USER, then log in again";
    QTest::newRow("owner only") << "owner"
                                << "cannot open " + path + ": permission denied (only its owner may use it)"
                                << "sudo chown root:lp " + path + " && sudo chmod 0660 " + path;
    // In the group, the file opens: what refuses it then is that it is no port.
    QTest::newRow("in group lp") << "member" << path + " is not a parallel port's device file (ppdev)"
                                 << QString();
}

void PpdevPort::permissionDenied()
{
    QFETCH(QString, mode);
    QFETCH(QString, message);
    QFETCH(QString, fix);
    if (geteuid() != 0)
        QSKIP("becoming another user needs root (as CI runs)");
    const group* lp = getgrnam("lp");
    if (!lp)
        QSKIP("this system has no group lp");
    const QString path = dir.filePath("parport-lp");
    QFile node(path);
    QVERIFY(node.open(QIODevice::WriteOnly));
    const QByteArray local = path.toLocal8Bit();
    QCOMPARE(chown(local.constData(), 0, mode == "owner" ? 0 : lp->gr_gid), 0);
    QCOMPARE(chmod(local.constData(), mode == "owner" ? 0600 : 0660), 0);
    const Refusal r =
        refusalAsOtherUser(path, mode == "member" ? std::vector<gid_t>{lp->gr_gid} : std::vector<gid_t>{});
    QCOMPARE(r.message, message);
    QCOMPARE(r.code, mode == "member" ? port::ExitCode::NoPort : port::ExitCode::NoAccess);
    QCOMPARE(r.fix, fix);
}

void PpdevPort::controlBitsPpdevCannotSet_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("refusal"); // empty: taken
    QTest::newRow("at rest") << 0x0C << QString();
    QTest::newRow("the four lines") << 0x0F << QString();
    QTest::newRow("data lines input") << 0x2C << QString();
    QTest::newRow("interrupt enable") << 0x1C
                                      << "ppdev can set control bits 0-3 and 5 only; 0x1c also sets 0x10 "
                                         "(bit 4 enables the interrupt, bits 6 "
                                         "and 7 carry nothing)";
    QTest::newRow("as direct reads it back") << 0xCC
                                             << "ppdev can set control bits 0-3 and 5 only; 0xcc also sets "
                                                "0xc0 (bit 4 enables the interrupt, bits 6 "
                                                "and 7 carry nothing)";
}

void PpdevPort::controlBitsPpdevCannotSet()
{
    QFETCH(int, value);
    QFETCH(QString, refusal);
    try {
        port::requireControlBitsPpdevSets(static_cast<std::uint8_t>(value));
        QVERIFY2(refusal.isEmpty(), "bits ppdev cannot set were taken");
    } catch (const port::Error& e) {
        QCOMPARE(e.code(), port::ExitCode::Usage);
        QCOMPARE(QString::fromStdString(e.what()), refusal);
        QCOMPARE(e.fix(), std::string("write only bits 0-3 and 5, or use --via direct"));
    }
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A claim that logs when it was taken and let go, and can be told to refuse.
struct FakeClaim
{
    std::mutex mutex;
    std::vector<Clock::time_point> claims, releases;
    std::atomic<bool> refuse{false};

    port::ClaimWhileUsed::Actions actions()
    {
        return {[this] {
                    if (refuse)
                        throw port::Error(port::ExitCode::NoAccess, "held by a program that is not ours");
                    std::lock_guard<std::mutex> lock(mutex);
                    claims.push_back(Clock::now());
                },
                [this] {
                    std::lock_guard<std::mutex> lock(mutex);
                    releases.push_back(Clock::now());
                }};
    }
};

bool waitFor(const std::function<bool()>& condition)
{
    const auto deadline = Clock::now() + 10s;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

// Used every few milliseconds, the claim holds; each time it is let go, the idle period has
// passed since the last access (whatever the machine's load stretches), and it is let go
// within a few periods once the accesses stop.
void PpdevPort::claimLetGoOnlyAfterIdling()
{
    constexpr auto idle = 50ms;
    FakeClaim fake;
    std::vector<Clock::time_point> accesses;
    {
        port::ClaimWhileUsed claim(fake.actions(), idle);
        for (int round = 0; round < 2; ++round) {
            const auto busyUntil = Clock::now() + 300ms;
            while (Clock::now() < busyUntil) {
                claim.use([&] { accesses.push_back(Clock::now()); });
                std::this_thread::sleep_for(2ms);
            }
            QVERIFY2(waitFor([&] { return !claim.held(); }), "the claim was never let go after the accesses");
        }
    }
    // Every release came at least one idle period after the access before it.
    for (const auto& release : fake.releases) {
        auto before = accesses.front();
        for (const auto& access : accesses)
            if (access <= release)
                before = access;
        QVERIFY2(release - before >= idle, "the claim was let go while the port was in use");
    }
    // Held at first, taken back for the second round (and again wherever a stalled machine
    // let it idle), let go at last: one release per claim, and one more.
    QVERIFY(!fake.claims.empty());
    QCOMPARE(fake.releases.size(), fake.claims.size() + 1);
}

// A claim refused (a program that is not ours holds the port) fails the access with that
// error, runs none of it, and the next access tries again.
void PpdevPort::claimRefusedRunsNothing()
{
    FakeClaim fake;
    port::ClaimWhileUsed claim(fake.actions(), 10ms);
    claim.letGo();
    fake.refuse = true;
    bool ran = false;
    try {
        claim.use([&] { ran = true; });
        QFAIL("the access went on without the claim");
    } catch (const port::Error& e) {
        QCOMPARE(e.code(), port::ExitCode::NoAccess);
        QCOMPARE(QString::fromStdString(e.what()), QStringLiteral("held by a program that is not ours"));
    }
    QVERIFY(!ran);
    QVERIFY(!claim.held());
    fake.refuse = false;
    QCOMPARE(claim.use([] { return 7; }), 7);
    QVERIFY(claim.held());
    QCOMPARE(fake.claims.size(), std::size_t(1));
}

// letGo() lets go at once, once; the end lets go of a held claim only.
void PpdevPort::claimLetGoOnRequestAndAtTheEnd()
{
    FakeClaim heldAtTheEnd;
    {
        port::ClaimWhileUsed claim(heldAtTheEnd.actions(), 1h);
        claim.use([] {});
    }
    QCOMPARE(heldAtTheEnd.releases.size(), std::size_t(1));

    FakeClaim letGo;
    {
        port::ClaimWhileUsed claim(letGo.actions(), 1h);
        claim.letGo();
        claim.letGo();
        QVERIFY(!claim.held());
    }
    QCOMPARE(letGo.releases.size(), std::size_t(1));
    QCOMPARE(letGo.claims.size(), std::size_t(0));
}

namespace {

// A /proc/sys/dev/parport/parport0 tree: devices/active holding `active`, and a folder per
// other device registered.
void makePortTree(const QString& root, const QString& active, const QStringList& registered)
{
    const QString devices = root + "/proc/sys/dev/parport/parport0/devices";
    QDir().mkpath(devices);
    QFile file(devices + "/active");
    if (!active.isNull() && file.open(QIODevice::WriteOnly))
        file.write(active.toUtf8() + '\n');
    for (const QString& name : registered)
        QDir().mkpath(devices + "/" + name);
}

port::PortChoice parport0()
{
    port::PortInfo info;
    info.name = "parport0";
    info.device = "/dev/parport0";
    port::PortChoice choice;
    choice.name = "parport0";
    choice.found = info;
    return choice;
}

} // namespace

void PpdevPort::othersRegistered_data()
{
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<bool>("others");
    QTest::newRow("nothing registered") << QStringList() << false;
    QTest::newRow("the printer driver") << QStringList{"lp"} << true;
    QTest::newRow("a program that claimed it") << QStringList{"ppdev0"} << true;
}

// Registered alone only where the kernel lists nobody else: beside lp it would be refused.
void PpdevPort::othersRegistered()
{
    QFETCH(QStringList, registered);
    QFETCH(bool, others);
    QTemporaryDir root;
    makePortTree(root.path(), "none", registered);
    QCOMPARE(port::othersRegisteredOn(port::SystemFiles(root.path().toStdString()), *parport0().found),
             others);
}

void PpdevPort::heldByOthers_data()
{
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("refusal"); // empty: free
    QTest::newRow("free") << "none" << QString();
    QTest::newRow("no such file") << QString() << QString();
    QTest::newRow("a program") << "ppdev1"
                               << "parport0 is held by a program that is not ours (ppdev1, which opened "
                                  "/dev/parport1); voltarix takes the port back once it lets go";
    QTest::newRow("a program, minor 10")
        << "ppdeva"
        << "parport0 is held by a program that is not ours (ppdeva, which "
           "opened /dev/parport10); voltarix takes the port back once it lets go";
    QTest::newRow("a print job")
        << "lp"
        << "parport0 is held by lp, the printer driver (a print job); voltarix takes "
           "the port back once it lets go";
}

// What an owner that let its claim go says, at once, when another holds the port now.
void PpdevPort::heldByOthers()
{
    QFETCH(QString, active);
    QFETCH(QString, refusal);
    QTemporaryDir root;
    makePortTree(root.path(), active, {});
    try {
        port::refuseIfHeldByOthers(port::SystemFiles(root.path().toStdString()), parport0());
        QVERIFY2(refusal.isEmpty(), "a held port was taken as free");
    } catch (const port::Error& e) {
        QCOMPARE(QString::fromStdString(e.what()), refusal);
        QCOMPARE(e.code(), port::ExitCode::NoAccess);
        QCOMPARE(e.fix(), std::string("fuser -v /dev/parport0 names the program; try again when it is done"));
    }
}

QTEST_GUILESS_MAIN(PpdevPort)
#include "tst_ppdevport.moc"
