// watch's live view, as a person sees it in a terminal: a tmux pane of fixed size, keys sent
// to it, its screen captured. The shell's prompt after Ctrl-C must find a clean terminal.
#include "SimTool.h"

#include <QStandardPaths>

class TestLiveView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsEachLineAndItsChanges();
    void ctrlCLeavesTheTerminalClean();

private:
    QString tmux(const QStringList& arguments);
    QStringList screen();
    QString row(const QString& line);
    void startWatch();

    QString tmuxPath;
    std::unique_ptr<SimTool> tool;
};

void TestLiveView::initTestCase()
{
    tmuxPath = QStandardPaths::findExecutable("tmux");
    if (tmuxPath.isEmpty())
        QSKIP("tmux is not installed (Debian package tmux; scripts/test installs it)");
}

void TestLiveView::init()
{
    tool = std::make_unique<SimTool>();
}

void TestLiveView::cleanup()
{
    tmux({"kill-server"});
    tool.reset();
}

QString TestLiveView::tmux(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(tool->environment());
    process.start(tmuxPath, QStringList{"-S", tool->runtimeDir() + "/tmux"} + arguments);
    process.waitForFinished(20000);
    return process.readAllStandardOutput();
}

QStringList TestLiveView::screen()
{
    return tmux({"capture-pane", "-p", "-t", "view"}).split('\n');
}

// The screen row that starts with the line's name, its spaces squeezed: "Select 13 H 2".
QString TestLiveView::row(const QString& line)
{
    for (const QString& text : screen())
        if (text.startsWith(line + ' '))
            return text.simplified();
    return {};
}

// A plain shell with a prompt of its own, in an 80 x 30 terminal; the command typed into it.
void TestLiveView::startWatch()
{
    tool->writeRegister("data", 0x00);
    tmux({"new-session", "-d", "-s", "view", "-x", "80", "-y", "30", "env", "PS1=ready$ ", "TERM=xterm",
          "bash", "--norc", "--noprofile"});
    QTRY_VERIFY_WITH_TIMEOUT(screen().first().startsWith("ready$"), 20000);
    tmux({"send-keys", "-t", "view", "clear; " + SimTool::binary() + " -p sim watch data status", "Enter"});
    QTRY_COMPARE_WITH_TIMEOUT(row("Busy"), QString("Busy 11 L 0"), 20000);
}

void TestLiveView::showsEachLineAndItsChanges()
{
    startWatch();
    const QStringList top = screen();
    QCOMPARE(top[0], QString("watching data, status of sim (simulated, loopback plug in), every 1 ms"));
    QCOMPARE(top[1].simplified(), QString("line pin level changes"));
    QCOMPARE(tmux({"display", "-p", "-t", "view", "#{cursor_flag}"}).trimmed(), QString("0"));

    tool->writeRegister("data", 0x12); // D1 and D4 high: Select and Busy follow through the plug
    QTRY_COMPARE_WITH_TIMEOUT(row("D4"), QString("D4 6 H 1"), 20000);
    tool->writeRegister("data", 0x10);
    QTRY_COMPARE_WITH_TIMEOUT(row("D1"), QString("D1 3 L 2"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(row("Select"), QString("Select 13 L 2"), 20000);
    QCOMPARE(row("D4"), QString("D4 6 H 1"));
    QCOMPARE(row("Busy"), QString("Busy 11 H 1"));
    QCOMPARE(row("D0"), QString("D0 2 L 0"));
    QCOMPARE(row("nError"), QString("nError 15 L 0"));
    const QStringList shown = screen();
    // Title, column names, 8 data lines, 5 status lines, then the last change and the clock.
    // Both lines moved in one sample, unless the write fell between the two registers' reads.
    QVERIFY2(
        QRegularExpression(R"(^last change: (D1, )?Select at \d+\.\d{6} s$)").match(shown[15]).hasMatch(),
        qPrintable(shown[15]));
    QVERIFY2(shown[16].startsWith("running ") && shown[16].endsWith(", Ctrl-C stops"), qPrintable(shown[16]));
    QVERIFY2(shown.mid(17).join("").trimmed().isEmpty(), qPrintable(shown.join('\n')));
}

void TestLiveView::ctrlCLeavesTheTerminalClean()
{
    startWatch();
    tool->writeRegister("data", 0x01);
    QTRY_COMPARE_WITH_TIMEOUT(row("nError"), QString("nError 15 H 1"), 20000);
    tmux({"send-keys", "-t", "view", "C-c"});
    QTRY_VERIFY_WITH_TIMEOUT(screen().value(17).startsWith("ready$"), 20000);
    const QStringList shown = screen();
    QVERIFY2(shown[16].startsWith("ran ") && shown[16].endsWith(", stopped (Ctrl-C)"), qPrintable(shown[16]));
    QCOMPARE(shown[17], QString("ready$")); // capture-pane drops the space after it
    QVERIFY2(!shown.join('\n').contains("^C"), qPrintable(shown.join('\n')));
    QCOMPARE(row("D0"), QString("D0 2 H 1"));
    QCOMPARE(tmux({"display", "-p", "-t", "view", "#{cursor_flag} #{cursor_x} #{cursor_y}"}).trimmed(),
             QString("1 7 17"));
}

QTEST_GUILESS_MAIN(TestLiveView)
#include "tst_liveview.moc"
