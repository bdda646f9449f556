// One process owns a port and serves it to the others: the protocol's lines, voltarix's own
// lock, and an owner on the simulated port facing well-behaved, hostile and many clients.
#include "port/access/SimPort.h"
#include "port/basics/Error.h"
#include "port/owning/OpenPort.h"
#include "port/owning/Owner.h"
#include "port/owning/PlainLines.h"
#include "port/owning/PortLock.h"
#include "port/owning/Protocol.h"
#include "port/owning/SequenceLines.h"
#include "port/owning/ServedPort.h"
#include "port/owning/SocketPaths.h"
#include "port/owning/Subscription.h"
#include "port/timing/Trigger.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

Q_DECLARE_METATYPE(port::Request::Op)
Q_DECLARE_METATYPE(port::Register)
Q_DECLARE_METATYPE(port::ExitCode)

namespace {

// A client that speaks the protocol by hand, or does not.
class RawClient
{
public:
    explicit RawClient(const std::string& path)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool send(const std::string& bytes)
    {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The next line, or "" once the owner has closed the connection or said nothing for a while.
    std::string line(int waitMs = 2000)
    {
        while (buffer.find('\n') == std::string::npos) {
            pollfd ready = {fd, POLLIN, 0};
            char chunk[4096];
            const ssize_t n = poll(&ready, 1, waitMs) == 1 ? ::recv(fd, chunk, sizeof chunk, 0) : -1;
            if (n <= 0)
                return {};
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        const auto newline = buffer.find('\n');
        std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        return line;
    }
    // Whether the owner has hung up on us (read to the end), within 2 s.
    bool dropped()
    {
        char chunk[4096];
        for (int i = 0; i < 1000; ++i) {
            pollfd ready = {fd, POLLIN, 0};
            if (poll(&ready, 1, 2000) != 1)
                return false;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return true;
        }
        return false;
    }

    bool connected = false;

private:
    int fd = -1;
    std::string buffer;
};

port::OpenedPort simPort()
{
    return port::openPort("sim", "");
}

// A subscription's line as a client reads it; an empty object for no line.
QJsonObject json(const std::string& line)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

std::string subscribeLine(const char* registers, double intervalMs, double heartbeatMs = 60000)
{
    return std::string(R"({"op":"subscribe","registers":)") + registers +
           ",\"interval\":" + std::to_string(intervalMs) + ",\"heartbeat\":" + std::to_string(heartbeatMs) +
           "}\n";
}

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t timeOf(const QJsonObject& line)
{
    return line["time_ns"].toInteger();
}

port::Request subscribeRequest(std::vector<port::Register> registers, std::chrono::nanoseconds interval)
{
    port::Request request;
    request.op = port::Request::Op::Subscribe;
    request.registers = std::move(registers);
    request.interval = interval;
    return request;
}

std::string readLine(port::Register reg)
{
    port::Request request;
    request.op = port::Request::Op::Read;
    request.reg = reg;
    return port::requestLine(request);
}

} // namespace

class Owner : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void requestsParsed_data();
    void requestsParsed();
    void badRequestsRefused_data();
    void badRequestsRefused();
    void requestLinesRoundTrip();
    void plainLinesReadAsJsonReadsThem_data();
    void plainLinesReadAsJsonReadsThem();
    void sequenceLinesRoundTrip();
    void badStepLinesRefused_data();
    void badStepLinesRefused();
    void ownersErrorReachesClient_data();
    void ownersErrorReachesClient();
    void answersThatAreNoneRefused();
    void lineLimitAsDocumented_data();
    void lineLimitAsDocumented();
    void helloSaysWhoServes();
    void servedCommandMeetsTheOwnersPlug_data();
    void servedCommandMeetsTheOwnersPlug();
    void simRegistersOutliveAnOwnerWithoutRuntimeDir();
    void fileInTheSocketsPlaceKept();
    void systemFolderMadeAsTheServiceMakesIt_data();
    void systemFolderMadeAsTheServiceMakesIt();
    void lockIsExclusiveUntilLetGo();
    void simIsNeverLookedForAtTheSystemOwner();
    void servedAccessesReachThePort();
    void triggerTimedByTheOwner();
    void servedTriggerHoldsUpOnlyItsOwnClient();
    void startedServedTriggersEachEnd();
    void commandsFindTheOwner();
    void staleSocketReplaced();
    void garbageClientLeavesOthersServed();
    void oversizedLineDropped();
    void clientThatStopsReadingDropped();
    void hundredClientsAtOnce();
    void twoWritersLoseNoUpdate();
    void ownerKeepsSamplingWhileServing();
    void subscribeRequestsParsed_data();
    void subscribeRequestsParsed();
    void snapshotFirstAfterEarlierAnswers();
    void changeReachesEverySubscriberOnceInOrder_data();
    void changeReachesEverySubscriberOnceInOrder();
    void timedOutputsToldAsTheyHappen_data();
    void timedOutputsToldAsTheyHappen();
    void heartbeatsWhileQuiet();
    void stalledSubscriberToldWhatItMissed();
    void badSubscriptionRefusedOverTheSocket_data();
    void badSubscriptionRefusedOverTheSocket();
    void subscriberLeavingMidStreamLeavesOthersServed();
    void hundredSubscribersGetEveryChange();
    void halfRequestThenGoneDroppedAlone_data();
    void halfRequestThenGoneDroppedAlone();
    void subscriptionLinesRead_data();
    void subscriptionLinesRead();
    void subscriptionLinesThatAreNoneRefused_data();
    void subscriptionLinesThatAreNoneRefused();
    void subscriptionFollowsTheOwner();
    void subscriptionRefusedWithTheOwnersWords();
    void subscriptionEndsWhenTheOwnerGoes();
    void endingOwnerHandsItsLockToASuccessor_data();
    void endingOwnerHandsItsLockToASuccessor();
    void lockHandedForAnotherPortLetGo();
    void oneSequenceAtATime();

private:
    std::unique_ptr<QTemporaryDir> runtimeDir;
};

void Owner::init()
{
    runtimeDir = std::make_unique<QTemporaryDir>();
    QVERIFY(runtimeDir->isValid());
    qputenv("XDG_RUNTIME_DIR", runtimeDir->path().toUtf8());
    qputenv("VOLTARIX_ROOT", runtimeDir->path().toUtf8()); // no kernel files: nothing real is found
    qunsetenv("VOLTARIX_SIM_BROKEN");
    qunsetenv("VOLTARIX_SIM_SHORTED");
}

void Owner::requestsParsed_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<port::Request::Op>("op");
    QTest::addColumn<port::Register>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("bits");
    using Op = port::Request::Op;
    using R = port::Register;
    QTest::newRow("hello") << R"({"op":"hello"})" << Op::Hello << R::Data << 0 << 0 << 0;
    QTest::newRow("read status") << R"({"op":"read","register":"status"})" << Op::Read << R::Status << 0 << 0
                                 << 0;
    QTest::newRow("write 255") << R"({"register":"data","value":255,"op":"write"})" << Op::Write << R::Data
                               << 255 << 0 << 0;
    QTest::newRow("update") << R"( {"op":"update","register":"control","mask":2,"bits":0} )" << Op::Update
                            << R::Control << 0 << 2 << 0;
    QTest::newRow("unknown fields ignored")
        << R"({"op":"read","register":"data","id":7})" << Op::Read << R::Data << 0 << 0 << 0;
    QTest::newRow("play") << R"({"op":"play","pid":4321})" << Op::Play << R::Data << 0 << 0 << 0;
    QTest::newRow("played") << R"({"op":"played","pid":4321})" << Op::Played << R::Data << 0 << 0 << 0;
    QTest::newRow("sequence") << R"({"op":"sequence","pid":4321,"count":3,"end_ns":2000000})" << Op::Sequence
                              << R::Data << 0 << 0 << 0;
}

void Owner::requestsParsed()
{
    QFETCH(QString, line);
    const port::Request request = port::parseRequest(line.toStdString());
    QFETCH(port::Request::Op, op);
    QFETCH(port::Register, reg);
    QFETCH(int, value);
    QFETCH(int, mask);
    QFETCH(int, bits);
    QCOMPARE(request.op, op);
    if (op != port::Request::Op::Hello)
        QCOMPARE(request.reg, reg);
    if (op == port::Request::Op::Play || op == port::Request::Op::Played || op == port::Request::Op::Sequence)
        QCOMPARE(request.pid, 4321L);
    if (op == port::Request::Op::Sequence) {
        QCOMPARE(request.count, 3u);
        QCOMPARE(request.duration, std::chrono::nanoseconds(2000000));
    }
    QCOMPARE(int(request.value), value);
    QCOMPARE(int(request.mask), mask);
    QCOMPARE(int(request.bits), bits);
}

