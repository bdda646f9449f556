// Holds the panel's costs against their floors. Each figure is a median over many
// repetitions; where it has a baseline, both are measured in the same run, interleaved.
// Usage: voltarix_bench [--json] [--no-guest] [--only GROUP]... [--extra PROGRAM]... [--include ROWS.json]...
// (rows measured elsewhere, as a JSON list: see docs/performance.md)

#include "Floor.h"
#include "JpegWriter.h"
#include "Panel.h"
#include "SimDataFlipper.h"
#include "Timing.h"
#include "Unit2.h"
#include "platform/JpegFile.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Figure
{
    QString name;
    double value = 0;     // what is measured, in its unit
    QString unit;         // "ms" or "MiB"
    double baseline = -1; // the same measure of the baseline, when there is one
    double ratio = -1;    // value / baseline, median of the interleaved pairs
    QString target;       // for the reader: "ratio <= 1.2", "+4 MiB at most"
    bool met = true;
};

using Details = QList<QPair<QString, double>>; // more figures that go with one, by name

QList<Figure> figures;
QHash<QString, Details> detailsOf; // by figure name

void report(const Figure& f, const Details& details = {})
{
    figures << f;
    detailsOf[f.name] = details;
    QString line = QStringLiteral("%1 %2 %3").arg(f.name + u':', -14).arg(f.value, 9, 'f', 4).arg(f.unit);
    if (f.baseline >= 0)
        line += QStringLiteral("   baseline %1 %2").arg(f.baseline, 9, 'f', 4).arg(f.unit);
    if (f.ratio >= 0)
        line += QStringLiteral("   ratio %1").arg(f.ratio, 0, 'f', 3);
    if (!f.target.isEmpty())
        line += QStringLiteral("   target %1: %2")
                    .arg(f.target, f.met ? QStringLiteral("met") : QStringLiteral("MISSED"));
    for (const auto& [name, value] : details)
        line += QStringLiteral("   %1 %2").arg(name).arg(value, 0, 'f', value == std::floor(value) ? 0 : 3);
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The 99th percentiles beside a median figure, in its unit (ms).
Details p99s(double seconds, double floorSeconds)
{
    return {{QStringLiteral("p99"), seconds * 1e3}, {QStringLiteral("baseline_p99"), floorSeconds * 1e3}};
}

QString lampPath(const Panel& panel, QChar bit)
{
    return panel.filesDir() + (bit == u'1' ? QStringLiteral("1.jpg") : QStringLiteral("0.jpg"));
}

void benchRead(Panel& panel)
{
    panel.port.registers[0x378] = 0x81;
    PortAddr = 0x378;
    const QString bits = IntToBin(0x81);
    std::vector<std::string> paths;
    for (QChar bit : bits)
        paths.push_back(lampPath(panel, bit).toStdString());
    std::size_t sink = 0;
    const auto floor = [&] {
        sink += panel.port.read(0x378);
        for (const std::string& path : paths)
            sink += decodeJpegFloor(path);
    };
    const auto read = [&] { panel.form->Button1Click(nullptr); };
    const Paired r = interleaved(read, floor, 301, 20);
    report({QStringLiteral("read"), r.a * 1e3, QStringLiteral("ms"), r.b * 1e3, r.ratio,
            QStringLiteral("ratio <= 1.2, p99 <= 2 x the floor's"), r.ratio <= 1.2 && r.p99a <= 2 * r.p99b},
           p99s(r.p99a, r.p99b));

    panel.form->show();
    if (!QTest::qWaitForWindowExposed(panel.form.get()))
        std::puts("(the window was not exposed)");
    // The read, then the repaint it causes: the lamps and names it updated.
    const auto readPaint = [&] {
        panel.form->Button1Click(nullptr);
        QCoreApplication::processEvents();
    };
    const Paired p = interleaved(readPaint, floor, 101, 10);
    report({QStringLiteral("read+paint"), p.a * 1e3, QStringLiteral("ms"), p.b * 1e3, p.ratio,
            QStringLiteral("ratio < 3"), p.ratio < 3});
    if (sink == 0)
        std::puts("(floor decoded nothing)");
}

// A 4000 x 3000 picture: smooth colour gradients, or the same with fine detail all over
// (the costlier case: its rows hold more entropy-coded data to get through).
QImage bigPicture(bool detailed)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x * 255 / 4000, y * 255 / 3000, detailed ? (x ^ y) & 0xFF : 128);
    }
    return image;
}

