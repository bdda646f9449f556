// The DB-25 table every command, the simulated port and the self-test stand on: which
// register bit drives or reads each pin, which lines the hardware inverts, and the names
// users may type.

#include "port/basics/Pins.h"

#include <QTest>
#include <set>

// Checks the pin table and the functions that search it, read a pin's level from a register byte
// and change that level. Data functions supply rows of expected values, and the matching tests
// fetch a row by column name and compare it with what the port functions return. The table is
// checked field by field first; later tests lean on it by looking pins up by bit or by typed name,
// then working on the pin found. The register and direction enums are declared as metatypes
// because Qt Test stores column values as such.
Q_DECLARE_METATYPE(port::Register)
Q_DECLARE_METATYPE(port::Direction)

class Pins : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one of the same name plus _data: the data slot fills the rows,
    // then the test runs once for each row. Renaming one without the other breaks the pair. Slots
    // without a data partner run once.
    void signalLines_data();
    void signalLines();
    void groundPins();
    void everyLineFoundByItsBit();
    void bitsWithoutLine_data();
    void bitsWithoutLine();
    void pinNamed_data();
    void pinNamed();
    void notAPin_data();
    void notAPin();
    void levels_data();
    void levels();
    void settingALevelKeepsTheOtherBits_data();
    void settingALevelKeepsTheOtherBits();
    void loopbackPlug();
};

using port::Direction;
using port::Register;

void Pins::signalLines_data()
{
    // The connector as a parallel port's documentation draws it.
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<Register>("reg");
    QTest::addColumn<int>("bit");
    QTest::addColumn<bool>("inverted");
    QTest::addColumn<Direction>("direction");
    QTest::newRow("1") << 1 << "nStrobe" << Register::Control << 0 << true << Direction::Output;
    // Data bit d sits on pin d + 2, so D0 is pin 2 and D7 is pin 9.
    for (int d = 0; d < 8; ++d)
        QTest::addRow("%d", d + 2) << d + 2 << QStringLiteral("D%1").arg(d) << Register::Data << d << false
                                   << Direction::Output;
    QTest::newRow("10") << 10 << "nAck" << Register::Status << 6 << false << Direction::Input;
    QTest::newRow("11") << 11 << "Busy" << Register::Status << 7 << true << Direction::Input;
    QTest::newRow("12") << 12 << "PaperOut" << Register::Status << 5 << false << Direction::Input;
    QTest::newRow("13") << 13 << "Select" << Register::Status << 4 << false << Direction::Input;
    QTest::newRow("14") << 14 << "nAutoFd" << Register::Control << 1 << true << Direction::Output;
    QTest::newRow("15") << 15 << "nError" << Register::Status << 3 << false << Direction::Input;
    QTest::newRow("16") << 16 << "nInit" << Register::Control << 2 << false << Direction::Output;
    QTest::newRow("17") << 17 << "nSelectIn" << Register::Control << 3 << true << Direction::Output;
}

void Pins::signalLines()
{
    QFETCH(int, number);
    QFETCH(QString, name);
    QFETCH(Register, reg);
    QFETCH(int, bit);
    QFETCH(bool, inverted);
    QFETCH(Direction, direction);
    // A failed QCOMPARE leaves the function, so a table of the wrong size stops here, before it is
    // indexed. Pin numbers start at 1, hence number - 1 below.
    QCOMPARE(int(port::allPins().size()), 25);
    const port::Pin& pin = port::allPins()[static_cast<std::size_t>(number - 1)];
    QCOMPARE(pin.number, number);
    // The name is a string view, which need not end in a zero byte, so its length is passed along.
    QCOMPARE(QString::fromUtf8(pin.name.data(), qsizetype(pin.name.size())), name);
    QCOMPARE(pin.reg, reg);
    QCOMPARE(pin.bit, bit);
    QCOMPARE(pin.inverted, inverted);
    QCOMPARE(pin.direction, direction);
}

void Pins::groundPins()
{
    for (int number = 18; number <= 25; ++number) {
        const port::Pin& pin = port::allPins()[static_cast<std::size_t>(number - 1)];
        QCOMPARE(pin.number, number);
        QCOMPARE(pin.direction, Direction::Ground);
        QCOMPARE(pin.name, std::string_view("GND"));
        // Ground pins have no register bit and carry -1 instead.
        QCOMPARE(pin.bit, -1);
    }
}