void Owner::badRequestsRefused_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("said");
    QTest::newRow("empty") << ""
                           << "not a JSON object";
    QTest::newRow("not json") << "read data"
                              << "not a JSON object";
    QTest::newRow("array") << R"(["read"])"
                           << "not a JSON object";
    QTest::newRow("no op") << R"({"register":"data"})"
                           << "\"op\"";
    QTest::newRow("unknown op") << R"({"op":"claim"})"
                                << "\"op\"";
    QTest::newRow("op not a string") << R"({"op":1})"
                                     << "\"op\"";
    QTest::newRow("no register") << R"({"op":"read"})"
                                 << "\"register\"";
    QTest::newRow("bad register") << R"({"op":"read","register":"ecr"})"
                                  << "\"register\"";
    QTest::newRow("write without value") << R"({"op":"write","register":"data"})"
                                         << "\"value\"";
    QTest::newRow("trigger without code") << R"({"op":"trigger","width":2})"
                                          << "\"code\"";
    QTest::newRow("trigger without width") << R"({"op":"trigger","code":5})"
                                           << "\"width\"";
    QTest::newRow("trigger of 0 ms") << R"({"op":"trigger","code":5,"width":0})"
                                     << "\"width\"";
    QTest::newRow("trigger longer than the owner times")
        << R"({"op":"trigger","code":5,"width":100.5})"
        << "\"width\" must be a number of milliseconds from 0.001 to 100";
    QTest::newRow("trigger's reset 256") << R"({"op":"trigger","code":5,"width":2,"reset":256})"
                                         << "\"reset\"";
    QTest::newRow("value 256") << R"({"op":"write","register":"data","value":256})"
                               << "\"value\"";
    QTest::newRow("value negative") << R"({"op":"write","register":"data","value":-1})"
                                    << "\"value\"";
    QTest::newRow("value text") << R"({"op":"write","register":"data","value":"5"})"
                                << "\"value\"";
    QTest::newRow("value fraction") << R"({"op":"write","register":"data","value":1.5})"
                                    << "\"value\"";
    QTest::newRow("update without bits") << R"({"op":"update","register":"data","mask":1})"
                                         << "\"bits\"";
    QTest::newRow("subscribe without registers") << R"({"op":"subscribe","interval":1})"
                                                 << "\"registers\"";
    QTest::newRow("subscribe to no register") << R"({"op":"subscribe","registers":[],"interval":1})"
                                              << "\"registers\"";
    QTest::newRow("subscribe to a register not there")
        << R"({"op":"subscribe","registers":["data","ecr"],"interval":1})"
        << "\"registers\"";
    QTest::newRow("subscribe to a register by number") << R"({"op":"subscribe","registers":[0],"interval":1})"
                                                       << "\"registers\"";
    QTest::newRow("registers not a list") << R"({"op":"subscribe","registers":"data","interval":1})"
                                          << "\"registers\"";
    QTest::newRow("subscribe without interval") << R"({"op":"subscribe","registers":["data"]})"
                                                << "\"interval\"";
    QTest::newRow("interval negative") << R"({"op":"subscribe","registers":["data"],"interval":-5})"
                                       << "\"interval\"";
    QTest::newRow("interval over a minute") << R"({"op":"subscribe","registers":["data"],"interval":60001})"
                                            << "\"interval\"";
    QTest::newRow("interval text") << R"({"op":"subscribe","registers":["data"],"interval":"1ms"})"
                                   << "\"interval\"";
    QTest::newRow("heartbeat too short")
        << R"({"op":"subscribe","registers":["data"],"interval":1,"heartbeat":1})"
        << "\"heartbeat\"";
    QTest::newRow("successor not a truth value")
        << R"({"op":"subscribe","registers":["data"],"interval":1,"successor":1})"
        << "\"successor\"";
    QTest::newRow("play without pid") << R"({"op":"play"})"
                                      << "\"pid\" must be the process ID of the program that plays";
    QTest::newRow("played by pid 0") << R"({"op":"played","pid":0})"
                                     << "\"pid\"";
    QTest::newRow("sequence without count") << R"({"op":"sequence","pid":7,"end_ns":0})"
                                            << "\"count\"";
    QTest::newRow("sequence of too many steps") << R"({"op":"sequence","pid":7,"count":1000001,"end_ns":0})"
                                                << "at most 1000000";
    QTest::newRow("sequence ending in a fortnight")
        << R"({"op":"sequence","pid":7,"count":1,"end_ns":1209600000000000})"
        << "\"end_ns\"";
    QTest::newRow("too long") << QString(R"({"op":"read","register":"data","x":")") + QString(5000, 'x') +
                                     "\"}"
                              << "longer than";
}

void Owner::badRequestsRefused()
{
    QFETCH(QString, line);
    QFETCH(QString, said);
    try {
        port::parseRequest(line.toStdString());
        QFAIL("accepted");
    } catch (const port::Error& error) {
        QCOMPARE(error.code(), port::ExitCode::Usage);
        QVERIFY2(QString(error.what()).contains(said), error.what());
        QVERIFY(!error.fix().empty());
    }
}

// A sequence handed to the owner in lines, read back step for step; its result read back as
// the client reads it, lateness against the steps asked.
void Owner::sequenceLinesRoundTrip()
{
    port::Sequence sequence;
    for (int i = 0; i < 250; ++i)
        sequence.steps.push_back(
            {std::chrono::microseconds(50 * i), i % 3 ? port::Register::Data : port::Register::Control,
             static_cast<std::uint8_t>(i % 3 ? 0xFF : 0x0F), static_cast<std::uint8_t>(i),
             i % 2 ? std::optional<std::chrono::nanoseconds>(std::chrono::microseconds(20)) : std::nullopt});
    sequence.end = std::chrono::seconds(1);
    const std::vector<std::string> lines = port::stepLines(sequence);
    QVERIFY(lines.size() > 1);
    std::vector<port::Step> read;
    for (const std::string& line : lines) {
        QVERIFY(line.size() - 1 <= port::maxLineLength && line.back() == '\n');
        port::readStepLine(std::string_view(line).substr(0, line.size() - 1), 250, sequence.end, read);
    }
    QCOMPARE(read.size(), sequence.steps.size());
    for (std::size_t i = 0; i < read.size(); ++i)
        QVERIFY(read[i].at == sequence.steps[i].at && read[i].reg == sequence.steps[i].reg &&
                read[i].mask == sequence.steps[i].mask && read[i].bits == sequence.steps[i].bits &&
                read[i].sincePrevious == sequence.steps[i].sincePrevious);

    port::PlayReport played;
    for (std::size_t i = 0; i < 200; ++i) {
        played.achieved.push_back(sequence.steps[i].at + std::chrono::nanoseconds(1500));
        played.written.push_back(static_cast<std::uint8_t>(i));
    }
    played.stopped = true;
    played.idleData = 0x5A;
    played.idleControl = 0x0C;
    port::PlayResultReader reader(sequence);
    const std::vector<std::string> results = port::resultLines(played);
    for (std::size_t i = 0; i < results.size(); ++i)
        QCOMPARE(reader.read(std::string_view(results[i]).substr(0, results[i].size() - 1)),
                 i + 1 == results.size());
    const port::PlayReport& back = reader.report();
    QVERIFY(back.achieved == played.achieved && back.written == played.written);
    QVERIFY(back.stopped && back.idleData == 0x5A && back.idleControl == 0x0C);
    QCOMPARE(back.lateness.percentile(0.5), 1.5);
    // A refusal reaches the client as the owner's error.
    const std::string refusal =
        port::errorReply(port::Error(port::ExitCode::NoAccess, "sim plays another sequence"));
    try {
        port::PlayResultReader(sequence).read(std::string_view(refusal).substr(0, refusal.size() - 1));
        QFAIL("a refusal read as a result");
    } catch (const port::Error& error) {
        QCOMPARE(error.code(), port::ExitCode::NoAccess);
    }
}

void Owner::badStepLinesRefused_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("said");
    QTest::newRow("no steps") << R"({"op":"read"})"
                              << "expected a line";
    QTest::newRow("status written") << R"({"steps":[[0,"status",255,1]]})"
                                    << "\"data\" or \"control\"";
    QTest::newRow("bits 256") << R"({"steps":[[0,"data",255,256]]})"
                              << "from 0 to 255";
    QTest::newRow("a negative time") << R"({"steps":[[-5,"data",255,1]]})"
                                     << "[T_NS";
    QTest::newRow("out of order") << R"({"steps":[[10,"data",255,1],[5,"data",255,2]]})"
                                  << "time order";
    QTest::newRow("after the end") << R"({"steps":[[2000000,"data",255,1]]})"
                                   << "after the sequence's end";
    QTest::newRow("more than announced")
        << R"({"steps":[[0,"data",255,1],[1,"data",255,1],[2,"data",255,1]]})"
        << "more steps than the 2 announced";
}

void Owner::badStepLinesRefused()
{
    QFETCH(QString, line);
    QFETCH(QString, said);
    std::vector<port::Step> steps;
    try {
        port::readStepLine(line.toStdString(), 2, std::chrono::milliseconds(1), steps);
        QFAIL("taken");
    } catch (const port::Error& error) {
        QCOMPARE(error.code(), port::ExitCode::Usage);
        QVERIFY2(QString(error.what()).contains(said), error.what());
    }
}

void Owner::requestLinesRoundTrip()
{
    port::Request update;
    update.op = port::Request::Op::Update;
    update.reg = port::Register::Control;
    update.mask = 0x0A;
    update.bits = 0x08;
    const std::string line = port::requestLine(update);
    QVERIFY(line.back() == '\n');
    const port::Request back = port::parseRequest(line.substr(0, line.size() - 1));
    QCOMPARE(back.op, update.op);
    QCOMPARE(back.reg, update.reg);
    QCOMPARE(back.mask, update.mask);
    QCOMPARE(back.bits, update.bits);
}

