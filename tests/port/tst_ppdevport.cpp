// The ways opening a ppdev port fails, each told with the file, the reason and the fix.
// No parallel port here: the paths are missing files, plain files, folders, devices of
// another kind, and device files the user may not open. Access granted is proven in the
// emulated PC.

#include "port/access/PpdevPort.h"
#include "port/basics/Error.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

QTEST_GUILESS_MAIN(PpdevPort)
#include "tst_ppdevport.moc"
