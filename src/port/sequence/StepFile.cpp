/*
 * Parses hand-written step files in two passes. Reader first turns the lines into a tree of
 * moments and repeats, adding up steps and time as it goes and refusing a file that passes the
 * bounds. Only then does parseStepFile walk the tree and lay the repeats out into a flat list of
 * steps. Times at the top level are made absolute while reading; those inside repeats stay
 * relative until laid out, since each pass starts at a different time. parseStepLines feeds a list
 * of single steps through the same path and rewords its errors.
 */
#include "port/sequence/StepFile.h"

#include "port/basics/Error.h"
#include "port/basics/Pins.h"
#include "port/basics/Values.h"
#include "port/sequence/TextLines.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace port {

namespace {

using std::chrono::nanoseconds;

// Nested deeper than this, a file is surely a mistake (and the layout recurses this deep).
constexpr int deepestNesting = 32;

// A time as written: from the start, or after the line before when relative is set.
struct Time
{
    bool relative = false;
    nanoseconds value{0};
};

// What one line sets at its moment: per register, a whole value or some pins.
struct Setting
{
    Register reg;
    // A mask of 0 means that nothing on the line has set this register yet; setRegister depends on
    // that.
    std::uint8_t mask = 0;
    std::uint8_t bits = 0;
};

// One line of the file. Its settings are empty when the line only waits.
struct Moment
{
    Time time;
    std::vector<Setting> settings;
};

// Declared ahead because a Block holds Items and an Item can hold a Block; the pointer breaks the
// circle.
struct Block;
using Item = std::variant<Moment, std::unique_ptr<Block>>;

// A repeat, or the file itself as the root. While reading, the root's totals are kept in Reader's
// topUnits and now, and are copied into it at the end.
struct Block
{
    std::uint64_t count = 1;
    // The line of the 'repeat' word, named when the repeat is never closed or its passes exceed a
    // bound.
    int line = 0;
    std::vector<Item> items;
    std::uint64_t units = 0; // lines laid out, bounded by mostSteps; a moment counts as one at least
    nanoseconds duration{0}; // of all passes (a repeat's times are all relative)
};

// parseStepLines recognises these errors by their "line " prefix and rewrites it, so the two must
// change together.
[[noreturn]] void refuseLine(int line, const std::string& what)
{
    throw Error(ExitCode::Usage, "line " + std::to_string(line) + ": " + what);
}

std::string lower(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can give for non-ASCII text.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

const char* timeForms = "a line begins with its time: 0, 250us, 1.5ms, 2s from the start, or +5ms after the "
                        "line before";

// The plus sign is taken off before parsing, and parseTimeText accepts no sign itself, so "-5ms"
// and "+-5ms" are both refused. "+0" is valid and means the same moment as the line before.
std::optional<Time> timeIn(std::string_view word)
{
    Time time;
    time.relative = word.starts_with('+');
    if (time.relative)
        word.remove_prefix(1);
    const auto span = parseTimeText(word);
    if (!span)
        return std::nullopt;
    time.value = *span;
    return time;
}

std::optional<bool> levelNamed(std::string_view text)
{
    const std::string word = lower(text);
    if (word == "1" || word == "high" || word == "h")
        return true;
    if (word == "0" || word == "low" || word == "l")
        return false;
    return std::nullopt;
}

// Keeps at most one Setting per register, so pins of the same register on one line end up in a
// single write. The reference points into the vector and may dangle once a later call adds an
// entry.
Setting& settingFor(std::vector<Setting>& settings, Register reg)
{
    for (Setting& s : settings)
        if (s.reg == reg)
            return s;
    return settings.emplace_back(Setting{reg});
}

// Called only for words that contain '=', so equals is a real position. "D0=" leaves an empty
// level, which is refused as not a level.
void setPin(int line, std::string_view word, std::vector<Setting>& settings)
{
    const auto equals = word.find('=');
    const std::string_view name = word.substr(0, equals), levelText = word.substr(equals + 1);
    const Pin* pin = findPin(name);
    if (!pin)
        refuseLine(line,
                   port::quoted(name) + " is not a pin: D0-D7, nStrobe, nAutoFd, nInit, nSelectIn or 1-17");
    if (pin->direction != Direction::Output)
        refuseLine(line, "pin " + std::to_string(pin->number) + " (" + std::string(pin->name) +
                             ") is not an output: a step drives D0-D7, nStrobe, nAutoFd, nInit or nSelectIn");
    const auto level = levelNamed(levelText);
    if (!level)
        refuseLine(line, port::quoted(levelText) + " is not a level: 1, 0, high, low, H or L (" +
                             port::quoted(word) + ")");
    Setting& s = settingFor(settings, pin->reg);
    const auto bit = static_cast<std::uint8_t>(1u << pin->bit);
    // This also catches a pin named after its whole register: after "data 0x00" the mask is 0xFF,
    // so "D0=1" counts as set twice.
    if (s.mask & bit)
        refuseLine(line, std::string(pin->name) + " is set twice");
    // Pins add up in the mask: "D0=1 D3=0" gives mask 0x09, and bits outside it are kept when the
    // step is played.
    s.mask |= bit;
    s.bits = withPinLevel(*pin, s.bits, *level);
}

void setRegister(int line, Register reg, std::string_view valueText, std::vector<Setting>& settings)
{
    if (reg == Register::Status)
        refuseLine(line, "status is input only: a step sets data or control, or output pins");
    if (valueText.empty())
        refuseLine(line, std::string(registerName(reg)) + " needs a value: 0x0f, 15 or 0b00001111");
    std::uint8_t value = 0;
    try {
        // parseByte does not know the line, so its error is caught and thrown again with the
        // number in front.
        value = parseByte(valueText);
    } catch (const Error& e) {
        refuseLine(line, e.what());
    }
    Setting& s = settingFor(settings, reg);
    // Any bit already set conflicts with a whole value, so "D0=1 data 0x00" is refused just as the
    // opposite order is in setPin.
    if (s.mask != 0)
        refuseLine(line, std::string(registerName(reg)) + " is set twice");
    s.mask = 0xFF;
    s.bits = value;
}

std::vector<Setting> settingsIn(int line, const std::vector<std::string_view>& words)
{
    std::vector<Setting> settings;
    // Word 0 is the time, which the caller has already read.
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i].find('=') != std::string_view::npos) {
            setPin(line, words[i], settings);
            continue;
        }
        const auto reg = registerNamed(lower(words[i]));
        if (!reg)
            refuseLine(line, port::quoted(words[i]) +
                                 " is neither a register nor a pin's level: data VALUE, control VALUE, or "
                                 "PIN=LEVEL such as D0=1 or nInit=high");
        // A register name takes the next word as its value. At the end of the line an empty value
        // is passed, so that setRegister can say one is needed.
        setRegister(line, *reg, i + 1 < words.size() ? words[i + 1] : std::string_view{}, settings);
        ++i;
    }
    return settings;
}

