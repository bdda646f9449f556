// What users type for values, addresses, durations and counts: every form that must be
// taken, and every text that must be refused with a message naming it, nothing touched.

#include "port/basics/Error.h"
#include "port/basics/Values.h"

#include <QTest>

using namespace std::chrono_literals;

// QTest::addColumn and QFETCH carry the durations through Qt's meta-type system, which must know
// the type. The macro has to stand outside any namespace and before durationTaken_data uses the
// type.
Q_DECLARE_METATYPE(std::chrono::nanoseconds)

class Values : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test finds the data slot by its name, the test's own plus _data, and runs the test once
    // for each row it adds, so both must be renamed together.
    void byteTaken_data();
    void byteTaken();
    void byteRefused_data();
    void byteRefused();
    void addressTaken_data();
    void addressTaken();
    void addressRefused_data();
    void addressRefused();
    void durationTaken_data();
    void durationTaken();
    void durationRefused_data();
    void durationRefused();
    void countTaken_data();
    void countTaken();
    void countRefused_data();
    void countRefused();
    void messagesShowTextSafely_data();
    void messagesShowTextSafely();
};

namespace {

// The usage error a parser throws; fails the test when it throws nothing.
template <typename Parse> port::Error refusal(Parse parse)
{
    try {
        parse();
    } catch (const port::Error& e) {
        return e;
    }
    // Reached when the parser took the text. Done is not Usage, so checkRefusal fails at its first
    // comparison.
    return port::Error(port::ExitCode::Done, "accepted");
}

void addRefusedColumns()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected"); // what the message says after the quoted text
}

// The message is compared whole, so 256 must give "'256' is not a value from 0 to 255" and the
// rest of byteForms. The text is put in raw: rows here need short, printable text, and what is
// escaped or cut belongs in messagesShowTextSafely.
void checkRefusal(const port::Error& e, const QByteArray& text, const QString& expected)
{
    QCOMPARE(e.code(), port::ExitCode::Usage);
    QCOMPARE(QString::fromStdString(e.what()), QStringLiteral("'%1' is not %2").arg(QString(text), expected));
}

const QString byteForms = QStringLiteral("a value from 0 to 255 (decimal, 0x or $ hexadecimal, 0b binary)");
const QString addressForms =
    QStringLiteral("a port address from 0x1 to 0xFFFD (decimal, 0x or $ hexadecimal, 0b binary)");
const QString durationForms = QStringLiteral(
    "a duration: a whole number and its unit, ns, us, ms, s or min (such as 10us, 1ms, 2s, 10min)");
const QString countForms = QStringLiteral("a count: a whole decimal number from 1");

} // namespace

void Values::byteTaken_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("decimal") << QByteArray("129") << 129;
    QTest::newRow("highest") << QByteArray("255") << 255;
    // Read as C octal this would be 8.
    QTest::newRow("leading zeros stay decimal") << QByteArray("010") << 10;
    QTest::newRow("0x") << QByteArray("0xff") << 255;
    QTest::newRow("0X upper") << QByteArray("0XFF") << 255;
    // Four digits, yet taken: the limit is on the value, not the length.
    QTest::newRow("0x with zeros") << QByteArray("0x00ff") << 255;
    QTest::newRow("dollar") << QByteArray("$FF") << 255;
    QTest::newRow("dollar lower") << QByteArray("$0c") << 12;
    QTest::newRow("binary") << QByteArray("0b1010") << 10;
    QTest::newRow("binary upper") << QByteArray("0B11111111") << 255;
}

void Values::byteTaken()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(int(port::parseByte(text.toStdString())), value);
}

void Values::byteRefused_data()
{
    addRefusedColumns();
    // 0x100, $100 and 0b100000000 are all 256, one too many. 1e2 would be 100 as a floating-point
    // number and ff would be 255 with a prefix, but neither is a form taken. The long run of nines
    // overflows 64 bits, so a parser that wrapped around could land in range.
    for (const char* text :
         {"256", "-1", "0x", "$", "0b102", "", "  5", "5 ", "+5", "0x100", "$100", "0b100000000", "ff", "0b",
          "0x-1", "1.5", "1e2", "99999999999999999999999999999999", "0xg"})
        QTest::newRow(text) << QByteArray(text) << byteForms;
}

void Values::byteRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    checkRefusal(refusal([&] { port::parseByte(text.toStdString()); }), text, expected);
}

void Values::addressTaken_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("address");
    QTest::newRow("LPT1") << QByteArray("0x378") << 0x378;
    QTest::newRow("with a zero") << QByteArray("0x0378") << 0x378;
    QTest::newRow("dollar") << QByteArray("$278") << 0x278;
    QTest::newRow("decimal") << QByteArray("632") << 0x278;
    QTest::newRow("PCIe card") << QByteArray("0xd010") << 0xD010;
    QTest::newRow("highest") << QByteArray("0xFFFD") << 0xFFFD;
    QTest::newRow("lowest") << QByteArray("1") << 1;
}

void Values::addressTaken()
{
    QFETCH(QByteArray, text);
    QFETCH(int, address);
    QCOMPARE(int(port::parseAddress(text.toStdString())), address);
}

void Values::addressRefused_data()
{
    addRefusedColumns();
    // 0xFFFE is the first address past the top, and 65536 is 0x10000 in decimal. 0 is refused here
    // though parseByte takes it.
    for (const char* text : {"0", "0x0", "0xFFFE", "0x10000", "65536", "", "0x", "-888", "0x378 ", "lpt1",
                             "0x1000000000000000000"})
        QTest::newRow(text) << QByteArray(text) << addressForms;
}