// Against the least libjpeg-turbo work for the same file: crop to the visible columns, read
// the visible rows. A JPEG without restart markers is entropy-decoded through the whole width
// of every row above the last one shown, so both pay for that.
void benchBigPicture(Panel& panel)
{
    const QSize visible(43, 41);
    for (bool detailed : {false, true}) {
        const QString big = panel.workDir.filePath(QStringLiteral("big.jpg"));
        writeJpeg(big, bigPicture(detailed), JpegKind::Color, 90);
        const std::string path = big.toStdString();
        std::size_t sink = 0;
        const Paired r = interleaved(
            [&] { sink += platform::loadJpegFile(big, visible).sizeInBytes(); },
            [&] { sink += decodeJpegCornerFloor(path, visible.width(), visible.height()); }, 101, 10);
        report({detailed ? QStringLiteral("big detailed") : QStringLiteral("big picture"), r.a * 1e3,
                QStringLiteral("ms"), r.b * 1e3, r.ratio, QStringLiteral("ratio <= 1.2"), r.ratio <= 1.2});
        if (sink == 0)
            std::puts("(big picture: nothing decoded)");
    }
}

void benchCompose(Panel& panel)
{
    auto* toggle = panel.control<QCheckBox>("CheckBox1");
    auto* label = panel.control<QLabel>("Label1");
    bool shown = true;
    const double seconds = median([&] {
        std::vector<double> samples;
        for (int i = 0; i < 201; ++i)
            samples.push_back(secondsPerCall(
                [&] {
                    const bool willBeChecked = !toggle->isChecked();
                    toggle->click();
                    shown = shown && label->text().endsWith(willBeChecked ? u'1' : u'0');
                },
                10));
        return samples;
    }());
    report({QStringLiteral("compose"), seconds * 1e3, QStringLiteral("ms"), -1, -1, {}, true});
    if (!shown)
        std::puts("(compose: the label did not follow the toggle)");
}

void benchSend(Panel& panel)
{
    OutValue = 0x55;
    std::vector<double> samples;
    for (int i = 0; i < 201; ++i)
        samples.push_back(secondsPerCall([&] { panel.form->Button3Click(nullptr); }, 100));
    report({QStringLiteral("send"), median(samples) * 1e3, QStringLiteral("ms"), -1, -1, {}, true});
    panel.port.log.clear();
}

struct Run
{
    double seconds = 0;
    QByteArray output; // what it wrote on its standard output
};