// A wait lays out no step but still costs a turn of the loop in layOut, so it counts as one;
// otherwise a huge repeat of bare waits would pass the step bound.
std::uint64_t unitsOf(const Moment& m)
{
    return std::max<std::uint64_t>(1, m.settings.size());
}

// Where a file's bounds are passed: the steps laid out or the time they take.
void checkBounds(int line, std::uint64_t units, nanoseconds time)
{
    if (units > mostSteps)
        refuseLine(line, "this makes more than " + std::to_string(mostSteps) +
                             " steps, the most a sequence may have: a smaller repeat count, or fewer lines");
    if (time > longestSequence)
        refuseLine(line, "this lasts longer than 7 days, the longest a sequence may last");
}

// count * value, or a value past every bound where that would overflow.
std::uint64_t times(std::uint64_t count, std::uint64_t value)
{
    // Keeps the product from overflowing. For value 3 the limit is 1,000,001 / 3 + 1 = 333,334;
    // that count still gives 1,000,002, which the min below brings down to 1,000,001, one more
    // than checkBounds accepts.
    if (value != 0 && count > (mostSteps + 1) / value + 1)
        return mostSteps + 1;
    return std::min<std::uint64_t>(count * value, mostSteps + 1);
}

nanoseconds times(std::uint64_t count, nanoseconds value)
{
    // One nanosecond past the longest sequence: the smallest result that checkBounds still
    // refuses. Values come from parseTimeText and sums of it, so they are not negative and the
    // casts are exact.
    const auto limit = static_cast<std::uint64_t>((longestSequence + nanoseconds(1)).count());
    const auto v = static_cast<std::uint64_t>(value.count());
    if (v != 0 && count > limit / v)
        return nanoseconds(static_cast<nanoseconds::rep>(limit));
    return nanoseconds(static_cast<nanoseconds::rep>(std::min(count * v, limit)));
}

