#include "port/owning/Holds.h"

#include "port/basics/Error.h"
#include "port/timing/RealTime.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <sched.h>

namespace port {

namespace {

// The timer sleeps until this long before a hold is due, then watches the clock: a sleep
// alone may wake tens of microseconds late.
constexpr auto spinLead = std::chrono::microseconds(300);

} // namespace

bool controlLinesResetByNextClaim(const Port& port, Register reg)
{
    return reg == Register::Control && !port.served() && port.via() == "ppdev";
}

std::int64_t monotonicNs(Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

Holds::Holds(Turn turn, std::function<void(const std::string&)> logLine)
    : inTurn(std::move(turn)), log(std::move(logLine))
{
    // The program's own thread acts on the stop signals, not this one.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    timer = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Holds::~Holds()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    timer.join();
}

HeldOutput Holds::hold(Port& port, Register reg, std::uint8_t mask, std::uint8_t bits,
                       std::chrono::nanoseconds duration, long pid, std::uint8_t* written)
{
    const std::uint8_t found = port.read(reg);
    const std::uint8_t value = port.update(reg, mask, bits);
    if (written)
        *written = value;
    Entry entry{{reg, mask, static_cast<std::uint8_t>(bits & mask), 0, pid},
                static_cast<std::uint8_t>(found & mask),
                Clock::now() + duration};
    entry.output.untilNs = monotonicNs(entry.until);
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (Entry& earlier : entries) {
            const std::uint8_t shared = earlier.output.mask & mask;
            if (earlier.output.reg != reg || shared == 0)
                continue;
            entry.before = static_cast<std::uint8_t>((entry.before & ~shared) | (earlier.before & shared));
            earlier.output.mask &= static_cast<std::uint8_t>(~shared);
            earlier.output.bits &= earlier.output.mask;
            earlier.before &= earlier.output.mask;
        }
        std::erase_if(entries, [](const Entry& e) { return e.output.mask == 0; });
        entries.push_back(entry);
    }
    changed.notify_all();
    return entry.output;
}

std::vector<HeldOutput> Holds::held() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<HeldOutput> outputs;
    for (const Entry& entry : entries)
        outputs.push_back(entry.output);
    return outputs;
}

// Only the bits that still show the held level: another client's change since is kept.
void Holds::putBack(Port& port, const Entry& entry)
{
    try {
        const std::uint8_t now = port.read(entry.output.reg);
        const auto unchanged = static_cast<std::uint8_t>(~(now ^ entry.output.bits) & entry.output.mask);
        if (unchanged != 0)
            port.update(entry.output.reg, unchanged, entry.before);
    } catch (const std::exception& error) {
        if (log)
            log(std::string("a held output could not be put back: ") + error.what());
    }
}

void Holds::putBackDue(Port& port)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = Clock::now();
    auto due = std::stable_partition(entries.begin(), entries.end(),
                                     [now](const Entry& entry) { return entry.until > now; });
    for (auto entry = due; entry != entries.end(); ++entry)
        putBack(port, *entry);
    entries.erase(due, entries.end());
}

std::uint8_t Holds::release(Port& port, Register reg, std::uint8_t mask)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (Entry& entry : entries) {
        const std::uint8_t shared = entry.output.mask & mask;
        if (entry.output.reg != reg || shared == 0)
            continue;
        Entry released = entry;
        released.output.mask = shared;
        putBack(port, released);
        entry.output.mask &= static_cast<std::uint8_t>(~shared);
    }
    std::erase_if(entries, [](const Entry& e) { return e.output.mask == 0; });
    return port.read(reg);
}

void Holds::putBackAll(Port& port)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const Entry& entry : entries)
        putBack(port, entry);
    entries.clear();
}

void Holds::run()
{
    // Where the process may: this thread alone runs before ordinary work, so that a busy
    // machine delays a put-back by microseconds, not by a scheduler's time slice. It sleeps
    // but for the last moments before each end.
    becomeTimingThread("voltarix-holds");
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (entries.empty()) {
            changed.wait(lock);
            continue;
        }
        const auto next =
            std::min_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                return a.until < b.until;
            })->until;
        if (Clock::now() < next - spinLead) {
            changed.wait_until(lock, next - spinLead);
            continue; // a new hold may be due sooner
        }
        lock.unlock();
        while (Clock::now() < next) {
        }
        inTurn([this](Port& port) { putBackDue(port); });
        lock.lock();
    }
}

} // namespace port