// The lines this library writes are read without the JSON parser; those that only look like
// them are left to it, and a refusal keeps its words.
void Owner::plainLinesReadAsJsonReadsThem_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<QString>("refused"); // the JSON reading's words, or "" when it reads the line
    QTest::newRow("read") << R"({"op":"read","register":"control"})" << true << "";
    QTest::newRow("write") << R"({"op":"write","register":"data","value":0})" << true << "";
    QTest::newRow("update") << R"({"op":"update","register":"control","mask":10,"bits":8})" << true << "";
    QTest::newRow("trigger") << R"({"op":"trigger","code":90,"width":2.000500,"reset":0})" << true << "";
    QTest::newRow("trigger, whole milliseconds")
        << R"({"op":"trigger","code":1,"width":5,"reset":3})" << true << "";
    QTest::newRow("trigger, the shortest")
        << R"({"op":"trigger","code":1,"width":0.001,"reset":0})" << true << "";
    QTest::newRow("hello") << R"({"op":"hello"})" << true << "";
    QTest::newRow("holds") << R"({"op":"holds"})" << true << "";
    QTest::newRow("value past a byte") << R"({"op":"write","register":"data","value":256})" << false
                                       << "\"value\" must be a number from 0 to 255";
    QTest::newRow("value with a leading zero")
        << R"({"op":"write","register":"data","value":01})" << false << "not a JSON object";
    QTest::newRow("negative mask") << R"({"op":"update","register":"data","mask":-1,"bits":0})" << false
                                   << "\"mask\" must be a number from 0 to 255";
    QTest::newRow("no such register")
        << R"({"op":"read","register":"Data"})" << false << "\"register\" must be";
    QTest::newRow("escaped register name") << R"({"op":"read","register":"d\u0061ta"})" << false << "";
    QTest::newRow("spaces") << R"({"op": "read","register":"data"})" << false << "";
    QTest::newRow("more after the object")
        << R"({"op":"read","register":"data"}x)" << false << "not a JSON object";
    QTest::newRow("width too short") << R"({"op":"trigger","code":1,"width":0.0009,"reset":0})" << false
                                     << "\"width\" must be a number of milliseconds from 0.001 to 100";
    QTest::newRow("width too long") << R"({"op":"trigger","code":1,"width":100.000001,"reset":0})" << false
                                    << "\"width\" must be a number of milliseconds";
    QTest::newRow("width with an exponent")
        << R"({"op":"trigger","code":1,"width":2e0,"reset":0})" << false << "";
    QTest::newRow("trigger without reset") << R"({"op":"trigger","code":1,"width":2})" << false << "";
    QTest::newRow("cut short") << R"({"op":"update","register":"data","mask":1)" << false
                               << "not a JSON object";
}

void Owner::plainLinesReadAsJsonReadsThem()
{
    QFETCH(QString, line);
    QFETCH(bool, plain);
    QFETCH(QString, refused);
    const std::string text = line.toStdString();
    QCOMPARE(port::plainRequest(text).has_value(), plain);
    std::optional<port::Request> json;
    std::string jsonSaid, said;
    try {
        json = port::parseRequestAsJson(text);
    } catch (const port::Error& error) {
        jsonSaid = error.what();
    }
    QCOMPARE(json.has_value(), refused.isEmpty());
    QVERIFY2(QString::fromStdString(jsonSaid).contains(refused), jsonSaid.c_str());
    try {
        const port::Request read = port::parseRequest(text);
        QVERIFY(json);
        QVERIFY(read.op == json->op && read.reg == json->reg && read.value == json->value &&
                read.mask == json->mask && read.bits == json->bits && read.code == json->code &&
                read.duration == json->duration && read.reset == json->reset);
    } catch (const port::Error& error) {
        said = error.what();
    }
    QCOMPARE(said, jsonSaid);
}

void Owner::ownersErrorReachesClient_data()
{
    QTest::addColumn<QString>("fix");
    QTest::addColumn<QString>("fixField");
    QTest::newRow("with a fix") << "fuser -v /dev/parport0"
                                << R"("fix":"fuser -v /dev/parport0")";
    QTest::newRow("no fix: null, as everywhere else") << ""
                                                      << R"("fix":null)";
}

void Owner::ownersErrorReachesClient()
{
    QFETCH(QString, fix);
    QFETCH(QString, fixField);
    const std::string line =
        port::errorReply(port::Error(port::ExitCode::NoAccess, "held by lp", fix.toStdString()));
    QVERIFY2(QString::fromStdString(line).contains(fixField), line.c_str());
    try {
        port::parseReply(line.substr(0, line.size() - 1));
        QFAIL("no error");
    } catch (const port::Error& error) {
        QCOMPARE(error.code(), port::ExitCode::NoAccess);
        QCOMPARE(std::string(error.what()), std::string("held by lp"));
        QCOMPARE(error.fix(), fix.toStdString());
    }
}

void Owner::answersThatAreNoneRefused()
{
    for (const char* answer :
         {"", "{}", R"({"ok":"yes"})", R"({"ok":true,"value":300})", R"({"ok":false,"code":"x"})"})
        QVERIFY_THROWS_EXCEPTION(port::Error, port::parseReply(answer));
}

void Owner::lineLimitAsDocumented_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("4095 bytes") << 4095 << true;
    QTest::newRow("4096 bytes: at most 4096, the newline not counted") << 4096 << true;
    QTest::newRow("4097 bytes") << 4097 << false;
}

// docs/owner.md: "Lines are at most 4096 bytes". Parsed, and sent to an owner.
void Owner::lineLimitAsDocumented()
{
    QFETCH(int, length);
    QFETCH(bool, accepted);
    std::string line = R"({"op":"read","register":"data"})";
    line.resize(static_cast<std::size_t>(length), ' ');
    bool parsed = true;
    try {
        port::parseRequest(line);
    } catch (const port::Error& error) {
        parsed = false;
        QVERIFY2(QString(error.what()).contains("longer than 4096 bytes"), error.what());
    }
    QCOMPARE(parsed, accepted);
    port::Owner owner(simPort());
    RawClient client(owner.socketPath());
    QVERIFY(client.send(line + "\n"));
    const std::string answer = client.line();
    QVERIFY2(QString::fromStdString(answer).startsWith(accepted ? R"({"ok":true)" : R"({"ok":false)"),
             answer.c_str());
}

void Owner::helloSaysWhoServes()
{
    port::Owner owner(simPort());
    const auto served = port::ServedPort::connect(owner.socketPath());
    QVERIFY(served);
    const port::PortGreeting& greeting = served->owner();
    QCOMPARE(greeting.pid, long(getpid()));
    QVERIFY2(greeting.command.find("tst_owner") != std::string::npos, greeting.command.c_str());
    QCOMPARE(greeting.plug, std::string("intact"));
    QCOMPARE(served->ownerText(), "PID " + std::to_string(getpid()) + " (" + greeting.command + ")");
}

void Owner::servedCommandMeetsTheOwnersPlug_data()
{
    QTest::addColumn<QString>("ownerBroken");
    QTest::addColumn<QString>("ownerShorted");
    QTest::addColumn<QString>("commandBroken");
    QTest::addColumn<QString>("commandShorted");
    QTest::addColumn<QString>("ownersPlug"); // "" where the command is served
    QTest::newRow("both intact") << ""
                                 << ""
                                 << ""
                                 << ""
                                 << "";
    QTest::newRow("the same cut wire, named two ways") << "11"
                                                       << ""
                                                       << "Busy"
                                                       << ""
                                                       << "";
    QTest::newRow("the same short, named two ways") << ""
                                                    << "2:3"
                                                    << ""
                                                    << "D1:D0"
                                                    << "";
    QTest::newRow("the command's plug has a cut wire") << ""
                                                       << ""
                                                       << "13"
                                                       << ""
                                                       << "intact";
    QTest::newRow("the owner's plug has a short") << ""
                                                  << "2:3"
                                                  << ""
                                                  << ""
                                                  << "pins 2 and 3 shorted";
    QTest::newRow("two different cuts") << "13"
                                        << ""
                                        << "12"
                                        << ""
                                        << "pin 13 cut";
}

// A served command works on the owner's simulated port: with the plug it asked for, or not at all.
void Owner::servedCommandMeetsTheOwnersPlug()
{
    QFETCH(QString, ownerBroken);
    QFETCH(QString, ownerShorted);
    QFETCH(QString, commandBroken);
    QFETCH(QString, commandShorted);
    QFETCH(QString, ownersPlug);
    qputenv("VOLTARIX_SIM_BROKEN", ownerBroken.toUtf8());
    qputenv("VOLTARIX_SIM_SHORTED", ownerShorted.toUtf8());
    port::Owner owner(simPort());
    qputenv("VOLTARIX_SIM_BROKEN", commandBroken.toUtf8());
    qputenv("VOLTARIX_SIM_SHORTED", commandShorted.toUtf8());
    try {
        const port::OpenedPort command = simPort();
        QVERIFY(command.served());
        QVERIFY2(ownersPlug.isEmpty(), "served by an owner with another plug");
    } catch (const port::Error& error) {
        QVERIFY2(!ownersPlug.isEmpty(), error.what());
        QCOMPARE(error.code(), port::ExitCode::NoAccess);
        const QString message = error.what();
        QVERIFY2(message.contains("PID " + QString::number(getpid())), error.what());
        QVERIFY2(message.contains("the owner's is " + ownersPlug), error.what());
        QVERIFY(!error.fix().empty());
    }
}

