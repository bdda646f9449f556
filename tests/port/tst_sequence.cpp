// Files to play: the format people write by hand (times, settings, comments, repeats) and the
// logs watch writes, read into the steps that will be played; every bad line refused with its
// number and what is wrong, and a file too large once laid out refused before it is laid out.

#include "port/basics/Error.h"
#include "port/sequence/Sequence.h"
#include "port/sequence/StepFile.h"
#include "port/sequence/WatchLogs.h"

#include <QElapsedTimer>
#include <QTest>

// Turns text into a port::Sequence and compares the outcome as one string. Rows from each _data
// slot feed the slot of the same name: accepted text is parsed and flattened by described(), while
// refused text runs through refusalOf(), which catches the port::Error and hands back its message.
// Logs go through readSequence, which is given only the text and so has to tell the formats apart
// itself; hand-written files must give the same result there as in parseStepFile. The last slot
// works on a sequence already parsed: repeating it, changing its speed and dropping registers. The
// slots share no state, so they can run in any order.
class SequenceFiles : public QObject
{
    Q_OBJECT
private slots:
    void stepFileTaken_data();
    void stepFileTaken();
    void stepFileRefused_data();
    void stepFileRefused();
    void stepLines_data();
    void stepLines();
    void hugeRepeatsRefusedAtOnce_data();
    void hugeRepeatsRefusedAtOnce();
    void watchLogsTaken_data();
    void watchLogsTaken();
    void watchLogsRefused_data();
    void watchLogsRefused();
    void repeatSpeedAndRegisters();
};

namespace {

// "T REG MASK BITS" per step, times in microseconds, then "end T": what a row expects.
QString described(const port::Sequence& sequence)
{
    QStringList parts;
    // Fifteen significant digits are enough for nanoseconds across 7 days: 604800000000 us takes
    // 12 digits and leaves 3 for the fraction. Format 'g' drops trailing zeros, so 1500000 ns
    // prints as 1500 and 2250250540 ns as 2250250.54.
    const auto us = [](std::chrono::nanoseconds t) {
        return QString::number(double(t.count()) / 1e3, 'g', 15);
    };
    // Steps are printed in stored order, also when they share a time, so a row fixes the order of
    // registers written at the same moment.
    for (const port::Step& step : sequence.steps)
        parts << QStringLiteral("%1 %2 %3 %4")
                     .arg(us(step.at), QString::fromUtf8(port::registerName(step.reg).data()))
                     .arg(step.mask, 2, 16, QChar('0'))
                     .arg(step.bits, 2, 16, QChar('0'));
    // The end is printed apart from the steps because a wait can outlast the last of them: "0
    // D0=1" followed by "+1s" has its only step at 0 and its end at 1000000.
    parts << "end " + us(sequence.end);
    return parts.join(", ");
}

// Runs the parse, drops its result and tells what happened in one string: the error's message, or
// "accepted" when nothing was thrown. An exception of another type is not caught here and fails
// the test.
template <typename Parse> QString refusalOf(Parse parse)
{
    try {
        parse();
    } catch (const port::Error& e) {
        // A port::Error with another exit code yields fixed text instead of its message, so a
        // refusal with the right words but the wrong code still fails its row.
        return e.code() == port::ExitCode::Usage ? QString::fromStdString(e.what()) : "not a usage error";
    }
    return "accepted";
}

} // namespace

