// The simulated port as scripts and the self-test use it: registers kept in a file from
// one program to the next, a loopback plug in it, and wires that can be cut or shorted.

#include "port/access/SimPort.h"
#include "port/basics/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using port::Register;

// Opens port::SimPort objects in a fresh pair of folders for each case and checks what the
// registers read back. A case first sets the environment, which says where the registers file goes
// and which wires are cut or shorted, and only then constructs the port, because the constructor
// already acts on it. A write to Data goes through the faults and the loopback wires to decide
// Status. Closing one object and opening another stands in for the next program. The class has the
// same name as the one it tests, so the latter is written port::SimPort throughout.
class SimPort : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void atRest();
    void writesReachTheNextProgram();
    void fileHoldsTheThreeRegisters();
    void loopbackFollowsEachWire_data();
    void loopbackFollowsEachWire();
    void brokenWireIsStuckHigh_data();
    void brokenWireIsStuckHigh();
    void shortedPins_data();
    void shortedPins();
    void dataLinesLetGoFloatHigh();
    void badFaultListRefused_data();
    void badFaultListRefused();
    void statusIsInputOnly();
    void writersAtOnceKeepEachOthersRegister();
    void withoutRuntimeDirAPrivateTmpFolder();
    void unsafeTmpFolderRefused_data();
    void unsafeTmpFolderRefused();
    void registersFileMustBePlain();

private:
    // A fresh XDG_RUNTIME_DIR and TMPDIR for each case.
    std::unique_ptr<QTemporaryDir> runtimeDir;
    // A QTemporaryDir removes its folder when destroyed, so when init() replaces the pointers, the
    // previous case's files go with them.
    std::unique_ptr<QTemporaryDir> tmpDir;
    QString tempBase; // the temporary folder before the tests moved TMPDIR
    QString runtime() const { return runtimeDir->path(); }
    QString tmp() const { return tmpDir->path(); }
};