// Without XDG_RUNTIME_DIR the registers and the owner's socket share a folder, not a name.
void Owner::simRegistersOutliveAnOwnerWithoutRuntimeDir()
{
    const QByteArray tmpdir = qgetenv("TMPDIR");
    const auto restore =
        qScopeGuard([&] { tmpdir.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", tmpdir); });
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", runtimeDir->path().toUtf8());
    port::SimPort().write(port::Register::Data, 0x66);
    {
        port::Owner owner(simPort());
        QVERIFY(!owner.socketPath().empty());
        QCOMPARE(int(port::ServedPort::connect(owner.socketPath())->read(port::Register::Data)), 0x66);
    }
    QCOMPARE(int(port::SimPort().read(port::Register::Data)), 0x66);
}

// A stale socket is replaced; a file of someone's in its place never is.
void Owner::fileInTheSocketsPlaceKept()
{
    const QString path = QString::fromStdString(port::privateRuntimeFolder() + "/sim");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("keep") == 4);
    file.close();
    try {
        port::Owner owner(simPort());
        QFAIL("served over a plain file");
    } catch (const port::Error& error) {
        QCOMPARE(error.code(), port::ExitCode::Failed);
        QVERIFY2(QString(error.what()).contains("no socket"), error.what());
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep"));
}

void Owner::systemFolderMadeAsTheServiceMakesIt_data()
{
    QTest::addColumn<QString>("found"); // what is there before
    QTest::addColumn<bool>("accepted");
    QTest::newRow("missing: made, 0755 whatever the umask") << "nothing" << true;
    QTest::newRow("there already, 0755") << "folder 755" << true;
    QTest::newRow("writable by others") << "folder 777" << false;
    QTest::newRow("a symbolic link") << "link" << false;
    QTest::newRow("a plain file") << "file" << false;
}

// As RuntimeDirectory=voltarix with RuntimeDirectoryMode=0755 makes it: the service's own, 0755.
void Owner::systemFolderMadeAsTheServiceMakesIt()
{
    QFETCH(QString, found);
    QFETCH(bool, accepted);
    const std::string folder = runtimeDir->path().toStdString() + "/run-voltarix";
    if (found.startsWith("folder")) {
        QCOMPARE(mkdir(folder.c_str(), 0700), 0);
        QCOMPARE(chmod(folder.c_str(), found.endsWith("777") ? 0777 : 0755), 0);
    } else if (found == "link") {
        QCOMPARE(mkdir((folder + "-elsewhere").c_str(), 0755), 0);
        QCOMPARE(symlink((folder + "-elsewhere").c_str(), folder.c_str()), 0);
    } else if (found == "file") {
        QFile file(QString::fromStdString(folder));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const mode_t umaskBefore = umask(077);
    const auto restore = qScopeGuard([&] { umask(umaskBefore); });
    try {
        QCOMPARE(port::systemRuntimeFolder(folder), folder);
        QVERIFY(accepted);
    } catch (const port::Error& error) {
        QVERIFY2(!accepted, error.what());
        QVERIFY(!error.fix().empty());
        return;
    }
    struct stat info = {};
    QCOMPARE(lstat(folder.c_str(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 07777, mode_t(0755));
    QCOMPARE(info.st_uid, getuid());
}

void Owner::lockIsExclusiveUntilLetGo()
{
    const std::string path = runtimeDir->path().toStdString() + "/port.lock";
    auto first = port::PortLock::open(path, true);
    auto second = port::PortLock::open(path, true);
    QVERIFY(first && second);
    QVERIFY(first->tryTake());
    QVERIFY(!second->tryTake());
    first.reset();
    QVERIFY(second->tryTake());
}

// The system's owner runs as its own user: its simulated port is not this user's.
void Owner::simIsNeverLookedForAtTheSystemOwner()
{
    const std::string own = runtimeDir->path().toStdString();
    QCOMPARE(port::ownerSocketCandidates("sim", own), std::vector<std::string>{own + "/sim"});
    QCOMPARE(port::ownerSocketCandidates("0x378", own),
             (std::vector<std::string>{own + "/0x378", std::string(port::systemSocketFolder) + "/0x378"}));
    QCOMPARE(port::ownerSocketCandidates("0x378", std::nullopt),
             std::vector<std::string>{std::string(port::systemSocketFolder) + "/0x378"});
}

void Owner::servedAccessesReachThePort()
{
    port::Owner owner(simPort());
    auto served = port::ServedPort::connect(owner.socketPath());
    QVERIFY(served);
    QVERIFY(served->served());
    QCOMPARE(served->via(), std::string_view("sim"));
    served->write(port::Register::Data, 0xA5);
    QCOMPARE(int(port::SimPort().read(port::Register::Data)), 0xA5);
    QCOMPARE(int(served->update(port::Register::Data, 0x0F, 0x03)), 0xA3);
    QCOMPARE(int(served->read(port::Register::Data)), 0xA3);
    // The owner's refusal comes back as the error it is, the port unchanged.
    try {
        served->write(port::Register::Status, 1);
        QFAIL("status written");
    } catch (const port::Error& error) {
        QCOMPARE(error.code(), port::ExitCode::Usage);
    }
    QCOMPARE(int(served->read(port::Register::Data)), 0xA3);
}

// A client's trigger is the owner's to time: the code on the lines at once, the reset after the
// width even when the client never reads the answer (a script killed mid-trigger), and the
// width achieved never short of the width asked.
void Owner::triggerTimedByTheOwner()
{
    using namespace std::chrono_literals;
    port::Owner owner(simPort());
    auto served = port::ServedPort::connect(owner.socketPath());
    QVERIFY(served);
    served->write(port::Register::Data, 0);
    // The owner tells a subscriber of each write it makes: the code seen however late this
    // thread runs.
    RawClient subscriber(owner.socketPath());
    subscriber.send(subscribeLine(R"(["data"])", 60000));
    QCOMPARE(json(subscriber.line())["values"].toObject()["data"].toInt(), 0);
    {
        const std::unique_ptr<port::TriggerLine> line = served->triggerLine();
        QVERIFY(line);
        line->ask(0x2A, 100ms, 0x01);
        QCOMPARE(json(subscriber.line(5000))["value"].toInt(), 0x2A);
    }
    QCOMPARE(json(subscriber.line(5000))["value"].toInt(), 0x01);
    QCOMPARE(int(port::SimPort().read(port::Register::Data)), 0x01);
    const std::unique_ptr<port::TriggerLine> line = served->triggerLine();
    line->ask(0x2B, 5ms, 0x00);
    const port::TriggerLine::Answer answer = line->answer();
    QVERIFY2(answer.widthUs >= 4999 && answer.widthUs < 1e6, qPrintable(QString::number(answer.widthUs)));
    QVERIFY(answer.delayUs >= 0);
    QCOMPARE(int(served->read(port::Register::Data)), 0x00);
}

// A served trigger is answered once its reset is written, but nobody else waits for that: another
// client's reads are answered while the code is on the lines. The trigger's own client's lines
// after it wait for its answer, and are answered in the order they came: its read comes after
// the reset, and its subscription after that.
void Owner::servedTriggerHoldsUpOnlyItsOwnClient()
{
    port::Owner owner(simPort());
    auto other = port::ServedPort::connect(owner.socketPath());
    QVERIFY(other);
    other->write(port::Register::Data, 0x00);
    port::Request trigger;
    trigger.op = port::Request::Op::Trigger;
    trigger.code = 42;
    trigger.duration = port::longestOwnerTimedTrigger;
    trigger.reset = 7;
    bool codeSeenByTheOther = false;
    for (int attempt = 0; attempt < 3 && !codeSeenByTheOther; ++attempt) {
        RawClient asking(owner.socketPath()); // a subscriber asks nothing more: afresh each time
        QVERIFY(asking.send(port::requestLine(trigger) + readLine(port::Register::Data) +
                            subscribeLine(R"(["data"])", 1)));
        // Until the trigger's client has its answer, the other reads: the code, if it is answered
        // meanwhile.
        std::string triggerAnswer;
        for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             triggerAnswer.empty() && std::chrono::steady_clock::now() < giveUp;) {
            codeSeenByTheOther = codeSeenByTheOther || other->read(port::Register::Data) == 42;
            triggerAnswer = asking.line(0);
        }
        QVERIFY2(json(triggerAnswer)["width_us"].toDouble() >= 99'999, triggerAnswer.c_str());
        QCOMPARE(json(asking.line())["value"].toInt(), 7);
        const QJsonObject snapshot = json(asking.line());
        QCOMPARE(snapshot["seq"].toInt(), 0);
        QCOMPARE(snapshot["values"].toObject()["data"].toInt(), 7);
    }
    QVERIFY2(codeSeenByTheOther, "the other client's reads waited for the trigger's end");
}

// A trigger started through the owner is ended by the sender's thread when the owner's
// answer comes in. Between two started, one sent whole (whose answer its caller takes) and an
// owner gone and replaced while the sender idled: each trigger still ends, as wide as asked.
void Owner::startedServedTriggersEachEnd()
{
    using namespace std::chrono_literals;
    std::optional<port::Owner> owner(std::in_place, simPort());
    port::SharedPort served(port::ServedPort::connect(owner->socketPath()));
    QVERIFY(served.served());
    port::TriggerSender sender(served);
    const auto widthOf = [](const port::TriggerResult& result) { return result.widthUs; };
    for (int round = 0; round < 3; ++round) {
        const auto first = sender.start({std::uint8_t(0x10 + round), 2ms, 0});
        const auto second = sender.start({std::uint8_t(0x20 + round), 3ms, 0}); // waits for the first
        QVERIFY2(widthOf(first->wait()) >= 1999, qPrintable(QString::number(widthOf(first->wait()))));
        QVERIFY2(widthOf(second->wait()) >= 2999, qPrintable(QString::number(widthOf(second->wait()))));
        QVERIFY(widthOf(sender.send({0x30, 1ms, 0})) >= 999);
    }
    owner.reset(); // the sender's line to it hangs up while nothing is asked
    owner.emplace(simPort());
    const auto afterwards = sender.start({0x40, 2ms, 0x05});
    QVERIFY(widthOf(afterwards->wait()) >= 1999);
    QCOMPARE(int(port::SimPort().read(port::Register::Data)), 0x05);
}

void Owner::commandsFindTheOwner()
{
    port::OpenedPort alone = simPort();
    QVERIFY(!alone.served());
    QVERIFY(alone.lock); // a command alone holds the port's lock while it has the port
    alone = {};
    port::Owner owner(simPort());
    const port::OpenedPort second = simPort();
    QVERIFY(second.served());
    QVERIFY(!second.lock);
}

void Owner::staleSocketReplaced()
{
    const std::string path = port::privateRuntimeFolder() + "/sim";
    {
        // An owner killed with SIGKILL leaves its socket behind, bound by nobody.
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        QCOMPARE(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    QVERIFY(!port::ServedPort::connect(path));
    {
        const port::OpenedPort alone = simPort(); // no owner: the command goes on its own
        QVERIFY(!alone.served());
        QVERIFY(alone.lock);
    }
    port::Owner owner(simPort());
    QVERIFY(port::ServedPort::connect(path));
}

void Owner::garbageClientLeavesOthersServed()
{
    port::Owner owner(simPort());
    auto good = port::ServedPort::connect(owner.socketPath());
    good->write(port::Register::Data, 0x3C);
    RawClient noise(owner.socketPath());
    QVERIFY(noise.connected);
    auto* random = QRandomGenerator::global();
    for (int burst = 0; burst < 50; ++burst) {
        std::string bytes(static_cast<std::size_t>(random->bounded(1, 200)), '\0');
        for (char& c : bytes)
            c = static_cast<char>(random->bounded(256));
        noise.send(bytes + "\n");
        QCOMPARE(int(good->read(port::Register::Data)), 0x3C);
    }
    // A garbage line gets an error line, and the client may go on.
    RawClient polite(owner.socketPath());
    polite.send("{\"op\":\n" + readLine(port::Register::Data));
    QVERIFY(QString::fromStdString(polite.line()).contains("\"ok\":false"));
    QCOMPARE(QString::fromStdString(polite.line()), QString(R"({"ok":true,"value":60})"));
}

void Owner::oversizedLineDropped()
{
    port::Owner owner(simPort());
    RawClient huge(owner.socketPath());
    huge.send(std::string(3 * port::maxLineLength, 'x'));
    QVERIFY(QString::fromStdString(huge.line()).contains("too long"));
    QVERIFY(huge.dropped());
    auto good = port::ServedPort::connect(owner.socketPath());
    QVERIFY(good);
    good->write(port::Register::Data, 7);
    QCOMPARE(int(good->read(port::Register::Data)), 7);
}

void Owner::clientThatStopsReadingDropped()
{
    port::Owner owner(simPort());
    RawClient deaf(owner.socketPath());
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += readLine(port::Register::Status);
    // Its answers pile up on the owner's side; it must not wait on them, nor keep them all.
    for (int i = 0; i < 200; ++i)
        deaf.send(many);
    auto good = port::ServedPort::connect(owner.socketPath());
    QVERIFY(good);
    good->write(port::Register::Data, 0x81);
    QCOMPARE(int(good->read(port::Register::Data)), 0x81);
    QVERIFY(deaf.dropped());
}

void Owner::hundredClientsAtOnce()
{
    port::Owner owner(simPort());
    port::ServedPort::connect(owner.socketPath())->write(port::Register::Data, 0x5A);
    std::atomic<int> wrong{0}, answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 100; ++i)
        clients.emplace_back([&, i] {
            try {
                auto client = port::ServedPort::connect(owner.socketPath());
                for (int n = 0; n < 20; ++n) {
                    // Each client also drives a control line of its own choosing, atomically.
                    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (i % 4));
                    client->update(port::Register::Control, bit, (n % 2) ? bit : 0);
                    if (client->read(port::Register::Data) != 0x5A)
                        ++wrong;
                    else
                        ++answered;
                }
            } catch (const port::Error&) {
                ++wrong;
            }
        });
    for (std::thread& client : clients)
        client.join();
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(answered.load(), 2000);
    // Every client ended with its line high (n = 19 is odd).
    QCOMPARE(int(port::SimPort().read(port::Register::Control) & 0x0F), 0x0F);
}

void Owner::twoWritersLoseNoUpdate()
{
    port::Owner owner(simPort());
    port::ServedPort::connect(owner.socketPath())->write(port::Register::Data, 0);
    std::atomic<int> lost{0};
    // Each writer alone drives its bit: whenever it looks, the bit must be as it left it.
    const auto drive = [&](std::uint8_t bit) {
        auto client = port::ServedPort::connect(owner.socketPath());
        for (int n = 0; n < 1000; ++n) {
            const std::uint8_t level = (n % 2) ? bit : 0;
            client->update(port::Register::Data, bit, level);
            if ((client->read(port::Register::Data) & bit) != level)
                ++lost;
        }
        client->update(port::Register::Data, bit, bit);
    };
    std::thread d0(drive, 0x01), d1(drive, 0x02);
    d0.join();
    d1.join();
    QCOMPARE(lost.load(), 0);
    QCOMPARE(int(port::SimPort().read(port::Register::Data)), 0x03);
}

void Owner::ownerKeepsSamplingWhileServing()
{
    port::Owner owner(simPort());
    std::atomic<bool> done{false};
    std::atomic<long> samples{0};
    std::thread sampler([&] {
        while (!done) {
            owner.sharingPort().read(port::Register::Data);
            ++samples;
        }
    });
    auto client = port::ServedPort::connect(owner.socketPath());
    for (int n = 0; n < 200; ++n) {
        client->write(port::Register::Data, static_cast<std::uint8_t>(n));
        QCOMPARE(int(client->read(port::Register::Data)), n);
    }
    // The owner's own long work takes the port for a stretch; a request waits for its quiet moment.
    owner.withPort([&](port::Port& own) {
        own.write(port::Register::Data, 1);
        owner.letOthersInWhile([] { return true; });
        own.write(port::Register::Data, 2);
    });
    QCOMPARE(int(client->read(port::Register::Data)), 2);
    done = true;
    sampler.join();
    QVERIFY(samples.load() > 0);
}

void Owner::subscribeRequestsParsed_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("registers");
    QTest::addColumn<qint64>("intervalNs");
    QTest::addColumn<qint64>("heartbeatNs");
    QTest::addColumn<bool>("successor");
    QTest::newRow("one register") << R"({"op":"subscribe","registers":["status"],"interval":1})"
                                  << QStringList{"status"} << qint64(1000000) << qint64(1000000000) << false;
    QTest::newRow("fraction of a millisecond, own heartbeat")
        << R"({"op":"subscribe","registers":["data","control"],"interval":0.25,"heartbeat":250})"
        << QStringList{"data", "control"} << qint64(250000) << qint64(250000000) << false;
    QTest::newRow("each register once, in the order asked")
        << R"({"op":"subscribe","registers":["status","data","status"],"interval":60000})"
        << QStringList{"status", "data"} << qint64(60000000000) << qint64(1000000000) << false;
    QTest::newRow("shortest interval") << R"({"op":"subscribe","registers":["data"],"interval":0.01})"
                                       << QStringList{"data"} << qint64(10000) << qint64(1000000000) << false;
    QTest::newRow("as fast as the port answers")
        << R"({"op":"subscribe","registers":["data"],"interval":0})" << QStringList{"data"} << qint64(0)
        << qint64(1000000000) << false;
    QTest::newRow("a successor") << R"({"op":"subscribe","registers":["data"],"interval":1,"successor":true})"
                                 << QStringList{"data"} << qint64(1000000) << qint64(1000000000) << true;
}

void Owner::subscribeRequestsParsed()
{
    QFETCH(QString, line);
    QFETCH(QStringList, registers);
    QFETCH(qint64, intervalNs);
    QFETCH(qint64, heartbeatNs);
    QFETCH(bool, successor);
    const port::Request request = port::parseRequest(line.toStdString());
    // What a client sends for the request reads back as the same request.
    const std::string written = port::requestLine(request);
    const port::Request again = port::parseRequest(written.substr(0, written.size() - 1));
    for (const port::Request& each : {request, again}) {
        QCOMPARE(each.op, port::Request::Op::Subscribe);
        QStringList names;
        for (port::Register reg : each.registers)
            names << QString::fromUtf8(port::registerName(reg).data(), port::registerName(reg).size());
        QCOMPARE(names, registers);
        QCOMPARE(qint64(each.interval.count()), intervalNs);
        QCOMPARE(qint64(each.heartbeat.count()), heartbeatNs);
        QCOMPARE(each.successor, successor);
    }
}

void Owner::snapshotFirstAfterEarlierAnswers()
{
    port::Owner owner(simPort());
    auto writer = port::ServedPort::connect(owner.socketPath());
    writer->write(port::Register::Data, 0x5A);
    RawClient client(owner.socketPath());
    // In one burst: an answer owed before the subscription goes first; a line after it is not read.
    client.send(readLine(port::Register::Status) + subscribeLine(R"(["control","data","control"])", 1) +
                readLine(port::Register::Data));
    QCOMPARE(json(client.line())["value"].toInt(), int(writer->read(port::Register::Status)));
    const QJsonObject snapshot = json(client.line());
    QCOMPARE(snapshot["ok"].toBool(), true);
    QCOMPARE(snapshot["seq"].toInt(), 0);
    const QJsonObject values = snapshot["values"].toObject();
    QCOMPARE(values.keys(), (QStringList{"control", "data"}));
    QCOMPARE(values["data"].toInt(), 0x5A);
    QCOMPARE(values["control"].toInt(), int(writer->read(port::Register::Control)));
    QCOMPARE(QString::fromStdString(client.line(200)), QString());
}

void Owner::changeReachesEverySubscriberOnceInOrder_data()
{
    QTest::addColumn<QList<double>>("intervals");
    QTest::newRow("one subscriber") << QList<double>{0.1};
    QTest::newRow("two at one interval") << QList<double>{0.2, 0.2};
    QTest::newRow("three at different intervals") << QList<double>{0.05, 1, 7};
    // A change made through the owner is told at once, not at the subscriber's next sample.
    QTest::newRow("one at a minute") << QList<double>{60000};
}

void Owner::changeReachesEverySubscriberOnceInOrder()
{
    QFETCH(QList<double>, intervals);
    using R = port::Register;
    port::Owner owner(simPort());
    auto writer = port::ServedPort::connect(owner.socketPath());
    writer->write(R::Data, 0);
    std::vector<std::unique_ptr<RawClient>> subscribers;
    for (double interval : intervals) {
        subscribers.push_back(std::make_unique<RawClient>(owner.socketPath()));
        subscribers.back()->send(subscribeLine(R"(["data","control"])", interval));
        const QJsonObject snapshot = json(subscribers.back()->line());
        QCOMPARE(snapshot["seq"].toInt(), 0);
        QCOMPARE(snapshot["values"].toObject()["data"].toInt(), 0);
    }
    QCOMPARE(owner.subscriberCount(), std::size_t(intervals.size()));
    struct Step
    {
        R reg;
        std::uint8_t mask, bits;
    };
    const Step steps[] = {{R::Data, 0xFF, 0x01},    {R::Data, 0xFF, 0x03}, {R::Control, 0x01, 0x01},
                          {R::Data, 0xFF, 0xFC},    {R::Data, 0x80, 0x00}, {R::Control, 0x01, 0x00},
                          {R::Control, 0x02, 0x02}, {R::Data, 0xFF, 0x00}};
    std::uint8_t before[3] = {0, 0, writer->read(R::Control)};
    int seq = 0;
    for (const Step& step : steps) {
        const std::int64_t start = monotonicNs();
        writer->update(step.reg, step.mask, step.bits);
        const std::uint8_t now = writer->read(step.reg);
        const std::uint8_t changed = now ^ before[static_cast<int>(step.reg)];
        QVERIFY(changed != 0); // else the step shows nothing
        before[static_cast<int>(step.reg)] = now;
        ++seq;
        for (auto& subscriber : subscribers) {
            const QJsonObject change = json(subscriber->line());
            QCOMPARE(change["seq"].toInt(), seq);
            QCOMPARE(change["register"].toString(), QString::fromUtf8(port::registerName(step.reg).data()));
            QCOMPARE(change["value"].toInt(), int(now));
            QCOMPARE(change["changed"].toInt(), int(changed));
            QVERIFY(timeOf(change) >= start && timeOf(change) <= monotonicNs());
        }
    }
    // Each change once: nothing follows.
    for (auto& subscriber : subscribers)
        QCOMPARE(QString::fromStdString(subscriber->line(100)), QString());
}

// A held output's end and a trigger's reset are the owner's own doing, later than the request:
// a subscriber at a minute's interval still sees both edges as they happen.
void Owner::timedOutputsToldAsTheyHappen_data()
{
    QTest::addColumn<bool>("trigger");
    QTest::newRow("held output") << false;
    QTest::newRow("trigger") << true;
}

void Owner::timedOutputsToldAsTheyHappen()
{
    using namespace std::chrono_literals;
    QFETCH(bool, trigger);
    port::Owner owner(simPort());
    auto client = port::ServedPort::connect(owner.socketPath());
    client->write(port::Register::Data, 0);
    RawClient subscriber(owner.socketPath());
    subscriber.send(subscribeLine(R"(["data"])", 60000));
    QCOMPARE(json(subscriber.line())["values"].toObject()["data"].toInt(), 0);
    if (trigger)
        client->sendTrigger(0x2A, 20ms, 0x00);
    else
        client->hold(port::Register::Data, 0xFF, 0x2A, 20ms);
    const QJsonObject on = json(subscriber.line());
    QCOMPARE(on["value"].toInt(), 0x2A);
    const QJsonObject off = json(subscriber.line());
    QCOMPARE(off["value"].toInt(), 0x00);
    QCOMPARE(off["seq"].toInt(), on["seq"].toInt() + 1);
    QVERIFY(timeOf(off) - timeOf(on) >= 19000000);
}

void Owner::heartbeatsWhileQuiet()
{
    port::Owner owner(simPort());
    auto writer = port::ServedPort::connect(owner.socketPath());
    const std::uint8_t data = writer->read(port::Register::Data);
    RawClient subscriber(owner.socketPath());
    subscriber.send(subscribeLine(R"(["data"])", 1, 20));
    std::int64_t last = timeOf(json(subscriber.line()));
    for (int beats = 0; beats < 3; ++beats) {
        const QJsonObject beat = json(subscriber.line());
        QCOMPARE(beat["heartbeat"].toBool(), true);
        QCOMPARE(beat["seq"].toInt(), 0);
        QVERIFY(timeOf(beat) - last >= 20000000);
        last = timeOf(beat);
    }
    writer->write(port::Register::Data, static_cast<std::uint8_t>(~data));
    QJsonObject line = json(subscriber.line());
    if (line.contains("heartbeat")) // one may have been due just then
        line = json(subscriber.line());
    QCOMPARE(line["seq"].toInt(), 1);
    QCOMPARE(line["changed"].toInt(), 0xFF);
    // The heartbeats after it carry the last change's number: a client can tell it missed none.
    const QJsonObject beat = json(subscriber.line());
    QCOMPARE(beat["heartbeat"].toBool(), true);
    QCOMPARE(beat["seq"].toInt(), 1);
}

void Owner::stalledSubscriberToldWhatItMissed()
{
    port::Owner owner(simPort());
    auto writer = port::ServedPort::connect(owner.socketPath());
    writer->write(port::Register::Data, 0);
    RawClient stalled(owner.socketPath()), reader(owner.socketPath());
    stalled.send(subscribeLine(R"(["data"])", 0.01, 50));
    reader.send(subscribeLine(R"(["data"])", 0.01));
    QCOMPARE(json(reader.line())["seq"].toInt(), 0);
    QTRY_COMPARE(owner.subscriberCount(), std::size_t(2));
    // The writer waits for the reader to see each change: the stalled one holds nobody up.
    for (int n = 1; n <= 5000; ++n) {
        writer->write(port::Register::Data, n % 2 ? 0xFF : 0x00);
        const QJsonObject change = json(reader.line());
        QCOMPARE(change["seq"].toInt(), n);
        QCOMPARE(change["value"].toInt(), n % 2 ? 0xFF : 0x00);
    }
    // Now it reads: every change numbered, a gap only where it is told how many it missed.
    QCOMPARE(json(stalled.line())["seq"].toInt(), 0);
    qint64 expected = 1, told = 0;
    for (QJsonObject line = json(stalled.line());; line = json(stalled.line())) {
        QVERIFY(!line.isEmpty());
        if (line.contains("dropped")) {
            QVERIFY(line["dropped"].toInteger() > 0);
            expected += line["dropped"].toInteger();
            told += line["dropped"].toInteger();
            QCOMPARE(line["seq"].toInteger(), expected - 1);
        } else if (line.contains("heartbeat")) {
            QCOMPARE(line["seq"].toInteger(), expected - 1);
            if (told > 0)
                break;
        } else {
            QCOMPARE(line["seq"].toInteger(), expected);
            ++expected;
        }
    }
    QVERIFY(told > 0);
}

void Owner::badSubscriptionRefusedOverTheSocket_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("said");
    QTest::newRow("bad interval") << R"({"op":"subscribe","registers":["data"],"interval":-0.5})"
                                  << "\"interval\" must be a number of milliseconds from 0 to 60000";
    QTest::newRow("bad register") << R"({"op":"subscribe","registers":["ecp"],"interval":1})"
                                  << "\"registers\" must be a list";
    QTest::newRow("unknown register among known ones")
        << R"({"op":"subscribe","registers":["data","ecr"],"interval":1})"
        << "\"registers\" must be a list";
    QTest::newRow("no register") << R"({"op":"subscribe","registers":[],"interval":1})"
                                 << "\"registers\" must be a list";
    QTest::newRow("registers not a list") << R"({"op":"subscribe","registers":"data","interval":1})"
                                          << "\"registers\" must be a list";
    QTest::newRow("interval a string") << R"({"op":"subscribe","registers":["data"],"interval":"1ms"})"
                                       << "\"interval\" must be a number of milliseconds";
    QTest::newRow("interval too long") << R"({"op":"subscribe","registers":["data"],"interval":60001})"
                                       << "\"interval\" must be a number of milliseconds";
    QTest::newRow("interval missing") << R"({"op":"subscribe","registers":["data"]})"
                                      << "\"interval\" must be a number of milliseconds";
    QTest::newRow("heartbeat negative")
        << R"({"op":"subscribe","registers":["data"],"interval":1,"heartbeat":-5})"
        << "\"heartbeat\"";
}

void Owner::badSubscriptionRefusedOverTheSocket()
{
    QFETCH(QString, line);
    QFETCH(QString, said);
    port::Owner owner(simPort());
    RawClient client(owner.socketPath());
    client.send(line.toStdString() + "\n" + readLine(port::Register::Data));
    const QJsonObject refusal = json(client.line());
    QCOMPARE(refusal["ok"].toBool(), false);
    QCOMPARE(refusal["code"].toInt(), int(port::ExitCode::Usage));
    QVERIFY2(refusal["error"].toString().contains(said), qPrintable(refusal["error"].toString()));
    // Still an ordinary client, and no subscriber.
    QCOMPARE(json(client.line())["ok"].toBool(), true);
    QCOMPARE(owner.subscriberCount(), std::size_t(0));
}

void Owner::subscriberLeavingMidStreamLeavesOthersServed()
{
    port::Owner owner(simPort());
    auto writer = port::ServedPort::connect(owner.socketPath());
    writer->write(port::Register::Data, 0);
    auto staying = std::make_unique<RawClient>(owner.socketPath());
    staying->send(subscribeLine(R"(["data"])", 0.1));
    QCOMPARE(json(staying->line())["seq"].toInt(), 0);
    {
        RawClient leaving(owner.socketPath());
        leaving.send(subscribeLine(R"(["data"])", 0.01, 10));
        QCOMPARE(json(leaving.line())["seq"].toInt(), 0);
        writer->write(port::Register::Data, 1);
        QCOMPARE(json(staying->line())["seq"].toInt(), 1);
        QTest::qWait(30); // its change and heartbeats wait unread as it goes
    }
    QTRY_COMPARE(owner.subscriberCount(), std::size_t(1));
    for (int n = 2; n <= 50; ++n) {
        writer->write(port::Register::Data, static_cast<std::uint8_t>(n));
        const QJsonObject change = json(staying->line());
        QCOMPARE(change["seq"].toInt(), n);
        QCOMPARE(change["value"].toInt(), n);
    }
    // The last one gone, the sampling stops; the owner serves on.
    staying.reset();
    QTRY_COMPARE(owner.subscriberCount(), std::size_t(0));
    writer->write(port::Register::Data, 0x42);
    QCOMPARE(int(writer->read(port::Register::Data)), 0x42);
}

// A hundred followers at once, each told of every change, once, in order: none is starved
// by the others' sends.
void Owner::hundredSubscribersGetEveryChange()
{
    port::Owner owner(simPort());
    auto writer = port::ServedPort::connect(owner.socketPath());
    writer->write(port::Register::Data, 0);
    std::vector<std::unique_ptr<RawClient>> subscribers;
    for (int i = 0; i < 100; ++i) {
        subscribers.push_back(std::make_unique<RawClient>(owner.socketPath()));
        QVERIFY(subscribers.back()->connected);
        subscribers.back()->send(subscribeLine(R"(["data"])", 0.1));
        QCOMPARE(json(subscribers.back()->line())["seq"].toInt(), 0);
    }
    QCOMPARE(owner.subscriberCount(), std::size_t(100));
    // Each change held until every subscriber has seen it: one sample sees each.
    for (int n = 1; n <= 20; ++n) {
        writer->write(port::Register::Data, static_cast<std::uint8_t>(n));
        for (auto& subscriber : subscribers) {
            const QJsonObject change = json(subscriber->line());
            QCOMPARE(change["seq"].toInt(), n);
            QCOMPARE(change["value"].toInt(), n);
        }
    }
    for (auto& subscriber : subscribers)
        QCOMPARE(QString::fromStdString(subscriber->line(50)), QString());
}

void Owner::halfRequestThenGoneDroppedAlone_data()
{
    QTest::addColumn<QString>("half");
    QTest::newRow("half a subscribe") << R"({"op":"subscribe","regist)";
    QTest::newRow("a whole subscribe, half a read after it")
        << QString::fromStdString(subscribeLine(R"(["data"])", 0.05) + R"({"op":"re)");
    QTest::newRow("half a write") << R"({"op":"write","register":"data","val)";
}

// A client that goes with half a line sent: dropped, and nothing of its half line done; the
// owner's subscriber and writer go on.
void Owner::halfRequestThenGoneDroppedAlone()
{
    QFETCH(QString, half);
    port::Owner owner(simPort());
    auto writer = port::ServedPort::connect(owner.socketPath());
    writer->write(port::Register::Data, 0);
    RawClient staying(owner.socketPath());
    staying.send(subscribeLine(R"(["data"])", 0.1));
    QCOMPARE(json(staying.line())["seq"].toInt(), 0);
    {
        RawClient leaving(owner.socketPath());
        QVERIFY(leaving.send(half.toStdString()));
        QTest::qWait(20);
    }
    QTRY_COMPARE(owner.subscriberCount(), std::size_t(1));
    for (int n = 1; n <= 10; ++n) {
        writer->write(port::Register::Data, static_cast<std::uint8_t>(n));
        QCOMPARE(json(staying.line())["value"].toInt(), n);
    }
    QCOMPARE(int(writer->read(port::Register::Data)), 10);
}

void Owner::subscriptionLinesRead_data()
{
    using K = port::SubscriptionLine::Kind;
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<qulonglong>("seq");
    QTest::addColumn<qint64>("timeNs");
    QTest::addColumn<QString>("values"); // register=value, in order
    QTest::addColumn<int>("changed");
    QTest::addColumn<qulonglong>("dropped");
    QTest::newRow("snapshot")
        << R"({"ok":true,"seq":0,"time_ns":81234000123,"values":{"status":120,"data":0}})" << int(K::Snapshot)
        << 0ull << 81234000123ll << "status=120 data=0" << 0 << 0ull;
    QTest::newRow("change")
        << R"({"seq":1,"time_ns":81250310455,"register":"status","value":56,"changed":64})" << int(K::Change)
        << 1ull << 81250310455ll << "status=56" << 64 << 0ull;
    QTest::newRow("heartbeat") << R"({"heartbeat":true,"seq":1,"time_ns":82250312017})" << int(K::Heartbeat)
                               << 1ull << 82250312017ll << "" << 0 << 0ull;
    QTest::newRow("dropped") << R"({"dropped":12,"seq":40})" << int(K::Dropped) << 40ull << 0ll << "" << 0
                             << 12ull;
    QTest::newRow("handover") << R"({"handover":true})" << int(K::Handover) << 0ull << 0ll << "" << 0 << 0ull;
}

// What the owner writes, as the subscriber reads it.
void Owner::subscriptionLinesRead()
{
    QFETCH(QString, line);
    QFETCH(int, kind);
    QFETCH(qulonglong, seq);
    QFETCH(qint64, timeNs);
    QFETCH(QString, values);
    QFETCH(int, changed);
    QFETCH(qulonglong, dropped);
    const port::SubscriptionLine read = port::parseSubscriptionLine(line.toStdString());
    QCOMPARE(int(read.kind), kind);
    QCOMPARE(qulonglong(read.seq), seq);
    QCOMPARE(qint64(read.timeNs), timeNs);
    QStringList pairs;
    for (const port::RegisterValue& each : read.values)
        pairs << QString::fromUtf8(port::registerName(each.reg).data()) + "=" + QString::number(each.value);
    QCOMPARE(pairs.join(' '), values);
    QCOMPARE(int(read.changed), changed);
    QCOMPARE(qulonglong(read.dropped), dropped);
    // As the owner writes them.
    const auto written = [](const std::string& text) { return text.substr(0, text.size() - 1); };
    if (read.kind == port::SubscriptionLine::Kind::Change)
        QCOMPARE(written(port::changeLine(read.seq, read.timeNs, read.values[0].reg, read.values[0].value,
                                          read.changed)),
                 line.toStdString());
    if (read.kind == port::SubscriptionLine::Kind::Snapshot)
        QCOMPARE(written(port::snapshotLine(read.timeNs, read.values)), line.toStdString());
    if (read.kind == port::SubscriptionLine::Kind::Handover)
        QCOMPARE(written(port::handoverLine()), line.toStdString());
}

void Owner::subscriptionLinesThatAreNoneRefused_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("said");
    const QString wrongKind = "subscription line of the wrong kind";
    QTest::newRow("not JSON") << "hello"
                              << "not a JSON object";
    QTest::newRow("change without a register")
        << R"({"seq":1,"time_ns":5,"value":3,"changed":1})" << wrongKind;
    QTest::newRow("value no byte") << R"({"seq":1,"time_ns":5,"register":"data","value":256,"changed":1})"
                                   << wrongKind;
    QTest::newRow("unknown register")
        << R"({"seq":1,"time_ns":5,"register":"ecr","value":1,"changed":1})" << wrongKind;
    QTest::newRow("negative time") << R"({"heartbeat":true,"seq":1,"time_ns":-5})" << wrongKind;
    QTest::newRow("snapshot without values") << R"({"ok":true,"seq":0,"time_ns":5})" << wrongKind;
    QTest::newRow("snapshot value a string")
        << R"({"ok":true,"seq":0,"time_ns":5,"values":{"data":"1"}})" << wrongKind;
    QTest::newRow("dropped a string") << R"({"dropped":"12","seq":40})" << wrongKind;
    QTest::newRow("a refusal: the owner's words")
        << R"({"ok":false,"code":2,"error":"bad request: no","fix":"ask well"})"
        << "bad request: no";
}