// Each row pairs a file's text with the string described() must give. MASK shows which bits a step
// touches: ff for a whole register, only the named pins' bits otherwise. A zero in BITS under a
// set mask bit is a bit driven to 0, not one left alone.
void SequenceFiles::stepFileTaken_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("steps");
    QTest::newRow("empty") << QByteArray("") << "end 0";
    QTest::newRow("comments and blank lines") << QByteArray("# only a note\n\n   \t\n# another\n") << "end 0";
    QTest::newRow("whole registers") << QByteArray("0 data 0x0f\n1ms control 0b0100\n")
                                     << "0 data ff 0f, 1000 control ff 04, end 1000";
    QTest::newRow("decimal, hex and binary values") << QByteArray("0 data 255\n0 data $10\n0 data 0b1\n")
                                                    << "0 data ff ff, 0 data ff 10, 0 data ff 01, end 0";
    // Pins of one register on one line merge into a single step: D0 to D3 are bits 0 to 3, so the
    // mask is 0f, with bits 0f when all are high and 00 when all are low.
    QTest::newRow("pins: levels in every spelling")
        << QByteArray("0 D0=1 D1=high D2=H d3=h\n0 D0=0 D1=low D2=L D3=l\n")
        << "0 data 0f 0f, 0 data 0f 00, end 0";
    // nStrobe, nAutoFd and nSelectIn are inverted by the port: high is a clear bit.
    QTest::newRow("inverted control pins")
        << QByteArray("0 nStrobe=high nInit=high nSelectIn=low\n") << "0 control 0d 0c, end 0";
    // Pin 2 is D0 (01) and pin 9 is D7 (80), which together make 81. The "pin" prefix may be left
    // out.
    QTest::newRow("pins by number") << QByteArray("0 pin2=1 9=1\n") << "0 data 81 81, end 0";
    // One step holds one register, so this line becomes two steps at the same time, kept in the
    // order they were written.
    QTest::newRow("two registers on one line, in order")
        << QByteArray("0 control 4 D7=1\n") << "0 control ff 04, 0 data 80 80, end 0";
    // The running time is 1500 us, then 2250000 us; adding 250.5 us gives 2250250.5, and 40 ns
    // more gives 2250250.54.
    QTest::newRow("fractions of every unit")
        << QByteArray("1.5ms D0=1\n2.25s D0=0\n+250.5us D0=1\n+40ns D0=0\n")
        << "1500 data 01 01, 2250000 data 01 00, 2250250.5 data 01 01, "
           "2250250.54 data 01 00, end 2250250.54";
    // A relative time counts from the line before, whether or not that one was absolute. The
    // absolute 10ms equals the time already reached and is accepted: only an earlier time goes
    // back. A plain 0 needs no unit, also after a plus sign.
    QTest::newRow("relative times add up") << QByteArray("+5ms D0=1\n+5ms D0=0\n10ms D1=1\n+0 D1=0\n")
                                           << "5000 data 01 01, 10000 data 01 00, 10000 data 02 02, "
                                              "10000 data 02 00, end 10000";
    QTest::newRow("a time alone waits") << QByteArray("0 D0=1\n+1s\n") << "0 data 01 01, end 1000000";
    QTest::newRow("comment after a step") << QByteArray("0 D0=1 # coil A\n") << "0 data 01 01, end 0";
    QTest::newRow("Windows line ends and tabs")
        << QByteArray("0\tD0=1\r\n+1ms\tD0=0\r\n") << "0 data 01 01, 1000 data 01 00, end 1000";
    QTest::newRow("repeat") << QByteArray("repeat 3\n+1ms D0=1\n+1ms D0=0\nend\n")
                            << "1000 data 01 01, 2000 data 01 00, 3000 data 01 01, 4000 data 01 00, "
                               "5000 data 01 01, 6000 data 01 00, end 6000";
    // One outer pass lasts 3 ms: D0 at 1, then the inner repeat sets D1 at 2 and 3. The second
    // pass starts from 3 ms and gives 4, 5 and 6. The keywords are taken in any case.
    QTest::newRow("nested repeats")
        << QByteArray("REPEAT 2\n  +1ms D0=1\n  repeat 2\n    +1ms D1=1\n  End\nend\n")
        << "1000 data 01 01, 2000 data 02 02, 3000 data 02 02, 4000 data 01 01, 5000 data 02 02, "
           "6000 data 02 02, end 6000";
    // An absolute time is held against where the repeat ends once played in full: two passes of 1
    // ms reach 2 ms, so 5 ms still lies ahead.
    QTest::newRow("absolute time after a repeat")
        << QByteArray("repeat 2\n+1ms D0=1\nend\n5ms D0=0\n")
        << "1000 data 01 01, 2000 data 01 01, 5000 data 01 00, end 5000";
    // The line after "end" counts from the end of the last pass, here 2 ms, and not from the end
    // of the first.
    QTest::newRow("relative after a repeat") << QByteArray("0 D0=1\nrepeat 2\n+1ms D0=0\nend\n+1ms D0=1\n")
                                             << "0 data 01 01, 1000 data 01 00, 2000 data 01 00, "
                                                "3000 data 01 01, end 3000";
    // A million passes are fine here because the limit is on steps, and waits make none. The
    // length is 1000 s, well under 7 days.
    QTest::newRow("a repeat of waits only") << QByteArray("repeat 1000000\n+1ms\nend\n") << "end 1000000000";
}