namespace {

// Done means that no port::Error was thrown. The action is run by the call itself, so a caller
// that also uses messageOf runs it a second time.
port::ExitCode codeOf(auto action)
{
    try {
        action();
    } catch (const port::Error& e) {
        return e.code();
    }
    return port::ExitCode::Done;
}

// An empty string means that nothing was thrown.
QString messageOf(auto action)
{
    try {
        action();
    } catch (const port::Error& e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

} // namespace

void SimPort::initTestCase()
{
    // QDir::tempPath() follows TMPDIR, which init() changes. Asked for later, it would name the
    // previous case's folder, which is deleted when the next one is made.
    tempBase = QDir::tempPath();
}

void SimPort::init()
{
    runtimeDir = std::make_unique<QTemporaryDir>(tempBase + "/tst_simport-run-XXXXXX");
    tmpDir = std::make_unique<QTemporaryDir>(tempBase + "/tst_simport-tmp-XXXXXX");
    QVERIFY(runtimeDir->isValid() && tmpDir->isValid());
    qputenv("XDG_RUNTIME_DIR", runtime().toUtf8());
    qputenv("TMPDIR", tmp().toUtf8());
    // A fault list left in the environment of whoever runs the tests would change the status bits
    // that the cases expect.
    qunsetenv("VOLTARIX_SIM_BROKEN");
    qunsetenv("VOLTARIX_SIM_SHORTED");
}

void SimPort::cleanup()
{
    qunsetenv("VOLTARIX_SIM_BROKEN");
    qunsetenv("VOLTARIX_SIM_SHORTED");
}

void SimPort::atRest()
{
    port::SimPort sim;
    QCOMPARE(sim.path(), (runtime() + "/voltarix-sim").toStdString());
    QCOMPARE(int(sim.read(Register::Data)), 0x00);
    // 0x0C is nInit high and nSelectIn low, the latter a set bit because the port inverts it. Bit
    // 5 is clear, so the data lines are driven.
    QCOMPARE(int(sim.read(Register::Control)), 0x0C);
    // Every wired input low; Busy's inversion makes its bit 1.
    QCOMPARE(int(sim.read(Register::Status)), 0x80);
}

void SimPort::writesReachTheNextProgram()
{
    {
        // The inner block destroys the first object before the second opens, so the values can
        // only come from the file.
        port::SimPort first;
        first.write(Register::Data, 0x81);
        first.write(Register::Control, 0x05);
    }
    port::SimPort next;
    QCOMPARE(int(next.read(Register::Data)), 0x81);
    QCOMPARE(int(next.read(Register::Control)), 0x05);
    // Of 0x81 only D0 has a wire, D7 has none: nError adds 0x08 to the 0x80 that Busy gives while
    // low.
    QCOMPARE(int(next.read(Register::Status)), 0x88);
}

void SimPort::fileHoldsTheThreeRegisters()
{
    port::SimPort sim;
    sim.write(Register::Data, 0x1F);
    sim.write(Register::Control, 0x0C);
    QFile file(QString::fromStdString(sim.path()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The bytes are in register order: data, status, control. Status was never written here; 0x78
    // follows from 0x1F, with bits 3 to 6 high and Busy's bit cleared by its inversion.
    QCOMPARE(file.readAll(), QByteArray("\x1f\x78\x0c", 3));
    QCOMPARE(int(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther)), 0);
}

// D0 to D3 drive status bits 3 to 6, each adding to the 0x80 read at rest. D4 drives Busy on bit
// 7, which is inverted, so raising it takes 0x80 away: all five give 0x08 + 0x10 + 0x20 + 0x40 =
// 0x78.
void SimPort::loopbackFollowsEachWire_data()
{
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("status");
    QTest::newRow("D0 -> nError") << 0x01 << 0x88;
    QTest::newRow("D1 -> Select") << 0x02 << 0x90;
    QTest::newRow("D2 -> PaperOut") << 0x04 << 0xA0;
    QTest::newRow("D3 -> nAck") << 0x08 << 0xC0;
    QTest::newRow("D4 -> Busy, inverted") << 0x10 << 0x00;
    QTest::newRow("all five") << 0x1F << 0x78;
    QTest::newRow("D5-D7 carry no wire") << 0xE0 << 0x80;
    QTest::newRow("back to none") << 0x00 << 0x80;
}

void SimPort::loopbackFollowsEachWire()
{
    QFETCH(int, data);
    QFETCH(int, status);
    port::SimPort sim;
    sim.write(Register::Data, static_cast<std::uint8_t>(data));
    QCOMPARE(int(sim.read(Register::Data)), data);
    QCOMPARE(int(sim.read(Register::Status)), status);
}

// A cut input reads high whatever its data line does: with Select cut, D1 low and D1 high both
// give 0x80 + 0x10 = 0x90. Pins may be given by number, with or without "pin", or by name in any
// case.
void SimPort::brokenWireIsStuckHigh_data()
{
    QTest::addColumn<QByteArray>("broken");
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("status");
    QTest::newRow("Select cut, D1 low") << QByteArray("13") << 0x00 << 0x90;
    QTest::newRow("Select cut, D1 high") << QByteArray("13") << 0x02 << 0x90;
    QTest::newRow("by name") << QByteArray("select") << 0x00 << 0x90;
    // D0 and D2 give 0x80 + 0x08 + 0x20 = 0xA8, and the cut Select adds 0x10 though D1 is low.
    QTest::newRow("the others still follow") << QByteArray("Select") << 0x05 << 0xB8;
    // The wire is high, but the inversion turns that into a clear bit.
    QTest::newRow("Busy cut reads 0") << QByteArray("Busy") << 0x00 << 0x00;
    QTest::newRow("two cut") << QByteArray("pin15,nAck") << 0x00 << 0xC8;
}

void SimPort::brokenWireIsStuckHigh()
{
    QFETCH(QByteArray, broken);
    QFETCH(int, data);
    QFETCH(int, status);
    qputenv("VOLTARIX_SIM_BROKEN", broken);
    port::SimPort sim;
    sim.write(Register::Data, static_cast<std::uint8_t>(data));
    QCOMPARE(int(sim.read(Register::Status)), status);
}

// Among joined pins a low one pulls the others down, and both the data read back and the loopback
// see the resulting levels.
void SimPort::shortedPins_data()
{
    QTest::addColumn<QByteArray>("shorted");
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("status");
    QTest::newRow("2:3, one high: both low") << QByteArray("2:3") << 0x01 << 0x00 << 0x80;
    QTest::newRow("2:3, both high") << QByteArray("2:3") << 0x03 << 0x03 << 0x98;
    QTest::newRow("by name") << QByteArray("D1:D0") << 0x02 << 0x00 << 0x80;
    // Shorts chain. D0 touches only D1, and both are written high, but D1 also touches D2, which
    // is low, so all three go low. Looking at each pair once, with the written values, would leave
    // D0 high.
    QTest::newRow("a row of three") << QByteArray("2:3,3:4") << 0x03 << 0x00 << 0x80;
    // D0 and D1 are both low, so the short changes nothing. D2 and D3 give 0x20 + 0x40, and D4
    // clears Busy's bit: 0x60.
    QTest::newRow("others untouched") << QByteArray("2:3") << 0x1C << 0x1C << 0x60;
}

void SimPort::shortedPins()
{
    QFETCH(QByteArray, shorted);
    QFETCH(int, written);
    QFETCH(int, data);
    QFETCH(int, status);
    qputenv("VOLTARIX_SIM_SHORTED", shorted);
    port::SimPort sim;
    sim.write(Register::Data, static_cast<std::uint8_t>(written));
    QCOMPARE(int(sim.read(Register::Data)), data);
    QCOMPARE(int(sim.read(Register::Status)), status);
}

void SimPort::dataLinesLetGoFloatHigh()
{
    port::SimPort sim;
    sim.write(Register::Data, 0x00);
    // 0x2C is the resting 0x0C plus bit 5, which turns the data lines to input. They then read
    // 0xFF although 0x00 was written, and the loopback sees all five wires high, hence 0x78.
    sim.write(Register::Control, 0x2C);
    QCOMPARE(int(sim.read(Register::Data)), 0xFF);
    QCOMPARE(int(sim.read(Register::Status)), 0x78);
    QCOMPARE(int(sim.read(Register::Control)), 0x2C);
}

// The last column is the piece of the list that the message must quote: the single item for a cut,
// the whole pair for a short.
void SimPort::badFaultListRefused_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("named");
    QTest::newRow("an output") << QByteArray("VOLTARIX_SIM_BROKEN") << QByteArray("2") << "'2'";
    QTest::newRow("no such pin") << QByteArray("VOLTARIX_SIM_BROKEN") << QByteArray("pin99") << "'pin99'";
    // The trailing comma leaves an empty second item, which is refused and not ignored.
    QTest::newRow("empty item") << QByteArray("VOLTARIX_SIM_BROKEN") << QByteArray("13,") << "''";
    QTest::newRow("one pin") << QByteArray("VOLTARIX_SIM_SHORTED") << QByteArray("2") << "'2'";
    // Pin 2 is D0, so this pair joins a pin to itself under two names.
    QTest::newRow("with itself") << QByteArray("VOLTARIX_SIM_SHORTED") << QByteArray("2:D0") << "'2:D0'";
    QTest::newRow("an input") << QByteArray("VOLTARIX_SIM_SHORTED") << QByteArray("2:15") << "'2:15'";
}

void SimPort::badFaultListRefused()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(QString, named);
    qputenv(variable.constData(), value);
    // Constructing is enough: a bad list is refused at opening, before any register is read or
    // written.
    const auto open = [] { port::SimPort sim; };
    QCOMPARE(codeOf(open), port::ExitCode::Usage);
    const QString message = messageOf(open);
    QVERIFY2(message.startsWith(QString(variable) + ": " + named + " is not"), qPrintable(message));
}

void SimPort::statusIsInputOnly()
{
    port::SimPort sim;
    sim.write(Register::Data, 0x01);
    // The refused write must leave no trace: the status still follows D0 (0x80 + 0x08), and the
    // data is unchanged.
    QCOMPARE(codeOf([&] { sim.write(Register::Status, 0x00); }), port::ExitCode::Usage);
    QCOMPARE(int(sim.read(Register::Status)), 0x88);
    QCOMPARE(int(sim.read(Register::Data)), 0x01);
}

void SimPort::writersAtOnceKeepEachOthersRegister()
{
    // Two programs, each writing its own register over and over: neither may undo the
    // other, so each always reads back what it wrote last.
    const auto writer = [](Register r, std::uint8_t last) {
        // Real processes are needed, because the two registers share one file: a writer that put
        // back an old copy of the whole file would undo the other's last write.
        const pid_t child = fork();
        if (child == 0) {
            port::SimPort sim;
            int undone = 0;
            // Control values keep bit 5 clear: the data lines must stay driven.
            const int mask = r == Register::Control ? 0x0F : 0xFF;
            for (int i = 0; i < 5000; ++i) {
                const auto value = static_cast<std::uint8_t>(i & mask);
                sim.write(r, value);
                undone += sim.read(r) != value;
            }
            // The loop ends on 0x87 for data and 0x07 for control, so these final values show that
            // the last write arrived. 0x5A has bit 5 clear, which keeps the data readable as
            // written.
            sim.write(r, last);
            // _exit leaves without running the parent's exit handlers or carrying on with the test
            // run in the child. The exit status is the only way the count gets back.
            _exit(undone == 0 ? 0 : 1);
        }
        return child;
    };
    const pid_t a = writer(Register::Data, 0xA5);
    const pid_t b = writer(Register::Control, 0x5A);
    // Both writers must have ended before the registers are read below, or a late write could
    // still change them.
    for (pid_t child : {a, b}) {
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    port::SimPort sim;
    QCOMPARE(int(sim.read(Register::Data)), 0xA5);
    QCOMPARE(int(sim.read(Register::Control)), 0x5A);
}

void SimPort::withoutRuntimeDirAPrivateTmpFolder()
{
    // An empty variable and one naming a folder that does not exist are both treated as having no
    // runtime folder. The second round finds the temporary folder made by the first and must
    // accept it.
    for (const char* runtimeDir : {"", "/nonexistent/run"}) {
        qputenv("XDG_RUNTIME_DIR", runtimeDir);
        const QString folder = tmp() + QStringLiteral("/voltarix-%1").arg(getuid());
        {
            port::SimPort sim;
            // Not ".../sim", where the port's owner puts its socket.
            QCOMPARE(sim.path(), (folder + "/sim-registers").toStdString());
            sim.write(Register::Data, 0x42);
        }
        struct stat info = {};
        QCOMPARE(stat(folder.toLocal8Bit().constData(), &info), 0);
        // The folder must be open to its owner alone, with exactly these permission bits.
        QCOMPARE(info.st_mode & 0777, 0700u);
        QCOMPARE(int(port::SimPort().read(Register::Data)), 0x42);
    }
}

void SimPort::unsafeTmpFolderRefused_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("said");
    QTest::newRow("a symbolic link") << "symlink"
                                     << "it is a symbolic link";
    QTest::newRow("a file") << "file"
                            << "it is not a folder";
    QTest::newRow("writable by others") << "open"
                                        << "others may write in it";
    QTest::newRow("another user's") << "chown"
                                    << "it belongs to another user (uid 65534)";
}

void SimPort::unsafeTmpFolderRefused()
{
    QFETCH(QString, how);
    QFETCH(QString, said);
    qunsetenv("XDG_RUNTIME_DIR");
    const QByteArray folder = (tmp() + QStringLiteral("/voltarix-%1").arg(getuid())).toLocal8Bit();
    const QByteArray elsewhere = (runtime() + "/elsewhere").toLocal8Bit();
    // The link's target is itself a private folder of this user, so the link is the only thing
    // left to object to.
    QCOMPARE(mkdir(elsewhere.constData(), 0700), 0);
    if (how == "symlink") {
        QCOMPARE(symlink(elsewhere.constData(), folder.constData()), 0);
    } else if (how == "file") {
        QFile file(QString::fromLocal8Bit(folder));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QCOMPARE(mkdir(folder.constData(), 0700), 0);
        if (how == "open")
            QCOMPARE(chmod(folder.constData(), 0777), 0);
        else if (geteuid() != 0 || chown(folder.constData(), 65534, 65534) != 0)
            QSKIP("giving the folder to another user needs root");
    }
    const auto open = [] { port::SimPort sim; };
    // Failed and not Usage: the trouble lies in the state of the folder, not in something the user
    // typed.
    QCOMPARE(codeOf(open), port::ExitCode::Failed);
    const QString message = messageOf(open);
    QVERIFY2(message.contains(QString::fromLocal8Bit(folder)) && message.contains(said), qPrintable(message));
    // Nothing was put where the link points.
    QVERIFY(!QFile::exists(QString::fromLocal8Bit(elsewhere) + "/sim"));
}

void SimPort::registersFileMustBePlain()
{
    const QString file = runtime() + "/voltarix-sim";
    const QString target = tmp() + "/target";
    // The link's target does not exist, so an open that followed it would create the file there,
    // which the check after the refusal would show.
    QVERIFY(QFile::link(target, file));
    const auto open = [] { port::SimPort sim; };
    QCOMPARE(codeOf(open), port::ExitCode::Failed);
    QVERIFY(!QFile::exists(target));
    // The link is cleared away so that a folder can take the same name: something that is not a
    // regular file must be refused too.
    QVERIFY(QFile::remove(file));
    QCOMPARE(mkdir(file.toLocal8Bit().constData(), 0700), 0);
    QCOMPARE(codeOf(open), port::ExitCode::Failed);
}

QTEST_GUILESS_MAIN(SimPort)
#include "tst_simport.moc"