void Owner::subscriptionLinesThatAreNoneRefused()
{
    QFETCH(QString, line);
    QFETCH(QString, said);
    try {
        port::parseSubscriptionLine(line.toStdString());
        QFAIL("read as a subscription line");
    } catch (const port::Error& error) {
        QVERIFY2(QString(error.what()).contains(said), error.what());
        QVERIFY(!error.fix().empty());
    }
}

// The subscriber's side: the snapshot, then each change as a value, the lines of one sample
// together.
void Owner::subscriptionFollowsTheOwner()
{
    using R = port::Register;
    using namespace std::chrono_literals;
    port::Owner owner(simPort());
    auto writer = port::ServedPort::connect(owner.socketPath());
    writer->write(R::Data, 0x11);
    const auto subscription =
        port::Subscription::open(owner.socketPath(), subscribeRequest({R::Data}, 100us));
    QVERIFY(subscription);
    QCOMPARE(int(subscription->snapshot().kind), int(port::SubscriptionLine::Kind::Snapshot));
    QCOMPARE(int(subscription->snapshot().values.at(0).value), 0x11);
    QVERIFY(subscription->next(port::Subscription::Clock::now() + 20ms).empty());
    for (int n = 1; n <= 5; ++n) {
        writer->write(R::Data, static_cast<std::uint8_t>(0x11 + n));
        const auto lines = subscription->next(port::Subscription::Clock::now() + 2s);
        QCOMPARE(lines.size(), std::size_t(1));
        QCOMPARE(lines[0].seq, std::uint64_t(n));
        QCOMPARE(int(lines[0].values.at(0).value), 0x11 + n);
    }
}

