// The owner's time on a busy machine: its timing threads under real time where the system
// grants it and its answering and sampling threads never (read back from the kernel, thread by
// thread); where it is not granted, the user told why and how to grant it; a trigger the machine
// held up told of, by the client and in the owner's log.

#include "SimTool.h"
#include "port/access/Privileges.h"
#include "port/timing/RealTime.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

namespace {

// Calls take(comm, text) with each thread's name and the text of its /proc/PID/task/TID/FILE.
void forEachThread(qint64 pid, const QString& file,
                   const std::function<void(const QString&, const QByteArray&)>& take)
{
    const QString tasks = QString("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + "/" + tid + "/comm");
        QFile read(tasks + "/" + tid + "/" + file);
        if (comm.open(QIODevice::ReadOnly) && read.open(QIODevice::ReadOnly))
            take(QString::fromUtf8(comm.readAll()).trimmed(), read.readAll());
    }
}

// Each named thread of the process and one field of its /proc/PID/task/TID/stat (41: the
// scheduling policy, 0 ordinary, 1 SCHED_FIFO; 19: the nice value), by its comm.
std::map<QString, int> threadField(qint64 pid, int field)
{
    std::map<QString, int> values;
    forEachThread(pid, "stat", [&](const QString& name, const QByteArray& text) {
        // The fields after the command's closing parenthesis start at the third.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > field - 3)
            values[name] = fields[field - 3].toInt();
    });
    return values;
}

std::map<QString, int> threadPolicies(qint64 pid)
{
    return threadField(pid, 41);
}

// Each named thread's slice in nanoseconds (se.slice in /proc/PID/task/TID/sched), where the
// kernel shows one.
std::map<QString, qint64> threadSlices(qint64 pid)
{
    std::map<QString, qint64> slices;
    forEachThread(pid, "sched", [&](const QString& name, const QByteArray& text) {
        for (const QByteArray& line : text.split('\n'))
            if (line.startsWith("se.slice "))
                slices[name] = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    });
    return slices;
}

// Whether the kernel takes a slice from each thread (Linux 6.12 on).
bool kernelTakesSlices()
{
    utsname system{};
    int major = 0, minor = 0;
    return uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 12));
}

// Whether a process of this user may lower a thread's nice value to answeringNice, as the
// owner it starts would: asked of the kernel on a thread made for the question.
bool mayLowerNice()
{
    bool may = false;
    std::thread([&may] {
        may = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), port::answeringNice) == 0;
    }).join();
    return may;
}

// How many times the process's threads have left their processor so far, all told.
qint64 contextSwitches(qint64 pid)
{
    qint64 switches = 0;
    forEachThread(pid, "status", [&](const QString&, const QByteArray& text) {
        for (const QByteArray& line : text.split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    });
    return switches;
}

bool waitFor(const std::function<bool()>& condition, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The simulated port's data register as the owner left it, read from its file without asking
// the owner (which answers nobody while a trigger is held).
int simData(const SimTool& tool)
{
    QFile file(tool.runtimeDir() + "/voltarix-sim");
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = file.read(1);
    return bytes.size() == 1 ? static_cast<unsigned char>(bytes[0]) : -1;
}

// The program and arguments that run voltarix-port without any way to real time: no
// RLIMIT_RTPRIO, and as root no CAP_SYS_NICE either (taken out of the bounding set).
QStringList withoutRealTime(const QStringList& arguments)
{
    QStringList command{"prlimit", "--rtprio=0:0", SimTool::binary(), "-p", "sim"};
    if (geteuid() == 0)
        command = QStringList{"setpriv", "--bounding-set=-sys_nice,-sys_resource", "--"} + command;
    return command + arguments;
}

std::unique_ptr<QProcess> startCommand(const SimTool& tool, const QStringList& command)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(tool.environment());
    process->start(command.first(), command.mid(1));
    process->waitForStarted();
    return process;
}

bool serving(QProcess& serve, QString& log)
{
    serve.waitForReadyRead(50);
    log += QString::fromUtf8(serve.readAllStandardError());
    return log.contains("serving sim");
}

// Ends serve, and returns what it logged meanwhile.
QString endServe(QProcess& serve, QString log)
{
    serve.terminate();
    serve.waitForFinished(20000);
    return log + QString::fromUtf8(serve.readAllStandardError());
}

} // namespace