void SequenceFiles::stepFileTaken()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, steps);
    QCOMPARE(described(port::parseStepFile(text.toStdString())), steps);
    // readSequence must fall back to the step format for text that is neither kind of log, empty
    // text included.
    QCOMPARE(described(port::readSequence(text.toStdString())), steps);
}

// The error column holds only the beginning of the expected message, so a row can stop once it has
// named the line and the cause.
void SequenceFiles::stepFileRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("no time")
        << QByteArray("0 D0=1\ndata 0x0f\n")
        << "line 2: 'data' is not a time: a line begins with its time: 0, 250us, 1.5ms, 2s "
           "from the start, or +5ms after the line before";
    QTest::newRow("time without unit") << QByteArray("5 D0=1\n") << "line 1: '5' is not a time";
    QTest::newRow("negative time") << QByteArray("-5ms D0=1\n") << "line 1: '-5ms' is not a time";
    // Times are whole nanoseconds. 40ns is accepted elsewhere, but 1.5ns would have to be rounded,
    // so it is refused.
    QTest::newRow("finer than a nanosecond") << QByteArray("1.5ns D0=1\n") << "line 1: '1.5ns' is not a time";
    QTest::newRow("a point without a fraction")
        << QByteArray("1.ms D0=1\n") << "line 1: '1.ms' is not a time";
    // Seven days are 604800 s, so 605000s is just past them. A time too long in itself gets the
    // same refusal as a malformed one.
    QTest::newRow("past 7 days") << QByteArray("605000s D0=1\n") << "line 1: '605000s' is not a time";
    QTest::newRow("back in time")
        << QByteArray("2.5ms D0=1\n1ms D0=0\n")
        << "line 2: goes back in time: 1 ms is before 2.5 ms, where the lines before end";
    QTest::newRow("no such pin") << QByteArray("0 D8=1\n") << "line 1: 'D8' is not a pin";
    QTest::newRow("input pin") << QByteArray("\n0 Busy=1\n") << "line 2: pin 11 (Busy) is not an output";
    QTest::newRow("ground pin") << QByteArray("0 18=1\n") << "line 1: pin 18 (GND) is not an output";
    QTest::newRow("bad level") << QByteArray("0 D0=2\n")
                               << "line 1: '2' is not a level: 1, 0, high, low, H or L";
    QTest::newRow("empty level") << QByteArray("0 D0=\n") << "line 1: '' is not a level";
    // D0 and pin2 are the same line of the port, so a duplicate is found by pin and not by
    // spelling.
    QTest::newRow("pin set twice") << QByteArray("0 D0=1 pin2=0\n") << "line 1: D0 is set twice";
    // The whole register already includes D0, so naming both on one line would set that bit twice.
    QTest::newRow("register set twice") << QByteArray("0 D0=1 data 1\n") << "line 1: data is set twice";
    QTest::newRow("status is input") << QByteArray("0 status 0x80\n") << "line 1: status is input only";
    QTest::newRow("value out of range")
        << QByteArray("0 data 256\n") << "line 1: '256' is not a value from 0 to 255";
    QTest::newRow("value missing") << QByteArray("0 control\n") << "line 1: control needs a value";
    QTest::newRow("unknown word") << QByteArray("0 D0=1 soon\n")
                                  << "line 1: 'soon' is neither a register nor a pin's level";
    // The body plays again at a later time on each pass, so a fixed time in it would lie in the
    // past from the second pass on.
    QTest::newRow("absolute time in a repeat")
        << QByteArray("repeat 2\n5ms D0=1\nend\n") << "line 2: inside a repeat every time is relative: +5ms";
    QTest::newRow("repeat without count")
        << QByteArray("repeat\n+1ms D0=1\nend\n") << "line 1: a repeat is 'repeat N' alone on its line";
    QTest::newRow("repeat zero") << QByteArray("repeat 0\nend\n") << "line 1: repeat: '0' is not a count";
    // The error names the line that opened the repeat, not the last line of the file, where the
    // missing end is noticed.
    QTest::newRow("repeat without end")
        << QByteArray("0 D0=1\nrepeat 2\n+1ms D0=0\n") << "line 2: this repeat has no end";
    QTest::newRow("end without repeat") << QByteArray("0 D0=1\nend\n") << "line 2: 'end' without a repeat";
    QTest::newRow("end with words") << QByteArray("repeat 2\nend now\n") << "line 2: 'end' stands alone";
    // Thirty-two levels may be open at once, so the 33rd "repeat" is refused on its own line,
    // before the missing ends come into play.
    QTest::newRow("nested too deep") << QByteArray(QByteArray("repeat 2\n").repeated(40) + "end\n")
                                     << "line 33: repeats nested more than 32 deep";
    QTest::newRow("many lines at the top")
        << QByteArray("0 D0=1\n").repeated(1'000'001) << "line 1000001: this makes more than 1000000 steps";
    QTest::newRow("a later line, nothing laid out")
        << QByteArray("0 D0=1\n+1ms D0=0\n+1ms D0=1\n+1ms D9=0\n") << "line 4: 'D9' is not a pin";
}