// Compares addresses, not contents: pinAt must return the very entry of the table. It also proves
// that no two signal pins share a register and bit, since one lookup can return only one of them.
void Pins::everyLineFoundByItsBit()
{
    for (const port::Pin& pin : port::allPins())
        if (pin.direction != Direction::Ground)
            QCOMPARE(port::pinAt(pin.reg, pin.bit), &pin);
}

// Status lines use bits 3 to 7 and control lines bits 0 to 3, so the remaining bits of both must
// find nothing. Bit 8 lies past the register's end, and -1 is the value ground pins store, which
// must not match one of them.
void Pins::bitsWithoutLine_data()
{
    QTest::addColumn<Register>("reg");
    QTest::addColumn<int>("bit");
    for (int bit : {0, 1, 2})
        QTest::addRow("status %d", bit) << Register::Status << bit;
    for (int bit : {4, 5, 6, 7})
        QTest::addRow("control %d", bit) << Register::Control << bit;
    QTest::newRow("data 8") << Register::Data << 8;
    QTest::newRow("data -1") << Register::Data << -1;
}

void Pins::bitsWithoutLine()
{
    QFETCH(Register, reg);
    QFETCH(int, bit);
    QCOMPARE(port::pinAt(reg, bit), nullptr);
}

// Accepted spellings are a bare number, a number after "pin", and a signal name, with case
// ignored. A number means the connector pin, not the data bit: "2" and "D0" both give pin 2.
void Pins::pinNamed_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("number");
    QTest::newRow("number") << QByteArray("2") << 2;
    QTest::newRow("first") << QByteArray("1") << 1;
    QTest::newRow("last") << QByteArray("25") << 25;
    QTest::newRow("pin2") << QByteArray("pin2") << 2;
    QTest::newRow("PIN2") << QByteArray("PIN2") << 2;
    QTest::newRow("Pin17") << QByteArray("Pin17") << 17;
    QTest::newRow("D0") << QByteArray("D0") << 2;
    QTest::newRow("d7") << QByteArray("d7") << 9;
    QTest::newRow("nStrobe") << QByteArray("nStrobe") << 1;
    QTest::newRow("NSTROBE") << QByteArray("NSTROBE") << 1;
    QTest::newRow("nAutoFd") << QByteArray("nAutoFd") << 14;
    QTest::newRow("nInit") << QByteArray("nInit") << 16;
    QTest::newRow("nselectin") << QByteArray("nselectin") << 17;
    QTest::newRow("nError") << QByteArray("nError") << 15;
    QTest::newRow("Select") << QByteArray("Select") << 13;
    QTest::newRow("PaperOut") << QByteArray("PaperOut") << 12;
    QTest::newRow("nAck") << QByteArray("nAck") << 10;
    QTest::newRow("busy") << QByteArray("busy") << 11;
    QTest::newRow("a ground pin by number") << QByteArray("18") << 18;
}

void Pins::pinNamed()
{
    QFETCH(QByteArray, text);
    QFETCH(int, number);
    const port::Pin* pin = port::findPin(text.toStdString());
    QVERIFY(pin);
    QCOMPARE(pin->number, number);
}

// Matching is strict: no spaces, signs, leading zeros, hex or partial names. "GND" is refused
// although the table holds it, as eight pins share that name. The long run of nines exceeds 64
// bits and must be rejected rather than wrap to some valid number.
void Pins::notAPin_data()
{
    QTest::addColumn<QByteArray>("text");
    for (const char* text :
         {"pin0", "pin26", "D8", "",      "  5", "0",   "26",     "02",       "pin", "pin 2",
          "2 ",   "+2",    "-1", "pin-1", "D",   "D-1", "Strobe", "nStrobeX", "GND", "99999999999999999999",
          "0x2"})
        QTest::newRow(text) << QByteArray(text);
}

void Pins::notAPin()
{
    QFETCH(QByteArray, text);
    QCOMPARE(port::findPin(text.toStdString()), nullptr);
}