class TestRealTimeOwner : public QObject
{
    Q_OBJECT
private slots:
    void timingThreadsAloneRunUnderRealTime();
    void withoutRealTimeTheUserIsToldHowToGrantIt();
    void aTriggerTheMachineHeldUpIsToldOf();
    void anIdleOwnerNeverWakes();
};

// Whatever this machine grants, the owner's threads are read back: where real time is granted
// (as doctor says for a program started here), its trigger and holds threads run under
// SCHED_FIFO; its answering and sampling threads never do.
void TestRealTimeOwner::timingThreadsAloneRunUnderRealTime()
{
    SimTool tool;
    const QJsonObject doctor = QJsonDocument::fromJson(tool.run({"--json", "doctor"}).out.toUtf8()).object();
    const bool granted = doctor.value("realtime").toObject().value("available").toBool();
    auto serve = tool.start({"serve"});
    QString log;
    QVERIFY2(waitFor([&] { return serving(*serve, log); }), qPrintable(log));
    // A subscriber starts the sampler; a trigger, the thread that times its reset.
    auto watch = tool.start({"watch", "data", "--format", "jsonl", "--duration", "30s"});
    const SimTool::Result trigger = tool.run({"--json", "trigger", "5", "--width", "2ms"});
    QCOMPARE(trigger.exitCode, 0);
    std::map<QString, int> policies;
    QVERIFY(waitFor([&] {
        policies = threadPolicies(serve->processId());
        return policies.count("voltarix-sample") && policies.count("voltarix-trig");
    }));
    const int fifo = granted ? 1 : 0;
    QCOMPARE(policies["voltarix-trig"], fifo);
    QCOMPARE(policies["voltarix-holds"], fifo);
    QCOMPARE(policies["voltarix-serve"], 0);
    QCOMPARE(policies["voltarix-sample"], 0);
    // The answering thread woken ahead of busy programs where it may be; the sampler, which may
    // spin, at the process's own nice value.
    std::map<QString, int> nices = threadField(serve->processId(), 19);
    QCOMPARE(nices["voltarix-serve"], mayLowerNice() ? port::answeringNice : nices["voltarix-port"]);
    QCOMPARE(nices["voltarix-sample"], nices["voltarix-port"]);
    // And with the shortest slice, which lets it take the processor as it wakes; the sampler,
    // which it starts, with the kernel's own.
    if (kernelTakesSlices()) {
        std::map<QString, qint64> slices = threadSlices(serve->processId());
        const qint64 answering = std::chrono::nanoseconds(port::answeringSlice).count();
        QCOMPARE(slices["voltarix-serve"], answering);
        QVERIFY(slices["voltarix-sample"] > answering);
        QCOMPARE(slices["voltarix-sample"], slices["voltarix-port"]);
    }
    const QJsonObject served = QJsonDocument::fromJson(tool.run({"--json", "doctor"}).out.toUtf8()).object();
    QCOMPARE(served.value("owner").toObject().value("realtime").toBool(), granted);
    watch->kill();
    watch->waitForFinished();
    log = endServe(*serve, log);
    QVERIFY2(log.contains(granted ? "timing under real time" : "timing without real time"), qPrintable(log));
}