// Starts a program, waits for it, and tells its wall time and output. A failure ends the bench.
Run runProgram(const QStringList& command, const QString& workDir)
{
    std::vector<QByteArray> words;
    for (const QString& word : command)
        words.push_back(word.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int output[2];
    if (pipe(output) != 0)
        qFatal("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.toLocal8Bit().constData());
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        qFatal("cannot start %s", argv[0]);
    close(output[1]);
    QByteArray text;
    char chunk[4096];
    for (ssize_t length; (length = read(output[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, length);
    int status = 0;
    waitpid(child, &status, 0);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    posix_spawn_file_actions_destroy(&actions);
    close(output[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.isEmpty())
        qFatal("%s failed", qPrintable(command.join(u' ')));
    return {spent.count(), text};
}

// The start-up programs print their peak resident memory in KiB.
double peakMiB(const Run& run)
{
    return run.output.trimmed().toDouble() / 1024.0;
}

void benchStartUp(const Panel& panel)
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString work = panel.workDir.path();
    const auto panelRun = [&] { return runProgram({dir + QStringLiteral("/bench_startup")}, work); };
    const auto floorRun = [&] { return runProgram({dir + QStringLiteral("/bench_floor")}, work); };
    const auto textRun = [&] {
        return runProgram({dir + QStringLiteral("/bench_bare"), QStringLiteral("--text")}, work);
    };
    panelRun(), floorRun(), textRun(); // warm the file cache
    std::vector<double> panelTimes, floorTimes, textTimes, floorRatios, textRatios, panelPeaks, floorPeaks,
        textPeaks;
    for (int round = 0; round < 21; ++round) {
        const Run a = panelRun(), f = floorRun(), t = textRun();
        panelTimes.push_back(a.seconds);
        floorTimes.push_back(f.seconds);
        textTimes.push_back(t.seconds);
        floorRatios.push_back(a.seconds / f.seconds);
        textRatios.push_back(a.seconds / t.seconds);
        panelPeaks.push_back(peakMiB(a));
        floorPeaks.push_back(peakMiB(f));
        textPeaks.push_back(peakMiB(t));
    }
    // Against the floor: the panel's own two forms and lamps, with no logic. The window with one
    // line of text is there to show what those forms cost at all.
    const double ratio = median(floorRatios);
    report({QStringLiteral("start-up"), median(panelTimes) * 1e3, QStringLiteral("ms"),
            median(floorTimes) * 1e3, ratio, QStringLiteral("ratio <= 1.15"), ratio <= 1.15});
    report({QStringLiteral("start-up/one-line"),
            median(panelTimes) * 1e3,
            QStringLiteral("ms"),
            median(textTimes) * 1e3,
            median(textRatios),
            {},
            true});
    const double extra = median(panelPeaks) - median(floorPeaks);
    report({QStringLiteral("memory"), median(panelPeaks), QStringLiteral("MiB"), median(floorPeaks), -1,
            QStringLiteral("+1 MiB at most (%1%2)").arg(extra >= 0 ? "+" : "").arg(extra, 0, 'f', 2),
            extra <= 1});
    report({QStringLiteral("memory/one-line"),
            median(panelPeaks),
            QStringLiteral("MiB"),
            median(textPeaks),
            -1,
            {},
            true});
}

QString portTool()
{
    return QStringLiteral(VOLTARIX_PORT_TOOL);
}

// `voltarix-port -p sim read` against a C program that reads the same file, in turns.
void benchToolStartUp(const Panel& panel)
{
    const QString work = panel.workDir.path();
    const QStringList tool{portTool(), QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("read")};
    const QStringList floor{QCoreApplication::applicationDirPath() + QStringLiteral("/bench_simread")};
    runProgram({portTool(), QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("write"),
                QStringLiteral("data"), QStringLiteral("0x81")},
               work);
    runProgram(tool, work), runProgram(floor, work); // warm the file cache
    std::vector<double> toolTimes, floorTimes, ratios;
    for (int round = 0; round < 101; ++round) {
        const Run a = runProgram(tool, work), b = runProgram(floor, work);
        toolTimes.push_back(a.seconds);
        floorTimes.push_back(b.seconds);
        ratios.push_back(a.seconds / b.seconds);
    }
    const double ratio = median(ratios);
    const double p99 = quantile(toolTimes, 0.99), floorP99 = quantile(floorTimes, 0.99);
    report({QStringLiteral("tool start-up"), median(toolTimes) * 1e3, QStringLiteral("ms"),
            median(floorTimes) * 1e3, ratio, QStringLiteral("ratio <= 1.5, p99 <= 2 x the floor's"),
            ratio <= 1.5 && p99 <= 2 * floorP99},
           p99s(p99, floorP99));
}

struct PulseRun
{
    std::vector<double> errors; // how far each width is from the one asked, in us
    bool realTime = false;
    bool memoryLocked = false;
};

// The widths a pulse JSON gives (the tool's --json, or bench_spinwait's), as errors.
std::optional<PulseRun> pulseErrors(const Run& run, std::size_t count)
{
    const QJsonObject result = QJsonDocument::fromJson(run.output).object();
    const double asked = result[QStringLiteral("asked_us")].toDouble();
    PulseRun errors{
        {}, result[QStringLiteral("realtime")].toBool(), result[QStringLiteral("memory_locked")].toBool()};
    for (const QJsonValue achieved : result[QStringLiteral("achieved_us")].toArray())
        errors.errors.push_back(std::abs(achieved.toDouble() - asked));
    if (errors.errors.size() != count)
        return std::nullopt;
    return errors;
}

struct RealTimeStatus
{
    bool realTime = true;
    bool memoryLocked = true;
};

// Pulses on the simulated port, how far the widths the tool measured around its two writes
// are from the width asked, against a bare spin on the clock to the same deadlines
// (bench_spinwait, a plain process): rounds in turns. The same spin under real-time
// scheduling, where granted, is measured in the same turns, for the reader: it shows what is
// left of the tool's spread once the scheduler is out of the way (the two port writes).
RealTimeStatus benchPulse(const Panel& panel, int widthUs, int periodUs, int count)
{
    const QString width = QString::number(widthUs) + QStringLiteral("us");
    const QString name = widthUs >= 1000 ? QString::number(widthUs / 1000) + QStringLiteral("ms") : width;
    const QStringList tool{portTool(),
                           QStringLiteral("-p"),
                           QStringLiteral("sim"),
                           QStringLiteral("--json"),
                           QStringLiteral("pulse"),
                           QStringLiteral("D0"),
                           QStringLiteral("--width"),
                           width,
                           QStringLiteral("--count"),
                           QString::number(count),
                           QStringLiteral("--period"),
                           QString::number(periodUs) + QStringLiteral("us")};
    const QStringList floor{QCoreApplication::applicationDirPath() + QStringLiteral("/bench_spinwait"),
                            QString::number(widthUs), QString::number(periodUs), QString::number(count)};
    const QStringList realTimeFloor = floor + QStringList{QStringLiteral("--realtime")};
    const QStringList writesFloor = realTimeFloor + QStringList{QStringLiteral("--writes")};
    std::vector<double> toolErrors, floorErrors, realTimeErrors, writesErrors;
    bool realTime = true, memoryLocked = true, floorRealTime = true;
    for (int round = 0; round < 5; ++round) {
        const std::optional<PulseRun> a = pulseErrors(runProgram(tool, panel.workDir.path()), count);
        const std::optional<PulseRun> b = pulseErrors(runProgram(floor, panel.workDir.path()), count);
        const std::optional<PulseRun> c = pulseErrors(runProgram(realTimeFloor, panel.workDir.path()), count);
        const std::optional<PulseRun> d = pulseErrors(runProgram(writesFloor, panel.workDir.path()), count);
        if (!a || !b || !c || !d) {
            std::printf("pulse %s:  unavailable (a run reported the wrong number of widths)\n",
                        qPrintable(name));
            return {false, false};
        }
        toolErrors.insert(toolErrors.end(), a->errors.begin(), a->errors.end());
        floorErrors.insert(floorErrors.end(), b->errors.begin(), b->errors.end());
        realTimeErrors.insert(realTimeErrors.end(), c->errors.begin(), c->errors.end());
        writesErrors.insert(writesErrors.end(), d->errors.begin(), d->errors.end());
        realTime = realTime && a->realTime;
        memoryLocked = memoryLocked && a->memoryLocked;
        floorRealTime = floorRealTime && c->realTime;
    }
    const double middle = quantile(toolErrors, 0.5), p99 = quantile(toolErrors, 0.99);
    const double floorMiddle = quantile(floorErrors, 0.5), floorP99 = quantile(floorErrors, 0.99);
    const double ratio = p99 / std::max(floorP99, 0.01);
    report({QStringLiteral("pulse %1 median").arg(name), middle, QStringLiteral("us off"), floorMiddle, -1,
            QStringLiteral("<= 1 us"), middle <= 1},
           {{QStringLiteral("pulses"), static_cast<double>(toolErrors.size())}});
    report({QStringLiteral("pulse %1 p99").arg(name), p99, QStringLiteral("us off"), floorP99, ratio,
            QStringLiteral("ratio <= 1.2"), ratio <= 1.2},
           {{QStringLiteral("realtime"), realTime ? 1.0 : 0.0},
            {QStringLiteral("memory_locked"), memoryLocked ? 1.0 : 0.0}});
    report(
        {QStringLiteral("spin-wait %1 p99").arg(name), floorP99, QStringLiteral("us off"), -1, -1, {}, true},
        {{QStringLiteral("median"), floorMiddle}});
    report({QStringLiteral("spin-wait %1 p99 rt").arg(name),
            quantile(realTimeErrors, 0.99),
            QStringLiteral("us off"),
            -1,
            -1,
            {},
            true},
           {{QStringLiteral("median"), quantile(realTimeErrors, 0.5)},
            {QStringLiteral("realtime"), floorRealTime ? 1.0 : 0.0}});
    const double writesP99 = quantile(writesErrors, 0.99);
    report({QStringLiteral("spin-wait %1 p99 rt+writes").arg(name),
            writesP99,
            QStringLiteral("us off"),
            -1,
            -1,
            {},
            true},
           {{QStringLiteral("median"), quantile(writesErrors, 0.5)}});
    // The floor of anything that changes a pin: the same two writes, timed the same way.
    const double writesRatio = p99 / std::max(writesP99, 0.01);
    report({QStringLiteral("pulse %1 p99 vs writing spin").arg(name), p99, QStringLiteral("us off"),
            writesP99, writesRatio, QStringLiteral("ratio <= 1.2"), writesRatio <= 1.2});
    return {realTime, memoryLocked};
}

// Whether every pulse run had real-time scheduling and locked memory: 1 or 0.
void reportRealTime(RealTimeStatus status)
{
    report({QStringLiteral("pulse real-time"),
            status.realTime ? 1.0 : 0.0,
            QStringLiteral("granted"),
            -1,
            -1,
            {},
            true},
           {{QStringLiteral("memory_locked"), status.memoryLocked ? 1.0 : 0.0}});
}

// Rows measured elsewhere (another program, a script): a JSON list of objects with the keys
// of this bench's own JSON rows and their "name". A row it cannot read is said, not taken.
void reportRows(const QByteArray& json, const QString& from)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (!document.isArray()) {
        std::printf("%s:  unavailable (not a JSON list of rows: %s)\n", qPrintable(from),
                    qPrintable(error.error ? error.errorString() : QStringLiteral("not a list")));
        return;
    }
    static const QStringList known{
        QStringLiteral("name"),  QStringLiteral("value"),  QStringLiteral("unit"), QStringLiteral("baseline"),
        QStringLiteral("ratio"), QStringLiteral("target"), QStringLiteral("met")};
    for (const QJsonValue value : document.array()) {
        const QJsonObject row = value.toObject();
        const QString name = row[QStringLiteral("name")].toString();
        if (name.isEmpty() || !row[QStringLiteral("value")].isDouble() ||
            !row[QStringLiteral("unit")].isString() ||
            figures.end() != std::find_if(figures.begin(), figures.end(),
                                          [&](const Figure& f) { return f.name == name; })) {
            std::printf("%s:  a row without a new name, a value or a unit was left out\n", qPrintable(from));
            continue;
        }
        Details details;
        for (auto key = row.begin(); key != row.end(); ++key)
            if (!known.contains(key.key()) && (key.value().isDouble() || key.value().isBool()))
                details.append({key.key(), key.value().isBool() ? double(key.value().toBool())
                                                                : key.value().toDouble()});
        report({name, row[QStringLiteral("value")].toDouble(), row[QStringLiteral("unit")].toString(),
                row[QStringLiteral("baseline")].toDouble(-1), row[QStringLiteral("ratio")].toDouble(-1),
                row[QStringLiteral("target")].toString(), row[QStringLiteral("met")].toBool(true)},
               details);
    }
}

// --extra PROGRAM runs it and takes the rows it prints; --include FILE takes the rows in it.
void reportExtraRows(const QStringList& args)
{
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        const QString& what = args[i + 1];
        if (args[i] == QStringLiteral("--include")) {
            QFile file(what);
            if (!file.open(QIODevice::ReadOnly))
                std::printf("%s:  unavailable (%s)\n", qPrintable(what), qPrintable(file.errorString()));
            else
                reportRows(file.readAll(), what);
        } else if (args[i] == QStringLiteral("--extra")) {
            QProcess program;
            program.start(what, {});
            if (!program.waitForFinished(600000) || program.exitStatus() != QProcess::NormalExit ||
                program.exitCode() != 0)
                std::printf("%s:  unavailable (it failed: %s)\n", qPrintable(what),
                            qPrintable(QString::fromLocal8Bit(program.readAllStandardError()).trimmed()));
            else
                reportRows(program.readAllStandardOutput(), what);
        }
    }
}

// In the emulated PC: the Python module's data write against fcntl.ioctl(PPWDATA), the way
// scripts reach a port today; the rows are the guest's own.
void benchGuestPython(const Panel& panel)
{
#ifdef VOLTARIX_GUEST_PYTHON
    QProcess guest;
    guest.start(QStringLiteral(VOLTARIX_GUEST_PYTHON),
                {portTool(), QStringLiteral(VOLTARIX_PYTHON_PACKAGE),
                 panel.workDir.filePath(QStringLiteral("guest-python"))});
    if (!guest.waitForFinished(600000) || guest.exitCode() != 0)
        std::printf("python in the emulated PC:  unavailable (%s)\n",
                    qPrintable(QString::fromLocal8Bit(guest.readAllStandardError()).trimmed()));
    else
        reportRows(guest.readAllStandardOutput(), QStringLiteral("python in the emulated PC"));
#else
    (void)panel;
#endif
}

void benchGuestPort(const Panel& panel)
{
    QProcess guest;
    guest.start(QStringLiteral(VOLTARIX_GUEST_BENCH),
                {QCoreApplication::applicationDirPath() + QStringLiteral("/bench_guestport"),
                 QStringLiteral(VOLTARIX_SOURCE_FILES), panel.workDir.filePath(QStringLiteral("guest"))});
    guest.waitForFinished(600000);
    const QString line = QString::fromLocal8Bit(guest.readAllStandardOutput()).trimmed();
    static const QRegularExpression format(
        QStringLiteral("^port access: PortIn ([0-9.]+) us, bare in ([0-9.]+) us, ratio ([0-9.]+)$"));
    const QRegularExpressionMatch figures = format.match(line);
    if (guest.exitCode() != 0 || !figures.hasMatch()) {
        std::printf("port access:  unavailable (%s)\n",
                    qPrintable(line + QString::fromLocal8Bit(guest.readAllStandardError()).trimmed()));
        return;
    }
    const double ratio = figures.captured(3).toDouble();
    report({QStringLiteral("port access"), figures.captured(1).toDouble(), QStringLiteral("us"),
            figures.captured(2).toDouble(), ratio, QStringLiteral("ratio <= 1.1"), ratio <= 1.1});
}

struct WatchRun
{
    double samples = 0;
    double changes = 0; // samples that saw a change
    double seconds = 0;
    double peakMiB = 0;
};

// `watch data --interval 0` on the simulated port, through bench_peakrss for its peak memory.
std::optional<WatchRun> watchSim(const QString& workDir, std::chrono::microseconds duration)
{
    const Run run =
        runProgram({QCoreApplication::applicationDirPath() + QStringLiteral("/bench_peakrss"), portTool(),
                    QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("watch"),
                    QStringLiteral("data"), QStringLiteral("--interval"), QStringLiteral("0"),
                    QStringLiteral("--duration"), QString::number(duration.count()) + QStringLiteral("us"),
                    QStringLiteral("--stats"), QStringLiteral("--format"), QStringLiteral("csv"),
                    QStringLiteral("-o"), QStringLiteral("/dev/null")},
                   workDir);
    static const QRegularExpression stats(
        QStringLiteral("voltarix-port: ([0-9]+) samples in ([0-9.]+) s .*, ([0-9]+) with a change"));
    static const QRegularExpression peak(QStringLiteral("peak_kib ([0-9]+)"));
    const QString text = QString::fromLocal8Bit(run.output);
    const QRegularExpressionMatch s = stats.match(text), p = peak.match(text);
    if (!s.hasMatch() || !p.hasMatch()) {
        std::printf("watch memory:  unavailable (%s)\n", qPrintable(text.trimmed()));
        return std::nullopt;
    }
    return WatchRun{s.captured(1).toDouble(), s.captured(3).toDouble(), s.captured(2).toDouble(),
                    p.captured(1).toDouble() / 1024.0};
}

// Peak memory of a watch that took 10,000,000 samples against one that took 100,000, both with
// a change about every 1,000 samples, from a writer that is not in step with them.
void benchWatchMemory(const Panel& panel)
{
    using namespace std::chrono;
    const QString work = panel.workDir.path();
    runProgram({portTool(), QStringLiteral("-p"), QStringLiteral("sim"), QStringLiteral("write"),
                QStringLiteral("data"), QStringLiteral("0")},
               work);
    // The pace of the sampling here and now sets the writer's.
    const std::optional<WatchRun> probe = watchSim(work, 500ms);
    if (!probe)
        return;
    const double rate = probe->samples / probe->seconds;
    const auto lasting = [rate](double samples) { return microseconds(std::llround(samples / rate * 1e6)); };
    const SimDataFlipper flipper(qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString() + "/voltarix-sim",
                                 nanoseconds(std::llround(1000 / rate * 1e9)));
    constexpr double Short = 100'000, Long = 10'000'000;
    microseconds longDuration = lasting(Long * 1.05);
    std::vector<double> shortPeaks, longPeaks, extras, shortSamples, longSamples, shortChanges, longChanges;
    for (int round = 0; round < 3; ++round) {
        microseconds shortDuration = lasting(Short);
        std::optional<WatchRun> a = watchSim(work, shortDuration);
        // The pace varies with the machine's load: a short run far off its 100,000 samples is
        // taken again, and a long run gets its 10,000,000 samples in a longer one.
        for (int retry = 0; retry < 2 && a && std::abs(a->samples / Short - 1) > 0.2; ++retry) {
            shortDuration = duration_cast<microseconds>(shortDuration * (Short / a->samples));
            a = watchSim(work, shortDuration);
        }
        std::optional<WatchRun> b = watchSim(work, longDuration);
        for (int retry = 0; retry < 2 && b && b->samples < Long; ++retry) {
            longDuration = duration_cast<microseconds>(longDuration * (Long * 1.05 / b->samples));
            b = watchSim(work, longDuration);
        }
        if (!a || !b)
            return;
        shortPeaks.push_back(a->peakMiB);
        longPeaks.push_back(b->peakMiB);
        extras.push_back(b->peakMiB - a->peakMiB);
        shortSamples.push_back(a->samples);
        longSamples.push_back(b->samples);
        shortChanges.push_back(a->changes);
        longChanges.push_back(b->changes);
    }
    const double extra = median(extras);
    const bool enough = *std::min_element(longSamples.begin(), longSamples.end()) >= Long;
    const Figure figure{QStringLiteral("watch memory"),
                        median(longPeaks),
                        QStringLiteral("MiB"),
                        median(shortPeaks),
                        -1,
                        QString::asprintf("+1 MiB at most (%+.2f)", extra),
                        extra <= 1 && enough};
    report(figure, {{QStringLiteral("samples"), median(longSamples)},
                    {QStringLiteral("changes"), median(longChanges)},
                    {QStringLiteral("baseline_samples"), median(shortSamples)},
                    {QStringLiteral("baseline_changes"), median(shortChanges)}});
}

// In the emulated PC: `watch status --interval 0` against the bare loop of the same read, in
// turns, through direct I/O and through ppdev. "clocked" is that loop with a clock read after
// every sample, as a watch that times each change must.
void benchWatchRate(const Panel& panel)
{
    QProcess guest;
    guest.start(QStringLiteral(VOLTARIX_GUEST_WATCH),
                {portTool(), QCoreApplication::applicationDirPath() + QStringLiteral("/bench_watchfloor"),
                 panel.workDir.filePath(QStringLiteral("guest"))});
    guest.waitForFinished(600000);
    const QString output = QString::fromLocal8Bit(guest.readAllStandardOutput()).trimmed();
    static const QRegularExpression format(
        QStringLiteral("^watch rate (direct|ppdev): bare ([0-9]+) clocked ([0-9]+) tool ([0-9]+)$"),
        QRegularExpression::MultilineOption);
    struct Rounds
    {
        std::vector<double> bare, clocked, tool, ratios, clockedRatios;
    };
    std::map<QString, Rounds> byWay;
    for (auto lines = format.globalMatch(output); lines.hasNext();) {
        const QRegularExpressionMatch line = lines.next();
        Rounds& rounds = byWay[line.captured(1)];
        const double bare = line.captured(2).toDouble(), clocked = line.captured(3).toDouble(),
                     tool = line.captured(4).toDouble();
        rounds.bare.push_back(bare / 1e3);
        rounds.clocked.push_back(clocked / 1e3);
        rounds.tool.push_back(tool / 1e3);
        rounds.ratios.push_back(tool / bare);
        rounds.clockedRatios.push_back(tool / clocked);
    }
    for (const QString& way : {QStringLiteral("direct"), QStringLiteral("ppdev")}) {
        const auto found = byWay.find(way);
        if (found == byWay.end()) {
            std::printf("watch rate %s:  unavailable (%s)\n", qPrintable(way),
                        qPrintable(output + QString::fromLocal8Bit(guest.readAllStandardError()).trimmed()));
            continue;
        }
        const Rounds& r = found->second;
        const double ratio = median(r.ratios);
        const Figure figure{QStringLiteral("watch rate %1").arg(way),
                            median(r.tool),
                            QStringLiteral("k/s"),
                            median(r.bare),
                            ratio,
                            QStringLiteral("ratio >= 0.9"),
                            ratio >= 0.9};
        report(figure, {{QStringLiteral("clocked_k/s"), median(r.clocked)},
                        {QStringLiteral("clocked_ratio"), median(r.clockedRatios)},
                        {QStringLiteral("rounds"), static_cast<double>(r.ratios.size())}});
    }
}

// --only GROUP (repeatable) runs only the figures of those groups: read (read, read+paint),
// big, compose, send, start-up (the panel's, memory), tool (tool start-up), pulse, watch, guest.
bool wanted(const QStringList& args, QLatin1String group)
{
    bool any = false;
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != QStringLiteral("--only"))
            continue;
        any = true;
        if (args[i + 1] == group)
            return true;
    }
    return !any;
}

QJsonObject asJson()
{
    QJsonObject all;
    for (const Figure& f : figures) {
        QJsonObject one{{QStringLiteral("value"), f.value}, {QStringLiteral("unit"), f.unit}};
        if (f.baseline >= 0)
            one[QStringLiteral("baseline")] = f.baseline;
        if (f.ratio >= 0)
            one[QStringLiteral("ratio")] = f.ratio;
        if (!f.target.isEmpty()) {
            one[QStringLiteral("target")] = f.target;
            one[QStringLiteral("met")] = f.met;
        }
        for (const auto& [name, value] : detailsOf.value(f.name))
            one[name] = value;
        all[f.name] = one;
    }
    return all;
}

} // namespace

