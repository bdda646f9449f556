// serve's log under a flood of bad requests from a local client: a few lines, the first of
// each kind, then how many like each were left out; the owner answers on meanwhile.
#include "SimTool.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A client of the owner's socket: lines out, answers in, one each.
class Client
{
public:
    explicit Client(const QString& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path.toLocal8Bit();
        if (bytes.size() >= int(sizeof address.sun_path))
            return;
        std::copy(bytes.begin(), bytes.end(), address.sun_path);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Client()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd >= 0; }

    // Sends the lines and returns their answers; fewer when the owner closed the connection.
    QList<QByteArray> ask(const QByteArray& lines, int count)
    {
        for (qsizetype sent = 0; sent < lines.size();) {
            const ssize_t n = ::send(fd, lines.constData() + sent, size_t(lines.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return {};
            sent += n;
        }
        QList<QByteArray> answers;
        while (answers.size() < count) {
            const qsizetype newline = received.indexOf('\n');
            if (newline >= 0) {
                answers.append(received.left(newline));
                received.remove(0, newline + 1);
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
        return answers;
    }

private:
    int fd = -1;
    QByteArray received;
};

} // namespace

class TestServeLog : public QObject
{
    Q_OBJECT
private slots:
    void floodOfBadRequestsLogsFewLinesAndCountsTheRest();
};

void TestServeLog::floodOfBadRequestsLogsFewLinesAndCountsTheRest()
{
    SimTool tool;
    auto serve = tool.start({"serve"});
    serve->setReadChannel(QProcess::StandardError);
    QByteArray err;
    const QDeadlineTimer patience(60000);
    while (!err.contains('\n') && serve->state() == QProcess::Running && !patience.hasExpired()) {
        serve->waitForReadyRead(100);
        err += serve->readAllStandardError();
    }
    const QRegularExpressionMatch serving = QRegularExpression("serving sim on (\\S+)\n").match(err);
    QVERIFY2(serving.hasMatch(), err.constData());

    // Three kinds, as a client sending anything at all would: bytes that are no JSON, an
    // unknown op, a value out of range.
    const QByteArray kinds[] = {"\x01\x7f{not json at all\n", "{\"op\":\"fly\"}\n",
                                "{\"op\":\"write\",\"register\":\"data\",\"value\":300}\n"};
    const int total = 20000, chunk = 200;
    QByteArray lines;
    for (int i = 0; i < chunk; ++i)
        lines += kinds[i % 3];
    QElapsedTimer flooding;
    flooding.start();
    {
        Client client(serving.captured(1));
        QVERIFY(client.connected());
        for (int sent = 0; sent < total; sent += chunk) {
            const QList<QByteArray> answers = client.ask(lines, chunk);
            QCOMPARE(answers.size(), chunk);
            QVERIFY2(answers.first().contains("\"ok\":false"), answers.first().constData());
        }
        const QList<QByteArray> good = client.ask("{\"op\":\"read\",\"register\":\"data\"}\n", 1);
        QCOMPARE(good.size(), 1);
        QVERIFY2(good.first().contains("\"ok\":true"), good.first().constData());
    }
    const qint64 floodSeconds = flooding.elapsed() / 1000;

    ::kill(pid_t(serve->processId()), SIGTERM);
    const SimTool::Result ended = SimTool::finish(*serve);
    QCOMPARE(ended.exitCode, 0);
    const QStringList logged = (QString::fromUtf8(err) + ended.err).split('\n', Qt::SkipEmptyParts);

    // Every bad request is either logged or counted in a line that says how many were left out.
    int shown = 0;
    long leftOut = 0;
    QSet<QString> firsts;
    const QRegularExpression count(
        "^voltarix-port: sim: (\\d+) more lines? (like this one|of other kinds) left out "
        "in the last \\d+ s");
    for (const QString& line : logged) {
        const QRegularExpressionMatch counted = count.match(line);
        if (counted.hasMatch()) {
            leftOut += counted.captured(1).toLong();
        } else if (line.startsWith("voltarix-port: sim: client request refused: ")) {
            ++shown;
            firsts.insert(line.section("must be", 0, 0));
        }
    }
    QCOMPARE(shown + leftOut, long(total));
    QVERIFY2(leftOut > 0, qPrintable(logged.join('\n')));
    QCOMPARE(firsts.size(), 3); // the first of each kind is there
    // In each 10 s: 5 lines, the first of each of the 3 kinds, and 3 counts. A slow run has
    // more intervals, never more lines in one.
    const qint64 intervals = floodSeconds / 10 + 2;
    QVERIFY2(logged.size() <= 1 + intervals * (5 + 3 + 3), qPrintable(logged.join('\n')));
}

QTEST_GUILESS_MAIN(TestServeLog)
#include "tst_servelog.moc"
