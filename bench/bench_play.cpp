// Timed steps on the simulated port, played by an owner as `voltarix-port play` plays when it owns
// the port (the port kept, the others let in between steps, real-time scheduling and locked
// memory where granted), each figure against its floor in the same run, rounds interleaved,
// medians of the per-round ratios:
//   10,000 steps 50 us apart: the median lateness; the p99 against a bare spin, in the same turn
//              of the port, that writes the data register at each of the same deadlines
//   10 s:      steps 10 ms apart; how far the last step lands from its time (drift)
//   4 clients: the same 10,000 steps while 4 clients write the control register through the
//              owner 1,000 times a second each (the steps write data only), against without them;
//              and how many of the clients' writes the owner carried out while it played
// Lateness is measured as the player measures it: the middle of the write, less the deadline.
// Prints a JSON list of rows (name, value, unit, baseline, ratio, target, met) on stdout; exits 1
// when a target is missed.
//   bench_play
#include "Rows.h"
#include "port/access/SimPort.h"
#include "port/owning/OpenPort.h"
#include "port/owning/Owner.h"
#include "port/owning/ServedPort.h"
#include "port/sequence/Player.h"
#include "port/sequence/Sequence.h"
#include "port/timing/RealTime.h"
#include "port/timing/WidthStats.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::print;
using bench::Row;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int rounds = 7;
constexpr int denseSteps = 10'000;
constexpr auto denseApart = 50us;
constexpr int clients = 4;
constexpr auto clientPace = 1ms;

// Steps on the data register, each the other's complement, the first one step after the start.
port::Sequence alternatingSteps(int count, std::chrono::nanoseconds apart)
{
    port::Sequence sequence;
    for (int n = 1; n <= count; ++n)
        sequence.steps.push_back(
            {apart * n, port::Register::Data, 0xFF, n % 2 ? std::uint8_t{0x55} : std::uint8_t{0xAA}});
    sequence.end = sequence.steps.back().at;
    return sequence;
}

// As play does when it owns the port: the port kept for the play, the others let in while it
// sleeps between steps.
port::PlayReport playOwned(port::Owner& owner, const port::Sequence& sequence)
{
    port::PlayOptions options;
    options.betweenSteps = [&owner](const std::function<bool()>& wait) {
        return owner.letOthersInWhile(wait);
    };
    return owner.withPort([&](port::Port& own) { return port::playSequence(own, sequence, options); });
}

Clock::time_point spinUntil(Clock::time_point deadline)
{
    Clock::time_point now;
    while ((now = Clock::now()) < deadline) {
    }
    return now;
}

// The floor: the same writes at the same deadlines from a bare spin, nothing else.
port::WidthStats spinningWrites(port::Owner& owner, const port::Sequence& sequence)
{
    port::WidthStats lateness;
    owner.withPort([&](port::Port& own) {
        const auto start = Clock::now();
        for (const port::Step& step : sequence.steps) {
            const auto deadline = start + step.at;
            const auto t0 = spinUntil(deadline);
            own.write(step.reg, step.bits);
            const auto t1 = Clock::now();
            lateness.add(std::chrono::duration<double, std::micro>((t0 - deadline) + (t1 - t0) / 2).count());
        }
    });
    return lateness;
}

// A spin under real-time scheduling may use 0.95 s of each second: a pause between two keeps the
// kernel from stopping one midway.
void letRealTimeBudgetRefill()
{
    std::this_thread::sleep_for(500ms);
}

// Clients writing the control register through the owner at their own pace, as other programs
// would: plain scheduling (threads made here inherit the real-time scheduling play takes). One
// that comes back late does not crowd the next writes in to catch up.
class ControlWriters
{
public:
    ControlWriters(port::Owner& owner, int count) : finished(static_cast<std::size_t>(count))
    {
        for (int i = 0; i < count; ++i)
            threads.emplace_back(
                [this, &owner, i] { writeUntilStopped(owner, finished[static_cast<std::size_t>(i)]); });
        std::this_thread::sleep_for(50ms); // all connected and writing
    }
    ~ControlWriters() { stop(); }

    void stop()
    {
        stopping = true;
        for (std::thread& thread : threads)
            if (thread.joinable())
                thread.join();
    }
    // After stop(): the writes the owner answered from start to end.
    std::size_t answeredBetween(Clock::time_point start, Clock::time_point end) const
    {
        std::size_t count = 0;
        for (const std::vector<Clock::time_point>& times : finished)
            count += static_cast<std::size_t>(std::count_if(
                times.begin(), times.end(), [&](Clock::time_point t) { return t >= start && t <= end; }));
        return count;
    }

private:
    void writeUntilStopped(port::Owner& owner, std::vector<Clock::time_point>& times)
    {
        const sched_param plain{0};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &plain);
        const auto client = port::ServedPort::connect(owner.socketPath());
        if (!client) {
            std::fprintf(stderr, "bench_play: a client cannot reach the owner\n");
            std::exit(1);
        }
        auto next = Clock::now();
        for (std::uint8_t n = 0; !stopping; ++n) {
            // Strobe (bit 0) only: bit 5 would let go of the data lines, which the steps drive.
            client->write(port::Register::Control,
                          static_cast<std::uint8_t>(port::SimPort::controlAtRest | (n & 1)));
            times.push_back(Clock::now());
            next = std::max(next + clientPace, Clock::now());
            std::this_thread::sleep_until(next);
        }
    }

    std::atomic<bool> stopping{false};
    std::vector<std::vector<Clock::time_point>> finished; // each client's, as its writes were answered
    std::vector<std::thread> threads;
};

