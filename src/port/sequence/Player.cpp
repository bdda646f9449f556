#include "port/sequence/Player.h"

#include "port/timing/StopSignals.h"
#include "port/timing/Tolerance.h"
#include "port/timing/Wait.h"

#include <algorithm>
#include <array>

namespace port {

namespace {

using namespace std::chrono_literals;

// The registers as the sequence leaves them; read again after others had the port, so that
// what they set on the bits a step does not touch is kept.
struct Registers
{
    std::array<std::uint8_t, 3> values{};
    RegisterSet written;
    Clock::time_point lastWrite; // the sequence's last step, to know whether the way is still warm

    void readFrom(Port& port)
    {
        for (Register r : {Register::Data, Register::Control})
            if (written.has(r))
                values[static_cast<std::size_t>(r)] = port.read(r);
    }
    std::uint8_t& operator[](Register r) { return values[static_cast<std::size_t>(r)]; }
};

// The stretch before each step that stays the sequence's own: a sleep that lets others in may
// end a millisecond late on a loaded machine, and as long as the precise wait's spin.
constexpr Clock::duration ownStretch = 2ms;

bool stopAsked(const PlayOptions& options)
{
    return options.stopRequested && options.stopRequested();
}

// A sleep until then, in slices between which the stop request is looked at.
bool waitWatching(const PlayOptions& options, Clock::time_point until)
{
    constexpr Clock::duration slice = 10ms;
    while (Clock::now() < until) {
        if (stopAsked(options) || !waitUntil(std::min(until, Clock::now() + slice), Waiting::Relaxed))
            return false;
    }
    return !stopAsked(options);
}

// Waits for the step's time. Where others may use the port, they have it but for the stretch
// before the step, so that the step is on time.
bool waitForStep(Port& port, const PlayOptions& options, Registers& registers, Register reg,
                 Clock::time_point deadline)
{
    if ((options.betweenSteps || options.stopRequested) && deadline - Clock::now() > 2 * ownStretch) {
        const auto othersUntil = deadline - ownStretch;
        const auto wait = [&options, othersUntil] { return waitWatching(options, othersUntil); };
        if (options.betweenSteps) {
            if (!options.betweenSteps(wait))
                return false;
            registers.readFrom(port);
        } else if (!wait()) {
            return false;
        }
    }
    if (stopAsked(options))
        return false;
    // A step that follows the last closely finds the way to the port warm: a rewrite before it
    // would only be one more write that can run late.
    if (deadline - registers.lastWrite <= warmingLeads[0])
        return waitUntil(deadline);
    const std::uint8_t present = registers[reg];
    return waitUntilWarm(deadline, [&port, reg, present] { port.write(reg, present); });
}

void putBack(Port& port, const Registers& idle)
{
    for (Register r : {Register::Data, Register::Control})
        if (idle.written.has(r))
            port.write(r, idle.values[static_cast<std::size_t>(r)]);
}

double microseconds(Clock::duration span)
{
    return std::chrono::duration<double, std::micro>(span).count();
}

} // namespace

PlayReport playSequence(Port& port, const Sequence& sequence, const PlayOptions& options)
{
    Registers registers;
    registers.written = registersWritten(sequence);
    registers.readFrom(port);
    const Registers idle = registers;
    PlayReport report;
    report.idleData = registers[Register::Data];
    report.idleControl = registers[Register::Control];
    report.achieved.reserve(sequence.steps.size());
    report.written.reserve(sequence.steps.size());

    // Rewriting what the registers hold changes nothing on the lines, but warms the way to the
    // port: the first writes are the slowest.
    for (int warmUp = 0; warmUp < 3; ++warmUp)
        putBack(port, idle);

    const auto start = Clock::now();
    bool stopped = false;
    for (const Step& step : sequence.steps) {
        const auto asked = step.sincePrevious && !report.achieved.empty()
                               ? report.achieved.back() + *step.sincePrevious
                               : std::chrono::nanoseconds(step.at);
        const auto deadline = start + asked;
        if (!waitForStep(port, options, registers, step.reg, deadline)) {
            stopped = true;
            break;
        }
        const std::uint8_t value =
            static_cast<std::uint8_t>((registers[step.reg] & ~step.mask) | (step.bits & step.mask));
        const auto t0 = Clock::now();
        port.write(step.reg, value);
        const auto t1 = Clock::now();
        registers[step.reg] = value;
        registers.lastWrite = t1;
        const auto reached = (t0 - start) + (t1 - t0) / 2;
        report.achieved.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(reached));
        report.written.push_back(value);
        report.lateness.add(microseconds(reached - asked));
        report.lateSteps += lateOutOfTolerance(microseconds(reached - asked)) ? 1 : 0;
    }
    if (report.achieved.size() == sequence.steps.size() &&
        sequence.end > (sequence.steps.empty() ? std::chrono::nanoseconds(0) : sequence.steps.back().at)) {
        // What the file asks to wait after the last step is waited, the lines left as they are.
        const auto end = start + sequence.end;
        const auto wait = [&options, end] { return waitWatching(options, end); };
        stopped = !(options.betweenSteps ? options.betweenSteps(wait) : wait());
    }
    if (stopped || stopSignal() != 0) {
        report.stopped = true;
        report.stoppedBy = stopSignal();
        putBack(port, idle);
    }
    return report;
}

} // namespace port