void Owner::subscriptionRefusedWithTheOwnersWords()
{
    port::Owner owner(simPort());
    try {
        port::Subscription::open(owner.socketPath(), subscribeRequest({}, std::chrono::milliseconds(1)));
        QFAIL("an empty subscription was taken");
    } catch (const port::Error& error) {
        QVERIFY2(QString(error.what()).contains("\"registers\""), error.what());
        QCOMPARE(error.code(), port::ExitCode::Usage);
    }
    // Nobody there: nothing, no error.
    QVERIFY(
        !port::Subscription::open(runtimeDir->path().toStdString() + "/nobody",
                                  subscribeRequest({port::Register::Data}, std::chrono::milliseconds(1))));
}

void Owner::subscriptionEndsWhenTheOwnerGoes()
{
    using namespace std::chrono_literals;
    auto owner = std::make_unique<port::Owner>(simPort());
    const auto subscription =
        port::Subscription::open(owner->socketPath(), subscribeRequest({port::Register::Status}, 1ms));
    QVERIFY(subscription);
    owner.reset();
    QVERIFY_THROWS_EXCEPTION(port::OwnerGone, subscription->next(port::Subscription::Clock::now() + 5s));
}

void Owner::endingOwnerHandsItsLockToASuccessor_data()
{
    QTest::addColumn<bool>("successor");
    QTest::addColumn<bool>("handed");
    QTest::newRow("a successor: handed the lock") << true << true;
    QTest::newRow("a plain subscriber: the lock let go") << false << false;
}