struct Round
{
    port::WidthStats floor, alone, withClients;
    double clientWrites = 0; // carried out while the play with clients ran
    double clientWritesAsked = 0;
};

void playWithClients(port::Owner& owner, const port::Sequence& sequence, Round& round)
{
    ControlWriters writers(owner, clients);
    const auto start = Clock::now();
    round.withClients = playOwned(owner, sequence).lateness;
    const auto end = Clock::now();
    writers.stop();
    const double seconds = std::chrono::duration<double>(end - start).count();
    round.clientWrites = static_cast<double>(writers.answeredBetween(start, end));
    round.clientWritesAsked = clients * seconds / std::chrono::duration<double>(clientPace).count();
}

// Floor, play, play with clients; every other round the other way round, so that neither comes
// always first after a pause.
Round denseRound(port::Owner& owner, const port::Sequence& sequence, bool reversed)
{
    Round round;
    const auto floor = [&] { round.floor = spinningWrites(owner, sequence); };
    const auto alone = [&] { round.alone = playOwned(owner, sequence).lateness; };
    const auto withClients = [&] { playWithClients(owner, sequence, round); };
    const std::vector<std::function<void()>> turns =
        reversed ? std::vector<std::function<void()>>{withClients, alone, floor}
                 : std::vector<std::function<void()>>{floor, alone, withClients};
    for (const auto& turn : turns) {
        letRealTimeBudgetRefill();
        turn();
    }
    return round;
}

double p99(const port::WidthStats& lateness)
{
    return lateness.percentile(0.99);
}

double p50(const port::WidthStats& lateness)
{
    return lateness.percentile(0.5);
}

// Each round's figures on stderr, for the reader: how far they move from round to round.
void tellRound(int number, const Round& round)
{
    std::fprintf(stderr,
                 "bench_play: round %d: lateness p50/p99 (us): floor %.2f/%.2f, play %.2f/%.2f, with clients "
                 "%.2f/%.2f; client writes answered during the play %.0f of %.0f\n",
                 number, round.floor.percentile(0.5), round.floor.percentile(0.99),
                 round.alone.percentile(0.5), round.alone.percentile(0.99), round.withClients.percentile(0.5),
                 round.withClients.percentile(0.99), round.clientWrites, round.clientWritesAsked);
}

template <class Figure> std::vector<double> each(const std::vector<Round>& played, Figure figure)
{
    std::vector<double> values;
    for (const Round& round : played)
        values.push_back(figure(round));
    return values;
}

std::vector<Row> denseRows(const std::vector<Round>& played)
{
    const double latenessMedian = bench::median(each(played, [](const Round& r) { return p50(r.alone); }));
    const double p99Ratio =
        bench::median(each(played, [](const Round& r) { return p99(r.alone) / p99(r.floor); }));
    const double clientRatio =
        bench::median(each(played, [](const Round& r) { return p99(r.withClients) / p99(r.alone); }));
    const double served = bench::median(each(played, [](const Round& r) { return r.clientWrites; }));
    const double asked = bench::median(each(played, [](const Round& r) { return r.clientWritesAsked; }));
    const double floorMedian = bench::median(each(played, [](const Round& r) { return p50(r.floor); }));
    return {
        {"play_10000_steps_50us", latenessMedian, "us", floorMedian, latenessMedian / floorMedian,
         "median <= 1 us", latenessMedian <= 1},
        {"play_10000_steps_50us_p99",
         bench::median(each(played, [](const Round& r) { return p99(r.alone); })), "us",
         bench::median(each(played, [](const Round& r) { return p99(r.floor); })), p99Ratio, "ratio <= 1.2",
         p99Ratio <= 1.2},
        {"play_with_4_clients",
         bench::median(each(played, [](const Round& r) { return p99(r.withClients); })), "us",
         bench::median(each(played, [](const Round& r) { return p99(r.alone); })), clientRatio,
         "ratio <= 1.5", clientRatio <= 1.5},
        {"play_with_4_clients_writes_during_play", served, "writes", asked, served / asked, "", false},
    };
}

// One play of 10 s: its last step's achieved time against the time it asked.
Row endOfLongPlay(port::Owner& owner)
{
    const port::Sequence sequence = alternatingSteps(1000, 10ms);
    letRealTimeBudgetRefill();
    const port::PlayReport report = playOwned(owner, sequence);
    const double asked = std::chrono::duration<double, std::micro>(sequence.steps.back().at).count();
    const double achieved = std::chrono::duration<double, std::micro>(report.achieved.back()).count();
    const double off = std::abs(achieved - asked);
    return {"play_10s_end", off, "us", asked, achieved / asked, "<= 50 us", off <= 50};
}

} // namespace

int main()
{
    const std::string runtime = bench::privateFolder("bench-play");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::vector<Row> rows;
    {
        // Before the owner, as play takes it: the owner's threads have what its player has.
        const port::RealTimeScope realTime;
        port::Owner owner(port::openPort("sim", ""));
        const port::Sequence dense = alternatingSteps(denseSteps, denseApart);
        std::vector<Round> played;
        for (int round = 0; round < rounds; ++round) {
            played.push_back(denseRound(owner, dense, round % 2 == 1));
            tellRound(round + 1, played.back());
        }
        rows = denseRows(played);
        rows.push_back(endOfLongPlay(owner));
        const double scheduling = realTime.scheduling() ? 1 : 0, locked = realTime.memoryLocked() ? 1 : 0;
        rows.push_back({"play_realtime", scheduling, "granted", 1, scheduling, "", false});
        rows.push_back({"play_memory_locked", locked, "granted", 1, locked, "", false});
    }
    print(rows);
    std::filesystem::remove_all(runtime);
    return bench::exitStatus(rows);
}
