#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

// voltarix-port run as a user runs it, on the simulated port, whose registers live in a
// folder of this test's own; the kernel's files are looked for in an empty tree, so that
// nothing of the build machine's ports is ever touched.
class SimTool
{
public:
    struct Result
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    SimTool() { QVERIFY(runtime.isValid() && root.isValid()); }

    static QString binary() { return QStringLiteral(VOLTARIX_PORT_BINARY); }

    QProcessEnvironment environment(const QStringList& extra = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("VOLTARIX_SIM_BROKEN");
        env.remove("VOLTARIX_SIM_SHORTED");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("VOLTARIX_ROOT", root.path());
        env.insert("LC_ALL", "C");
        for (const QString& setting : extra)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        return env;
    }

    // Started, not waited for; the caller reads its output as it comes.
    std::unique_ptr<QProcess> start(const QStringList& arguments, const QStringList& extraEnv = {}) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment(extraEnv));
        process->start(binary(), QStringList{"-p", "sim"} + arguments);
        if (!process->waitForStarted())
            qWarning("voltarix-port did not start: %s", qPrintable(process->errorString()));
        return process;
    }

    Result run(const QStringList& arguments, const QStringList& extraEnv = {}) const
    {
        auto process = start(arguments, extraEnv);
        return finish(*process);
    }

    static Result finish(QProcess& process, int timeoutMs = 60000)
    {
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            return {-1, process.readAllStandardOutput(), "timed out: " + process.readAllStandardError()};
        }
        const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return {code, process.readAllStandardOutput(), process.readAllStandardError()};
    }

    void writeRegister(const QString& reg, int value) const
    {
        const Result r = run({"write", reg, QString::number(value)});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    }

    // -1 when the tool could not read it.
    int readRegister(const QString& reg) const
    {
        const Result r = run({"--json", "read", reg});
        const QJsonObject result = QJsonDocument::fromJson(r.out.toUtf8()).object();
        return r.exitCode == 0 && result.contains(reg) ? result.value(reg).toInt() : -1;
    }

    QString runtimeDir() const { return runtime.path(); }

    // Sends the signal to the process, only while it runs: an ended QProcess has no PID, and
    // kill(0, ...) would signal this test's whole process group (the CI script with it).
    static bool signal(QProcess& process, int signal)
    {
        const qint64 pid = process.processId();
        return process.state() != QProcess::NotRunning && pid > 0 &&
               ::kill(static_cast<pid_t>(pid), signal) == 0;
    }

private:
    QTemporaryDir runtime;
    QTemporaryDir root;
};