// Between an ending owner and the watch that owns the port next, no command may take the port
// (its change would go unseen): the lock passes from one to the other and is never free.
void Owner::endingOwnerHandsItsLockToASuccessor()
{
    using namespace std::chrono_literals;
    QFETCH(bool, successor);
    QFETCH(bool, handed);
    const std::string lockPath = port::privateRuntimeFolder() + "/sim.lock";
    auto owner = std::make_unique<port::Owner>(simPort());
    port::Request request = subscribeRequest({port::Register::Data}, 1ms);
    request.successor = successor;
    const auto subscription = port::Subscription::open(owner->socketPath(), request);
    QVERIFY(subscription);
    owner.reset();
    const auto other = port::PortLock::open(lockPath, true);
    QVERIFY(other);
    QCOMPARE(other->tryTake(), !handed);
    std::vector<port::SubscriptionLine> lines;
    try {
        for (;;)
            for (const port::SubscriptionLine& line :
                 subscription->next(port::Subscription::Clock::now() + 5s))
                lines.push_back(line);
    } catch (const port::OwnerGone&) {
    }
    QCOMPARE(!lines.empty() && lines.back().kind == port::SubscriptionLine::Kind::Handover, handed);
    std::unique_ptr<port::PortLock> lock = subscription->takeHandedLock();
    QCOMPARE(bool(lock), handed);
    if (!handed)
        return;
    // Arriving with it, the successor owns the port at once; the lock is free once it goes.
    port::OpenedPort next = port::openPort("sim", "", {}, std::move(lock));
    QVERIFY(!next.served());
    QVERIFY(next.lock && next.lock->isOn(lockPath));
    QVERIFY(!other->tryTake());
    next = {};
    QVERIFY(other->tryTake());
}