void Values::addressRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    checkRefusal(refusal([&] { port::parseAddress(text.toStdString()); }), text, expected);
}

void Values::durationTaken_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::chrono::nanoseconds>("duration");
    // Zero is the one number taken without a unit; durationRefused has 10 alone.
    QTest::newRow("zero alone") << QByteArray("0") << std::chrono::nanoseconds(0ns);
    QTest::newRow("zero with a unit") << QByteArray("0ms") << std::chrono::nanoseconds(0ns);
    QTest::newRow("ns") << QByteArray("5ns") << std::chrono::nanoseconds(5ns);
    QTest::newRow("us") << QByteArray("10us") << std::chrono::nanoseconds(10us);
    QTest::newRow("ms") << QByteArray("1ms") << std::chrono::nanoseconds(1ms);
    QTest::newRow("s") << QByteArray("2s") << std::chrono::nanoseconds(2s);
    QTest::newRow("min") << QByteArray("10min") << std::chrono::nanoseconds(600s);
    // Nanoseconds in signed 64 bits reach about 9223372036.85 s. These minutes are 9223372020 s
    // and fit; one more makes 9223372080 s, which durationRefused expects to be refused.
    QTest::newRow("longest in minutes")
        << QByteArray("153722867min") << std::chrono::nanoseconds(153722867min);
    QTest::newRow("longest in seconds") << QByteArray("9223372036s") << std::chrono::nanoseconds(9223372036s);
}

void Values::durationTaken()
{
    QFETCH(QByteArray, text);
    QFETCH(std::chrono::nanoseconds, duration);
    QCOMPARE(port::parseDuration(text.toStdString()).count(), duration.count());
}

void Values::durationRefused_data()
{
    addRefusedColumns();
    // Units are matched in lower case only, unlike the 0X and 0B prefixes of bytes, and 1m is
    // refused, being neither ms nor min. A fraction is refused even where it would come out whole,
    // as 1.5ms is 1500us.
    for (const char* text : {"10",          "-1ms",        "1.5ms",
                             "ms",          "s",           "10 ms",
                             " 10ms",       "10ms ",       "1m",
                             "10MS",        "10xs",        "",
                             "0x10ms",      "9223372037s", "99999999999999999999999ns",
                             "+1s",         "1h",          "min",
                             "1.5min",      "10mins",      "10 min",
                             "153722868min"})
        QTest::newRow(text) << QByteArray(text) << durationForms;
}

void Values::durationRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    checkRefusal(refusal([&] { port::parseDuration(text.toStdString()); }), text, expected);
}

void Values::countTaken_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<quint64>("count");
    QTest::newRow("one") << QByteArray("1") << quint64(1);
    QTest::newRow("many") << QByteArray("1000") << quint64(1000);
    // This is 2^64 - 1, the largest quint64. The u suffix is needed because the number does not
    // fit a signed 64-bit literal.
    QTest::newRow("highest") << QByteArray("18446744073709551615") << quint64(18446744073709551615u);
}

void Values::countTaken()
{
    QFETCH(QByteArray, text);
    QFETCH(quint64, count);
    QCOMPARE(quint64(port::parseCount(text.toStdString())), count);
}

void Values::countRefused_data()
{
    addRefusedColumns();
    // 18446744073709551616 is 2^64, which would wrap round to 0 if the overflow went unseen. 0x10
    // is refused because counts are decimal only.
    for (const char* text : {"0", "-1", "", "0x10", "18446744073709551616", " 1", "1k", "1.0"})
        QTest::newRow(text) << QByteArray(text) << countForms;
}

void Values::countRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    checkRefusal(refusal([&] { port::parseCount(text.toStdString()); }), text, expected);
}

void Values::messagesShowTextSafely_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("plain") << QByteArray("D8") << QByteArray("'D8'");
    QTest::newRow("terminal escape") << QByteArray("\x1b[2J") << QByteArray("'\\x1b[2J'");
    QTest::newRow("line break") << QByteArray("5\n") << QByteArray("'5\\x0a'");
    // An octal escape takes at most three digits, so this is 1, NUL, 2. The length 3 is given
    // because the constructor would otherwise stop at the NUL.
    QTest::newRow("NUL inside") << QByteArray("1\0002", 3) << QByteArray("'1\\x002'");
    QTest::newRow("UTF-8 kept") << QByteArray("Ü") << QByteArray("'Ü'");
    // Of 100 letters 64 are kept, and the dots stand inside the closing quote.
    QTest::newRow("cut when long") << QByteArray(100, 'a') << QByteArray("'" + QByteArray(64, 'a') + "...'");
}

void Values::messagesShowTextSafely()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    // Built from pointer and length to keep a NUL inside the text; from the pointer alone the
    // string would end there.
    const std::string view(text.constData(), static_cast<std::size_t>(text.size()));
    QCOMPARE(QByteArray::fromStdString(port::quoted(view)), shown);
    // And the parsers use it: what reaches the terminal is never the raw text.
    const std::string message = refusal([&] { port::parseByte(view); }).what();
    // No row here is a valid byte, so parseByte refuses each. Only the start is checked, since
    // byteRefused compares the whole message.
    QVERIFY2(message.starts_with(shown.toStdString() + " is not"), message.c_str());
}

QTEST_GUILESS_MAIN(Values)
#include "tst_values.moc"