// Reads the lines into the tree of repeats, checking every bound as each block closes, so that
// nothing is laid out before the whole file is known to fit.
class Reader
{
public:
    // Serves one text per Reader, since now and topUnits are not reset. The root goes in first, so
    // open.size() is 1 at the top level and greater inside a repeat.
    Block read(std::string_view text)
    {
        open.push_back(std::make_unique<Block>());
        forEachLine(text, [this](int line, std::string_view content) { take(line, content); });
        // Names the innermost repeat still open, the one the next 'end' would have closed.
        if (open.size() > 1)
            refuseLine(open.back()->line, "this repeat has no end: close it with a line 'end'");
        Block top = std::move(*open.back());
        top.units = topUnits;
        top.duration = now;
        return top;
    }

private:
    void take(int line, std::string_view content)
    {
        // Without a '#' find returns npos and the whole line is kept. A line with only a comment
        // yields no words and is passed over.
        const std::vector<std::string_view> words = wordsOf(content.substr(0, content.find('#')));
        if (words.empty())
            return;
        const std::string first = lower(words[0]);
        if (first == "repeat")
            return beginRepeat(line, words);
        if (first == "end")
            return endRepeat(line, words);
        const auto time = timeIn(words[0]);
        if (!time)
            refuseLine(line, port::quoted(words[0]) + " is not a time: " + timeForms);
        if (open.size() > 1 && !time->relative)
            refuseLine(line, "inside a repeat every time is relative: +" + std::string(words[0]) +
                                 ", after the line before");
        Moment moment{*time, settingsIn(line, words)};
        Block& block = *open.back();
        if (open.size() == 1) {
            // Must come before the move: it rewrites the moment's time as absolute.
            placeAtTop(line, moment);
            block.items.emplace_back(std::move(moment));
            return;
        }
        // Totals of a single pass, checked at each line so that they stay small enough to add to;
        // endRepeat multiplies them by the count.
        block.units += unitsOf(moment);
        block.duration += moment.time.value;
        checkBounds(line, block.units, block.duration);
        block.items.emplace_back(std::move(moment));
    }

    // Advances the top level's clock. After a line at 1.5ms, "+5ms" is stored as 6.5 ms from the
    // start. An absolute time equal to now is accepted, so several lines can share a moment.
    void placeAtTop(int line, Moment& moment)
    {
        if (!moment.time.relative && moment.time.value < now)
            refuseLine(line, "goes back in time: " + describe(moment.time.value) + " is before " +
                                 describe(now) +
                                 ", where the lines before end (a relative time, +5ms, follows on)");
        // The sum cannot overflow, as both parts are at most 7 days; checkBounds then refuses one
        // that is too long.
        now = moment.time.relative ? now + moment.time.value : moment.time.value;
        topUnits += unitsOf(moment);
        checkBounds(line, topUnits, now);
        moment.time = {false, now};
    }

    void beginRepeat(int line, const std::vector<std::string_view>& words)
    {
        if (words.size() != 2)
            refuseLine(line, "a repeat is 'repeat N' alone on its line, N from 1");
        std::uint64_t count = 0;
        try {
            count = parseCount(words[1]);
        } catch (const Error& e) {
            refuseLine(line, std::string("repeat: ") + e.what());
        }
        // open also counts the file itself, so a size of 33 means 32 repeats are already open and
        // this would be the 33rd.
        if (open.size() > deepestNesting)
            refuseLine(line, "repeats nested more than " + std::to_string(deepestNesting) + " deep");
        auto block = std::make_unique<Block>();
        block->count = count;
        block->line = line;
        open.push_back(std::move(block));
    }

    // Closes the innermost repeat: its totals for one pass become totals for all passes and are
    // added to whatever encloses it. Two lines of +5ms repeated 50 times add 100 units and 500 ms.
    void endRepeat(int line, const std::vector<std::string_view>& words)
    {
        if (words.size() != 1)
            refuseLine(line, "'end' stands alone on its line");
        if (open.size() == 1)
            refuseLine(line, "'end' without a repeat to close");
        std::unique_ptr<Block> block = std::move(open.back());
        open.pop_back();
        const std::uint64_t passUnits = block->units;
        block->units = times(block->count, passUnits);
        block->duration = times(block->count, block->duration);
        // A repeat too large by itself is reported at its 'repeat' line; one that only overfills
        // what surrounds it is reported at its 'end' line below.
        checkBounds(block->line, block->units, block->duration);
        Block& outer = *open.back();
        // At the top level, now must move past the repeat so that the next line's time is measured
        // from its end.
        if (open.size() == 1) {
            topUnits += block->units;
            now += block->duration;
            checkBounds(line, topUnits, now);
        } else {
            outer.units += block->units;
            outer.duration += block->duration;
            checkBounds(line, outer.units, outer.duration);
        }
        outer.items.emplace_back(std::move(block));
    }