// A lock that is not this port's (another user's folder, a stray descriptor) is let go, and the
// port arrived at as always.
void Owner::lockHandedForAnotherPortLetGo()
{
    const std::string strayPath = runtimeDir->path().toStdString() + "/stray.lock";
    auto stray = port::PortLock::open(strayPath, true);
    QVERIFY(stray && stray->tryTake());
    port::OpenedPort opened = port::openPort("sim", "", {}, std::move(stray));
    QVERIFY(opened.lock && opened.lock->isOn(port::privateRuntimeFolder() + "/sim.lock"));
    QVERIFY(port::PortLock::open(strayPath, true)->tryTake());
}

// The port's sequence is one process's at a time: another is refused, naming it, until it
// ends its own or is gone.
void Owner::oneSequenceAtATime()
{
    port::Owner owner(simPort());
    RawClient client(owner.socketPath());
    const auto ask = [&](const char* op, long pid) {
        client.send(std::string(R"({"op":")") + op + R"(","pid":)" + std::to_string(pid) + "}\n");
        return json(client.line());
    };
    const pid_t self = getpid();
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    QVERIFY(gone > 0 && waitpid(gone, nullptr, 0) == gone);
    QCOMPARE(ask("play", self)["ok"].toBool(), true);
    QCOMPARE(ask("play", self)["ok"].toBool(), true); // its own again
    const QJsonObject refused = ask("play", 1);
    QCOMPARE(refused["ok"].toBool(), false);
    QCOMPARE(refused["code"].toInt(), 3);
    QVERIFY2(
        refused["error"].toString().startsWith(QString("sim plays another sequence: PID %1 (").arg(self)),
        qPrintable(refused["error"].toString()));
    QCOMPARE(ask("played", 1)["ok"].toBool(), true); // not its to end
    QCOMPARE(ask("play", 1)["ok"].toBool(), false);
    QCOMPARE(ask("played", self)["ok"].toBool(), true);
    QCOMPARE(ask("play", gone)["ok"].toBool(), true);
    QCOMPARE(ask("play", self)["ok"].toBool(), true); // the gone process plays no longer
}

QTEST_GUILESS_MAIN(Owner)
#include "tst_owner.moc"
