// The owner's log under a flood: a few lines and the first of each kind pass in each interval,
// then one line per kind says how many like it were left out, on a clock the test moves.
#include "port/owning/LimitedLog.h"

#include <QTest>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Written
{
    std::vector<std::string> lines;
};

// A log on a clock that moves only when the test says, writing into `written`.
struct FakeClockLog
{
    explicit FakeClockLog(port::LogLimits limits = {})
        : written(std::make_shared<Written>()),
          log(std::make_unique<port::LimitedLog>(
              [w = written](const std::string& line) { w->lines.push_back(line); }, limits,
              [t = time] { return *t; }))
    {
    }
    std::shared_ptr<port::Clock::time_point> time = std::make_shared<port::Clock::time_point>();
    std::shared_ptr<Written> written;
    std::unique_ptr<port::LimitedLog> log;
};

using Lines = std::vector<std::string>;

} // namespace

Q_DECLARE_METATYPE(Lines)

class TestLimitedLog : public QObject
{
    Q_OBJECT
private slots:
    void floodsAreCutAndCounted_data();
    void floodsAreCutAndCounted();
    void countsOfTheLastIntervalComeWithItsFirstLaterLine();
    void kindsPastTheLimitAreCountedTogether();
    void anEmptyLogStaysEmpty();
};

// Lines "at" a second, the clock moved to it first; "end" destroys the log. Limits: 10 s, 3 lines.
void TestLimitedLog::floodsAreCutAndCounted_data()
{
    QTest::addColumn<Lines>("sent");
    QTest::addColumn<Lines>("written");
    const std::string bad = "client request refused: bad request: not a JSON object";
    const std::string op = "client request refused: bad request: \"op\" must be one of ...";
    QTest::newRow("a few lines pass whole") << Lines{bad, op, bad} << Lines{bad, op, bad};
    QTest::newRow("past the burst: counted, said at the end")
        << Lines{bad, bad, bad, bad, bad, bad}
        << Lines{bad, bad, bad, "3 more lines like this one left out in the last 1 s: " + bad};
    QTest::newRow("the first of a kind passes past the burst")
        << Lines{bad, bad, bad, bad, op, op}
        << Lines{bad,
                 bad,
                 bad,
                 op,
                 "1 more line like this one left out in the last 1 s: " + bad,
                 "1 more line like this one left out in the last 1 s: " + op};
    QTest::newRow("numbers do not make a kind")
        << Lines{"busy: PID 12, waited 2 s", "busy: PID 345, waited 2 s", "x", "busy: PID 6, waited 3 s"}
        << Lines{"busy: PID 12, waited 2 s", "busy: PID 345, waited 2 s", "x",
                 "1 more line like this one left out in the last 1 s: busy: PID 12, waited 2 s"};
}

void TestLimitedLog::floodsAreCutAndCounted()
{
    QFETCH(Lines, sent);
    QFETCH(Lines, written);
    FakeClockLog log({10s, 3, 32});
    *log.time += 200ms;
    for (const std::string& line : sent)
        (*log.log)(line);
    log.log.reset();
    QCOMPARE(log.written->lines, written);
}

void TestLimitedLog::countsOfTheLastIntervalComeWithItsFirstLaterLine()
{
    FakeClockLog log({10s, 2, 32});
    port::LimitedLog& write = *log.log;
    for (int i = 0; i < 1000; ++i) {
        *log.time += 5ms; // 1000 lines in 5 s
        write("flood");
    }
    QCOMPARE(log.written->lines, (Lines{"flood", "flood"}));
    *log.time += 5s; // the interval is over: the next line says what it left out, then passes
    write("flood");
    *log.time += 9s;
    write("flood");
    write("other");
    write("other");
    *log.time += 1s; // and the interval that began at 10 s
    write("flood");
    QCOMPARE(
        log.written->lines,
        (Lines{"flood", "flood", "998 more lines like this one left out in the last 10 s: flood", "flood",
               "flood", "other", "1 more line like this one left out in the last 10 s: other", "flood"}));
}

void TestLimitedLog::kindsPastTheLimitAreCountedTogether()
{
    FakeClockLog log({10s, 1, 2});
    for (const char* line : {"a", "b", "c", "d", "a", "c"})
        (*log.log)(line);
    log.log.reset();
    QCOMPARE(log.written->lines, (Lines{"a", "b", "1 more line like this one left out in the last 1 s: a",
                                        "3 more lines of other kinds left out in the last 1 s"}));
}

void TestLimitedLog::anEmptyLogStaysEmpty()
{
    QVERIFY(!port::limitedLog({}));
    std::vector<std::string> lines;
    {
        const auto log = port::limitedLog([&lines](const std::string& line) { lines.push_back(line); });
        const auto copy = log; // the copies share one limit, and say what it left out when the last goes
        for (int i = 0; i < 10; ++i)
            (i % 2 ? log : copy)("same");
        QCOMPARE(int(lines.size()), 5);
    }
    QCOMPARE(int(lines.size()), 6);
    QVERIFY(lines.back().find("5 more lines like this one left out") == 0);
}

QTEST_GUILESS_MAIN(TestLimitedLog)
#include "tst_limitedlog.moc"
