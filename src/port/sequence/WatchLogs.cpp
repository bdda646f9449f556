/*
 * Reads the three forms of a watch log, CSV, JSON lines and VCD, back into a Sequence. The parsers
 * go through the text line by line and hand each change to a LogSteps, which keeps the times in
 * order and within bounds, then move its finished sequence out. A CSV or JSON row holds a whole
 * register value, so it becomes a step of its own. A VCD holds single levels, so VcdReader gathers
 * them by register and turns them into steps when the next time mark, or the end of the text,
 * closes the moment. A refused line throws, so no part of a sequence is returned.
 */
#include "port/sequence/WatchLogs.h"

#include "port/basics/Error.h"
#include "port/basics/Pins.h"
#include "port/basics/Values.h"
#include "port/sequence/TextLines.h"

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace port {

namespace {

using std::chrono::nanoseconds;

// Must not return: callers go on to dereference the optional or iterator they have just tested.
[[noreturn]] void refuseLine(int line, const std::string& what)
{
    throw Error(ExitCode::Usage, "line " + std::to_string(line) + ": " + what);
}

// Collects a log's values in time order, checking its bounds.
class LogSteps
{
public:
    void add(int line, std::uint64_t tUs, Register reg, std::uint8_t mask, std::uint8_t bits)
    {
        // Comes before the status test, so a status row is still checked for order and still moves
        // the end. A status row at 5000 after a data row at 1500 adds no step, but the sequence
        // then lasts 5 ms.
        const nanoseconds at = timeOf(line, tUs);
        if (reg == Register::Status)
            return; // input only: never written
        if (sequence.steps.size() >= mostSteps)
            refuseLine(line,
                       "more than " + std::to_string(mostSteps) + " steps, the most a sequence may have");
        sequence.steps.push_back({at, reg, mask, bits});
    }

    nanoseconds timeOf(int line, std::uint64_t tUs)
    {
        // Compares in microseconds, before the multiplication below: a time near anyTime, 10^18,
        // times 1000 would overflow 64 bits.
        if (tUs > static_cast<std::uint64_t>(longestSequence.count() / 1000))
            refuseLine(line, "the time is past 7 days, the longest a sequence may last");
        const nanoseconds at{static_cast<std::int64_t>(tUs) * 1000};
        // An equal time passes. A VCD moment needs that, as it may add a step for more than one
        // register at the same time.
        if (at < sequence.end)
            refuseLine(line, "goes back in time: " + std::to_string(tUs) + " us comes after a later time");
        sequence.end = at;
        return at;
    }

    Sequence sequence;
};

// Takes digits alone, with no sign or space, and gives nullopt for an empty text or a value above
// the limit. The limit is tested after each digit, so with limits up to 10^18 the next step
// reaches at most 10^19 + 9, which still fits 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t limit)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

// Far above 7 days in microseconds (604,800,000,000), so that a time that is merely too long gets
// its own message, yet small enough that decimal() cannot wrap and a signed 64-bit count can hold
// it.
constexpr std::uint64_t anyTime = 1'000'000'000'000'000'000u;

Register registerIn(int line, std::string_view name)
{
    const auto reg = registerNamed(name);
    if (!reg)
        refuseLine(line, port::quoted(name) + " is not a register: data, status or control");
    return *reg;
}

std::vector<std::string_view> fieldsOf(std::string_view row)
{
    // Empty fields are kept, so the count shows a missing or extra comma: "1500,data,3,1" gives 4
    // fields, "1500,data,3," also 4 with the last one empty, and an empty row gives 1.
    std::vector<std::string_view> fields;
    for (;;) {
        const auto comma = row.find(',');
        fields.push_back(row.substr(0, comma));
        if (comma == std::string_view::npos)
            return fields;
        row.remove_prefix(comma + 1);
    }
}

} // namespace

Sequence parseCsvLog(std::string_view text)
{
    LogSteps log;
    bool header = false;
    forEachLine(text, [&](int line, std::string_view row) {
        if (wordsOf(row).empty())
            return;
        if (!header) {
            if (row != "t_us,register,value,changed_mask")
                refuseLine(line, "a watch log in CSV begins with 't_us,register,value,changed_mask'");
            header = true;
            return;
        }
        const auto fields = fieldsOf(row);
        // The count is tested before indexing. With any other count both values stay empty, and
        // the test below then stops before it touches fields[3].
        const auto tUs = fields.size() == 4 ? decimal(fields[0], anyTime) : std::nullopt;
        const auto value = fields.size() == 4 ? decimal(fields[2], 255) : std::nullopt;
        if (!tUs || !value || !decimal(fields[3], 255))
            refuseLine(line, port::quoted(row) +
                                 " is not a row of a watch log: t_us,register,value,changed_mask, "
                                 "such as 1500,data,3,1");
        // The mask is 0xFF because the row gives the whole register; changed_mask is checked for
        // range but not used. The row 1500,data,3,1 becomes a step at 1.5 ms that sets data to
        // 0x03.
        log.add(line, *tUs, registerIn(line, fields[1]), 0xFF, static_cast<std::uint8_t>(*value));
    });
    return std::move(log.sequence);
}

Sequence parseJsonlLog(std::string_view text)
{
    LogSteps log;
    forEachLine(text, [&](int line, std::string_view row) {
        if (wordsOf(row).empty())
            return;
        // With exceptions off, malformed text gives a discarded value, which is not an object, so
        // the test below refuses it with its line number.
        const auto json = nlohmann::json::parse(row, nullptr, false);
        const char* form =
            "is not a change of a watch log: {\"t_us\":1500,\"register\":\"data\",\"value\":3,...}";
        if (!json.is_object())
            refuseLine(line, "this " + std::string(form));
        const auto t = json.find("t_us");
        const auto reg = json.find("register");
        const auto value = json.find("value");
        // The order matters: each iterator is compared with end() before it is used, and the value
        // is read after its type is known. A negative or fractional number, -1 or 1.5, is not
        // unsigned and is refused.
        if (t == json.end() || !t->is_number_unsigned() || reg == json.end() || !reg->is_string() ||
            value == json.end() || !value->is_number_unsigned() || value->get<std::uint64_t>() > 255)
            refuseLine(line, "this " + std::string(form));
        const auto tUs = t->get<std::uint64_t>();
        if (tUs > anyTime)
            refuseLine(line, "the time is past 7 days, the longest a sequence may last");
        log.add(line, tUs, registerIn(line, reg->get<std::string>()), 0xFF,
                static_cast<std::uint8_t>(value->get<std::uint64_t>()));
    });
    return std::move(log.sequence);
}

namespace {

// A VCD's wires as watch names them (one per line of the port), its time unit, and the levels
// that change at the moment being read.
class VcdReader
{
public:
    Sequence read(std::string_view text)
    {
        forEachLine(text, [this](int line, std::string_view row) {
            for (std::string_view word : wordsOf(row))
                take(line, word);
        });
        if (!section.empty())
            refuseLine(sectionLine, section + " has no $end");
        // The last moment has no time mark after it to flush it.
        flush();
        return std::move(log.sequence);
    }

private:
    void take(int line, std::string_view word)
    {
        // An open section takes every word first, so a wire ID such as # or a date beginning with
        // 1 is not read as a time mark or a level.
        if (!section.empty())
            return inSection(line, word);
        if (word.starts_with('$')) {
            // These leave no section open, so the levels that follow are read, and the $end that
            // closes them lands here too.
            if (word == "$dumpvars" || word == "$dumpall" || word == "$dumpon" || word == "$dumpoff" ||
                word == "$end")
                return; // around value changes, which are read as any others
            section = word;
            sectionLine = line;
            sectionWords.clear();
            return;
        }
        if (word.starts_with('#'))
            return moveTo(line, word.substr(1));
        if (word.size() >= 2 && (word[0] == '0' || word[0] == '1'))
            return setLevel(line, word.substr(1), word[0] == '1');
        refuseLine(
            line, port::quoted(word) +
                      " is not something watch writes in a VCD: a time #N, a level 0X or 1X, or a $ section");
    }

    void inSection(int line, std::string_view word)
    {
        if (word != "$end") {
            // Words are stored for $var and $timescale alone, so this bounds those two, at the
            // tenth word; a long $comment passes.
            if (sectionWords.size() > 8)
                refuseLine(sectionLine, section + " runs on without its $end");
            if (section == "$var" || section == "$timescale")
                sectionWords.emplace_back(word);
            return;
        }
        if (section == "$var")
            declare(line);
        else if (section == "$timescale")
            setScale(line);
        section.clear();
    }

    // $var wire 1 ! D0 $end
    void declare(int line)
    {
        // The stored words leave out $var and $end: for "$var wire 1 ! D0 $end" they are wire, 1,
        // ! and D0, so [2] is the ID and [3] the line's name.
        if (sectionWords.size() != 4 || sectionWords[1] != "1")
            refuseLine(line, "a $var here is 'wire 1 ID LINE', one line of the port each");
        const Pin* pin = findPin(sectionWords[3]);
        if (!pin || pin->direction == Direction::Ground)
            refuseLine(line, port::quoted(sectionWords[3]) +
                                 " is not a line of the port (D0-D7, nStrobe, Busy...)");
        if (wires.size() >= 64)
            refuseLine(line, "more wires than the port has lines");
        wires[sectionWords[2]] = pin;
    }

    // $timescale 1 us $end, or 1us
    void setScale(int line)
    {
        // Joined without spaces, so that "1 us" and "1us" read the same. A zero is refused below
        // because moveTo() divides by the scale.
        std::string joined;
        for (const std::string& w : sectionWords)
            joined += w;
        const auto span = parseTimeText(joined);
        if (!span || span->count() == 0)
            refuseLine(line, "the $timescale is not a time unit: 1 us, 10 ns, 1 ms...");
        scale = *span;
    }

    void moveTo(int line, std::string_view digits)
    {
        const auto units = decimal(digits, anyTime);
        if (!units)
            refuseLine(line, port::quoted(digits) + " is not a time mark: #N, a whole number");
        // The gathered levels belong to the mark before this one, so they must go out before nowUs
        // and nowLine change.
        flush();
        // The limit is counted in units of the scale, so the product below stays within 7 days and
        // cannot overflow.
        const auto limit = static_cast<std::uint64_t>((longestSequence / scale));
        if (*units > limit)
            refuseLine(line, "the time is past 7 days, the longest a sequence may last");
        const auto at = static_cast<std::uint64_t>((scale * static_cast<std::int64_t>(*units)).count());
        // Called for its checks and for the end it sets, so a last mark with no levels after it
        // still lengthens the sequence. At a scale of 10 ns, #150000 is 1,500,000 ns, or 1500 us;
        // a part of a microsecond is dropped.
        log.timeOf(line, at / 1000);
        nowUs = at / 1000;
        nowLine = line;
    }

    void setLevel(int line, std::string_view id, bool high)
    {
        const auto wire = wires.find(std::string(id));
        if (wire == wires.end())
            refuseLine(line, port::quoted(id) + " is no wire declared by a $var");
        const Pin& pin = *wire->second;
        auto& change = pending[static_cast<std::size_t>(pin.reg)];
        // The mask gathers the pins named in this moment, so several pins of one register make one
        // step and the others are left alone.
        change.mask |= static_cast<std::uint8_t>(1u << pin.bit);
        change.bits = withPinLevel(pin, change.bits, high);
    }

    void flush()
    {
        for (Register reg : allRegisters) {
            auto& change = pending[static_cast<std::size_t>(reg)];
            if (change.mask)
                log.add(nowLine, nowUs, reg, change.mask, change.bits);
            // Without this reset the next mark would write the same levels again.
            change = {};
        }
    }

    LogSteps log;
    std::map<std::string, const Pin*> wires;
    // 1 us, used when the text has no $timescale.
    nanoseconds scale{1000};
    std::string section;
    int sectionLine = 0;
    std::vector<std::string> sectionWords;
    // Indexed by the value of Register, which must therefore stay within 0 to 2.
    std::array<RegisterChange, 3> pending{};
    // Levels that come before any time mark are put at 0.
    std::uint64_t nowUs = 0;
    int nowLine = 0;
};

} // namespace

Sequence parseVcdLog(std::string_view text)
{
    return VcdReader().read(text);
}

} // namespace port