void TestRealTimeOwner::withoutRealTimeTheUserIsToldHowToGrantIt()
{
    SimTool tool;
    auto serve = startCommand(tool, withoutRealTime({"serve"}));
    QString log;
    QVERIFY2(waitFor([&] { return serving(*serve, log); }), qPrintable(log));
    QCOMPARE(tool.run({"trigger", "5", "--width", "2ms"}).exitCode, 0);
    std::map<QString, int> policies;
    QVERIFY(waitFor([&] {
        policies = threadPolicies(serve->processId());
        return policies.count("voltarix-trig") != 0;
    }));
    QCOMPARE(policies["voltarix-trig"], 0);
    QCOMPARE(policies["voltarix-holds"], 0);
    const QJsonObject doctor = QJsonDocument::fromJson(tool.run({"--json", "doctor"}).out.toUtf8()).object();
    QCOMPARE(doctor.value("owner").toObject().value("realtime").toBool(), false);
    log = endServe(*serve, log);
    QVERIFY2(log.contains("timing without real time: ") && log.contains("RLIMIT_RTPRIO") &&
                 log.contains("; to grant it: ") && log.contains("/etc/security/limits.d/"),
             qPrintable(log));
    QCOMPARE(log.count("timing without real time"), 1); // said once, at start

    auto doctorHere = startCommand(tool, withoutRealTime({"--json", "doctor"}));
    const SimTool::Result told = SimTool::finish(*doctorHere);
    const QJsonObject realTime =
        QJsonDocument::fromJson(told.out.toUtf8()).object().value("realtime").toObject();
    QCOMPARE(realTime.value("available").toBool(), false);
    QVERIFY2(realTime.value("fix").toString().contains("limits.d"), qPrintable(told.out));
}

// The owner stopped (SIGSTOP, as a machine that does not schedule it) while a served trigger's
// code is on the lines, past the trigger's end: its width is far off, and both the client and
// the owner's log say so, with why. A stop that came after the reset (this test itself held up)
// is tried again: only a stop seen to hold the code counts.
void TestRealTimeOwner::aTriggerTheMachineHeldUpIsToldOf()
{
    SimTool tool;
    auto serve = tool.start({"serve"});
    QString log;
    QVERIFY2(waitFor([&] { return serving(*serve, log); }), qPrintable(log));
    const auto owner = static_cast<pid_t>(serve->processId());
    QVERIFY(owner > 0);
    SimTool::Result told;
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        tool.writeRegister("data", 0);
        auto trigger = tool.start({"--json", "trigger", "9", "--width", "100ms"});
        while (simData(tool) != 9 && trigger->state() == QProcess::Running)
            usleep(200);
        ::kill(owner, SIGSTOP);
        caught = simData(tool) == 9; // the reset not written yet: the stop holds the code
        if (caught)
            QTest::qWait(600);
        ::kill(owner, SIGCONT);
        told = SimTool::finish(*trigger);
        QCOMPARE(told.exitCode, 0);
    }
    QVERIFY2(caught, "the trigger's code was never seen on the lines before the owner stopped");
    const double achieved =
        QJsonDocument::fromJson(told.out.toUtf8()).object().value("achieved_us").toDouble();
    QVERIFY2(achieved > 500e3, qPrintable(told.out));
    QVERIFY2(told.err.contains("voltarix-port: warning: trigger 9: a trigger of 100000.0 us was held") &&
                 told.err.contains("more than 10 % or 200 us off"),
             qPrintable(told.err));
    log = endServe(*serve, log);
    QVERIFY2(log.contains("trigger 9: a trigger of 100000.0 us was held"), qPrintable(log));
}

// An owner nobody asks anything sleeps, every thread of it: a service that runs for months
// wakes no processor, and takes no turn from a lab's busy program, until asked something or
// asked to stop (it used to look for a stop request 50 times a second).
void TestRealTimeOwner::anIdleOwnerNeverWakes()
{
    SimTool tool;
    auto serve = tool.start({"serve"});
    QString log;
    QVERIFY2(waitFor([&] { return serving(*serve, log); }), qPrintable(log));
    QTest::qWait(200); // its threads gone to their sleeps
    const qint64 before = contextSwitches(serve->processId());
    QTest::qWait(1000);
    const qint64 woken = contextSwitches(serve->processId()) - before;
    QVERIFY2(woken <= 2,
             qPrintable(QString("the idle owner's threads woke %1 times in a second").arg(woken)));
    log = endServe(*serve, log);
    QCOMPARE(serve->exitStatus(), QProcess::NormalExit);
    QCOMPARE(serve->exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestRealTimeOwner)
#include "tst_realtimeowner.moc"