    // "1.5 ms", "2000 ms": to the nanosecond, without trailing zeros.
    static std::string describe(nanoseconds t)
    {
        char text[40];
        std::snprintf(text, sizeof text, "%.6f", static_cast<double>(t.count()) / 1e6);
        std::string shown = text;
        // Zeros are stripped only back to the decimal point, so the zeros of 2000 survive; the
        // point left over is then removed.
        shown.erase(shown.find_last_not_of('0') + 1);
        if (shown.ends_with('.'))
            shown.pop_back();
        return shown + " ms";
    }

    std::vector<std::unique_ptr<Block>> open; // the file, then each repeat not yet closed
    nanoseconds now{0};                       // where the top level's lines have reached
    std::uint64_t topUnits = 0;
};

// The settings of one line share the same time. A bare wait adds nothing here, and its time is
// carried by the caller.
void addSteps(const Moment& moment, nanoseconds at, std::vector<Step>& steps)
{
    for (const Setting& s : moment.settings)
        steps.push_back({at, s.reg, s.mask, s.bits});
}

// Lays a repeat out from start; returns where it ends. A pass that holds no line is not walked.
nanoseconds layOut(const Block& block, nanoseconds start, std::vector<Step>& steps)
{
    // No units means no lines at any depth. Without this shortcut, an empty repeat of a billion
    // passes would meet the bounds and still be walked pass by pass.
    if (block.units == 0)
        return start + block.duration;
    nanoseconds t = start;
    for (std::uint64_t pass = 0; pass < block.count; ++pass) {
        for (const Item& item : block.items) {
            if (const auto* moment = std::get_if<Moment>(&item)) {
                t += moment->time.value;
                addSteps(*moment, t, steps);
            } else {
                // A nested repeat starts where the previous item ended, and its end carries on as
                // the time for the next one.
                t = layOut(*std::get<std::unique_ptr<Block>>(item), t, steps);
            }
        }
    }
    return t;
}

} // namespace

Sequence parseStepFile(std::string_view text)
{
    // Throws on any bad line or passed bound, so no step is laid out from a file that is refused.
    const Block top = Reader().read(text);
    Sequence sequence;
    // An upper estimate, as waits count as units but add no steps.
    sequence.steps.reserve(std::min<std::uint64_t>(top.units, mostSteps));
    nanoseconds t{0};
    for (const Item& item : top.items) {
        if (const auto* moment = std::get_if<Moment>(&item)) {
            t = moment->time.value; // made absolute as it was read
            addSteps(*moment, t, sequence.steps);
        } else {
            // The end is kept for a repeat that follows directly; a moment would replace it with
            // its own absolute time.
            t = layOut(*std::get<std::unique_ptr<Block>>(item), t, sequence.steps);
        }
    }
    // Taken from the reader rather than the last step, so that a wait at the end of the file still
    // counts.
    sequence.end = top.duration;
    return sequence;
}

Sequence parseStepLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // One step each: a line that would read as two, a comment or a loop is refused.
        const auto words = wordsOf(line);
        const bool loopWord = !words.empty() && (lower(words[0]) == "repeat" || lower(words[0]) == "end");
        // Each entry has to become exactly one line that holds a step, because the error rewording
        // below relies on line N being step N.
        if (words.empty() || line.find_first_of("\n\r#") != std::string::npos || loopWord)
            throw Error(ExitCode::Usage, "step " + std::to_string(i + 1) + ": " + port::quoted(line) +
                                             " is not one step: a time, then what to set");
        text += line;
        text += '\n';
    }
    try {
        return parseStepFile(text);
    } catch (const Error& error) {
        const std::string_view what = error.what();
        if (!what.starts_with("line "))
            throw;
        throw Error(error.code(), "step " + std::string(what.substr(5)), error.fix());
    }
}

} // namespace port