// The level is the pin's bit, flipped for inverted lines. Busy with 0x7F has bit 7 clear and is
// inverted, so the pin is high; D7 with the same byte is low.
void Pins::levels_data()
{
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<int>("registerValue");
    QTest::addColumn<bool>("high");
    QTest::newRow("D0 set") << QByteArray("D0") << 0x01 << true;
    QTest::newRow("D7 clear") << QByteArray("D7") << 0x7F << false;
    QTest::newRow("nStrobe bit set: pin low") << QByteArray("nStrobe") << 0x01 << false;
    QTest::newRow("nStrobe bit clear: pin high") << QByteArray("nStrobe") << 0x0C << true;
    QTest::newRow("nInit bit set: pin high") << QByteArray("nInit") << 0x04 << true;
    QTest::newRow("nSelectIn bit set: pin low") << QByteArray("nSelectIn") << 0x08 << false;
    QTest::newRow("Busy bit set: pin low") << QByteArray("Busy") << 0x80 << false;
    QTest::newRow("Busy bit clear: pin high") << QByteArray("Busy") << 0x7F << true;
    QTest::newRow("nAck bit set: pin high") << QByteArray("nAck") << 0x40 << true;
}

void Pins::levels()
{
    QFETCH(QByteArray, pin);
    QFETCH(int, registerValue);
    QFETCH(bool, high);
    // The lookup result is dereferenced directly, so each row must use a name findPin accepts.
    QCOMPARE(port::pinIsHigh(*port::findPin(pin.toStdString()), static_cast<std::uint8_t>(registerValue)),
             high);
}

void Pins::settingALevelKeepsTheOtherBits_data()
{
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("high");
    QTest::addColumn<int>("after");
    QTest::newRow("D0 high") << QByteArray("D0") << 0x80 << true << 0x81;
    QTest::newRow("D3 low") << QByteArray("D3") << 0xFF << false << 0xF7;
    QTest::newRow("nStrobe low sets its bit") << QByteArray("nStrobe") << 0x0C << false << 0x0D;
    QTest::newRow("nStrobe high clears it") << QByteArray("nStrobe") << 0x0D << true << 0x0C;
    QTest::newRow("nAutoFd low") << QByteArray("nAutoFd") << 0x04 << false << 0x06;
    QTest::newRow("nInit low clears its bit") << QByteArray("nInit") << 0x0C << false << 0x08;
    // nSelectIn is inverted, so high clears bit 3: 0x2C becomes 0x24. Bit 5 belongs to no pin, yet
    // must survive.
    QTest::newRow("nSelectIn high") << QByteArray("nSelectIn") << 0x2C << true << 0x24;
    QTest::newRow("already there") << QByteArray("D5") << 0x20 << true << 0x20;
}

void Pins::settingALevelKeepsTheOtherBits()
{
    QFETCH(QByteArray, pin);
    QFETCH(int, before);
    QFETCH(bool, high);
    QFETCH(int, after);
    const port::Pin& p = *port::findPin(pin.toStdString());
    const std::uint8_t value = port::withPinLevel(p, static_cast<std::uint8_t>(before), high);
    QCOMPARE(int(value), after);
    // Reading the level back shows that setting and reading agree on inversion.
    QCOMPARE(port::pinIsHigh(p, value), high);
}

// Pairs are output pin, then input pin, and their order counts in the comparison. Busy is
// inverted, so with this plug D4 high reads back as status bit 7 clear, while the other four
// inputs follow their data bit.
void Pins::loopbackPlug()
{
    // D0 -> nError, D1 -> Select, D2 -> PaperOut, D3 -> nAck, D4 -> Busy.
    const std::vector<std::pair<int, int>> expected{{2, 15}, {3, 13}, {4, 12}, {5, 10}, {6, 11}};
    std::vector<std::pair<int, int>> wires;
    std::set<int> inputs;
    for (const port::Wire& wire : port::loopbackWires()) {
        wires.emplace_back(wire.outputPin, wire.inputPin);
        QCOMPARE(port::allPins()[static_cast<std::size_t>(wire.outputPin - 1)].direction, Direction::Output);
        QCOMPARE(port::allPins()[static_cast<std::size_t>(wire.inputPin - 1)].direction, Direction::Input);
        inputs.insert(wire.inputPin);
    }
    QCOMPARE(wires, expected);
    // A set drops duplicates, so equal sizes mean no input is driven by two outputs.
    QCOMPARE(inputs.size(), wires.size());
}

// Supplies main() with a core application only, so no display is needed. The moc include after it
// is required because the Q_OBJECT class lives in a source file.
QTEST_GUILESS_MAIN(Pins)
#include "tst_pins.moc"