void SequenceFiles::stepFileRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const QString got = refusalOf([&] { port::readSequence(text.toStdString()); });
    // Compared by prefix, as the rows hold only the start of a message; on failure the whole
    // message is printed.
    QVERIFY2(got.startsWith(error), qPrintable(got));
}

// A program's steps, one a line: the file's own steps, with each refusal naming its step, and
// nothing that would read as more than one step taken.
void SequenceFiles::stepLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("result");
    QTest::newRow("none") << QStringList{} << "end 0";
    // 30000000ns is 30 ms, printed as 30000 us, and the +10ms before it counts from 0. D2 and D3
    // are bits 2 and 3, hence 0c.
    QTest::newRow("registers, pins, absolute and relative times")
        << QStringList{"0 data 1", "+10ms D1=H", "30000000ns D2=H D3=H"}
        << "0 data ff 01, 10000 data 02 02, 30000 data 0c 0c, end 30000";
    QTest::newRow("a refusal names its step")
        << QStringList{"0 data 1", "0 D9=1"} << "step 2: 'D9' is not a pin";
    // The expected text stops before the line break inside the step, so the row does not fix how
    // the message shows it.
    QTest::newRow("a line end inside a step") << QStringList{"0 data 1\n5ms data 2"} << "step 1: '0 data 1";
    QTest::newRow("a comment") << QStringList{"0 data 1 # no"} << "step 1: '0 data 1 # no' is not one step";
    QTest::newRow("a loop") << QStringList{"0 data 1", "repeat 5"} << "step 2: 'repeat 5' is not one step";
    // A blank line is skipped in a file, but in a list of steps each entry must be exactly one
    // step. The refusal quotes the entry untrimmed.
    QTest::newRow("an empty step") << QStringList{"0 data 1", " "} << "step 2: ' ' is not one step";
}

void SequenceFiles::stepLines()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, result);
    std::vector<std::string> given;
    for (const QString& line : lines)
        given.push_back(line.toStdString());
    // The result column holds either a refusal or a described sequence. The lines are parsed once
    // to see whether they are refused, and a second time to print the steps if they are not.
    QString got = refusalOf([&] { port::parseStepLines(given); });
    if (got == "accepted")
        got = described(port::parseStepLines(given));
    QVERIFY2(got.startsWith(result), qPrintable(got));
}

void SequenceFiles::hugeRepeatsRefusedAtOnce_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("one repeat") << QByteArray("repeat 1000000000\n+1ms D0=1\nend\n")
                                << "line 1: this makes more than 1000000 steps, the most a sequence may have";
    QTest::newRow("nested, each small enough")
        << QByteArray("repeat 1000000000\nrepeat 1000000000\nrepeat 1000000000\n+1ns D0=1\nend\nend\nend\n")
        << "line 3: this makes more than 1000000 steps";
    // The count is 2^64 - 1. Its product with itself wraps round to 1 in 64 bits, which would look
    // like a single step, so the limit must be checked without letting the product overflow.
    QTest::newRow("counts that overflow 64 bits")
        << QByteArray("repeat 18446744073709551615\nrepeat 18446744073709551615\n+1ns D0=1\nend\nend\n")
        << "line 2: this makes more than 1000000 steps";
    // No step is made here, so only the length can refuse it: 1000 passes of 1000 s are 1000000 s,
    // and 7 days are 604800 s.
    QTest::newRow("waits that pass 7 days")
        << QByteArray("repeat 1000\n+1000s\nend\n") << "line 1: this lasts longer than 7 days";
    // An empty body gives no steps and no time whatever the count. It has to be accepted without
    // running through the passes, 10^18 of them here, or the time check would fail.
    QTest::newRow("empty repeats nested")
        << QByteArray("repeat 1000000000\nrepeat 1000000000\nend\nend\n0 D0=1\n") << "accepted";
}