int main(int argc, char* argv[])
{
    // The simulated port's file goes in a folder of the bench's own.
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const auto runs = [&](const char* group) { return wanted(args, QLatin1String(group)); };
    {
        Panel panel;
        panel.start();
        if (runs("read"))
            benchRead(panel);
        if (runs("big"))
            benchBigPicture(panel);
        if (runs("compose"))
            benchCompose(panel);
        if (runs("send"))
            benchSend(panel);
        if (runs("start-up"))
            benchStartUp(panel);
        if (runs("tool"))
            benchToolStartUp(panel);
        if (runs("pulse")) {
            RealTimeStatus realTime;
            for (const auto [width, period, count] :
                 {std::array{10, 100, 1000}, {1000, 2000, 500}, {5000, 7000, 200}}) {
                const RealTimeStatus status = benchPulse(panel, width, period, count);
                realTime = {realTime.realTime && status.realTime,
                            realTime.memoryLocked && status.memoryLocked};
            }
            reportRealTime(realTime);
        }
        if (runs("watch"))
            benchWatchMemory(panel);
        if (!args.contains(QStringLiteral("--no-guest")) && runs("guest")) {
            benchGuestPort(panel);
            benchWatchRate(panel);
            benchGuestPython(panel);
        }
        reportExtraRows(args);
    }
    if (args.contains(QStringLiteral("--json")))
        std::printf("%s\n", QJsonDocument(asJson()).toJson(QJsonDocument::Compact).constData());
    return 0;
}