// Refused from the counts, before a step is laid out: neither memory nor time is spent on it.
void SequenceFiles::hugeRepeatsRefusedAtOnce()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QElapsedTimer timer;
    timer.start();
    const QString got = refusalOf([&] { port::readSequence(text.toStdString()); });
    QVERIFY2(got.startsWith(error), qPrintable(got));
    // Three seconds leave room for a slow machine. The bound holds for the accepted row as well.
    QVERIFY2(timer.elapsed() < 3000, "the refusal must come from the counts, not from laying the steps out");
}

// In the vcd row, changes at one time are gathered into one step per register: D0 low and D1 high
// at #0 give data 03 02, with Busy dropped as an input. The closing #3000 changes no wire and only
// moves the end.
void SequenceFiles::watchLogsTaken_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("steps");
    // As watch writes them (docs/voltarix-port.md): status is read but never played.
    QTest::newRow("csv") << QByteArray("t_us,register,value,changed_mask\n0,data,0,0\n0,status,128,0\n"
                                       "202109,data,16,16\n202109,status,0,128\n405186,control,12,4\n")
                         << "0 data ff 00, 202109 data ff 10, 405186 control ff 0c, end 405186";
    // A logged value is the whole register, so the mask is ff and "changed" does not narrow it:
    // the first line has changed 0 and is still played, which sets the starting levels.
    QTest::newRow("jsonl") << QByteArray("{\"t_us\":0,\"register\":\"data\",\"value\":3,\"changed\":0}\n"
                                         "{\"t_us\":5,\"register\":\"status\",\"value\":120,\"changed\":8}\n"
                                         "{\"t_us\":1500,\"register\":\"data\",\"value\":2,\"changed\":1}\n")
                           << "0 data ff 03, 1500 data ff 02, end 1500";
    // Keys are found by name, in any order, and "changed" may be absent.
    QTest::newRow("jsonl, other keys and order")
        << QByteArray("{\"value\":7,\"register\":\"control\",\"t_us\":9}\n") << "9 control ff 07, end 9";
    // Electrical levels: nStrobe high is its register bit clear.
    QTest::newRow("vcd") << QByteArray(
                                "$version voltarix-port watch $end\n$comment Levels are electrical $end\n"
                                "$timescale 1 us $end\n$scope module port $end\n"
                                "$var wire 1 ! D0 $end\n$var wire 1 \" D1 $end\n"
                                "$var wire 1 # nStrobe $end\n$var wire 1 $ Busy $end\n"
                                "$upscope $end\n$enddefinitions $end\n"
                                "#0\n$dumpvars\n0!\n1\"\n1#\n0$\n$end\n#1500\n1!\n0#\n#2000\n1$\n#3000\n")
                         << "0 data 03 02, 0 control 01 00, 1500 data 01 01, 1500 control 01 01, end 3000";
    // With a unit of 10 ns, #250 is 2500 ns, and the row expects 2: the time is cut down to whole
    // microseconds. A change may also follow its time on the same line.
    QTest::newRow("vcd in nanoseconds")
        << QByteArray("$timescale 10ns $end\n$var wire 1 a D7 $end\n#0 1a\n#250 0a\n")
        << "0 data 80 80, 2 data 80 00, end 2";
}

void SequenceFiles::watchLogsTaken()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, steps);
    QCOMPARE(described(port::readSequence(text.toStdString())), steps);
}

void SequenceFiles::watchLogsRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("csv: short row") << QByteArray("t_us,register,value,changed_mask\n0,data,0,0\n5,data\n")
                                    << "line 3: '5,data' is not a row of a watch log";
    QTest::newRow("csv: value past 255") << QByteArray("t_us,register,value,changed_mask\n0,data,256,0\n")
                                         << "line 2: '0,data,256,0' is not a row";
    QTest::newRow("csv: no such register")
        << QByteArray("t_us,register,value,changed_mask\n0,port,1,0\n") << "line 2: 'port' is not a register";
    QTest::newRow("csv: back in time")
        << QByteArray("t_us,register,value,changed_mask\n9,data,1,0\n3,data,2,3\n")
        << "line 3: goes back in time";
    QTest::newRow("jsonl: not json") << QByteArray("{\"t_us\":0,\"register\":\"data\",\"value\":1}\n{oops\n")
                                     << "line 2: this is not a change of a watch log";
    QTest::newRow("jsonl: negative time")
        << QByteArray("{\"t_us\":-1,\"register\":\"data\",\"value\":1}\n") << "line 1: this is not a change";
    // The value must be a JSON number; a string holding digits is not converted.
    QTest::newRow("jsonl: value a string")
        << QByteArray("{\"t_us\":1,\"register\":\"data\",\"value\":\"1\"}\n")
        << "line 1: this is not a change";
    // One microsecond past the limit: 7 days are 604800000000 us.
    QTest::newRow("jsonl: past 7 days")
        << QByteArray("{\"t_us\":604800000001,\"register\":\"data\",\"value\":1}\n")
        << "line 1: the time is past 7 days";
    QTest::newRow("vcd: unknown line")
        << QByteArray("$var wire 1 ! Clock $end\n") << "line 1: 'Clock' is not a line of the port";
    // A declared wire must be one bit wide, since each stands for a single line of the port.
    QTest::newRow("vcd: a bus") << QByteArray("$var wire 8 ! D0 $end\n")
                                << "line 1: a $var here is 'wire 1 ID LINE'";
    QTest::newRow("vcd: undeclared wire")
        << QByteArray("$var wire 1 ! D0 $end\n#0\n1?\n") << "line 3: '?' is no wire declared";
    QTest::newRow("vcd: unknown level") << QByteArray("$var wire 1 ! D0 $end\n#0\nx!\n")
                                        << "line 3: 'x!' is not something watch writes in a VCD";
    // The search for $end runs to the end of the text, but the error names the line where the
    // section began.
    QTest::newRow("vcd: section never ends")
        << QByteArray("$comment forever\n") << "line 1: $comment has no $end";
    QTest::newRow("vcd: back in time")
        << QByteArray("$var wire 1 ! D0 $end\n#5\n1!\n#4\n") << "line 4: goes back in time";
}

void SequenceFiles::watchLogsRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const QString got = refusalOf([&] { port::readSequence(text.toStdString()); });
    QVERIFY2(got.startsWith(error), qPrintable(got));
}

void SequenceFiles::repeatSpeedAndRegisters()
{
    // Three steps, data and control at 0 and D0 at 1 ms, then a wait that puts the end at 2 ms.
    // The checks below all start from this sequence.
    const port::Sequence file = port::parseStepFile("0 data 1 control 4\n+1ms D0=0\n+1ms\n");
    // The second pass starts at the end, 2000, and not at the last step, 1000, so the closing wait
    // is kept between passes.
    QCOMPARE(described(port::repeated(file, 2)),
             "0 data ff 01, 0 control ff 04, 1000 data 01 00, 2000 data ff 01, 2000 control ff 04, "
             "3000 data 01 00, end 4000");
    // Times and end are divided by the speed: at 2 the step at 1000 moves to 500 and the end to
    // 1000; at 0.5 both double.
    QCOMPARE(described(port::atSpeed(file, 2)), "0 data ff 01, 0 control ff 04, 500 data 01 00, end 1000");
    QCOMPARE(described(port::atSpeed(file, 0.5)), "0 data ff 01, 0 control ff 04, 2000 data 01 00, end 4000");
    // The pair is data, then control. Dropping the data steps leaves the end at 2000, so the
    // sequence still lasts as long as before.
    QCOMPARE(described(port::keepingOnly(file, {false, true})), "0 control ff 04, end 2000");
    const port::RegisterSet written = port::registersWritten(port::keepingOnly(file, {true, false}));
    QVERIFY(written.data && !written.control);
    // Three steps 600000 times over are 1800000, past the limit that files are held to.
    QVERIFY(refusalOf([&] { port::repeated(file, 600'000); }).contains("more than 1000000 steps"));
    // A speed of 0 would mean dividing by zero. It gets the same message as one above the range,
    // which the next line tries.
    QVERIFY(refusalOf([&] { port::atSpeed(file, 0); }).startsWith("--speed is from 0.001 to 1000"));
    QVERIFY(refusalOf([&] { port::atSpeed(file, 1e9); }).startsWith("--speed is from 0.001 to 1000"));
    // An empty file repeated without bound is only its (empty) length, at once.
    QCOMPARE(described(port::repeated(port::parseStepFile(""), 18'446'744'073'709'551'615u)), "end 0");
}

// Runs the slots with a QCoreApplication, so no display is needed. Q_OBJECT in a .cpp file needs
// its moc output included after the class.
QTEST_GUILESS_MAIN(SequenceFiles)
#include "tst_sequence.moc"
