// Following a port through its owner's subscriptions, on the simulated port, each figure
// against its floor in the same run, rounds interleaved, medians of the per-round ratios:
//   every change: 1, 4 and 16 subscribers each told of every change of a writer flipping a line
//                 1,000 times a second, against the changes written
//   owner's rate: an owner's watch (flat out) with 16 subscribers, against with none
//   served rate:  the owner's samples for a subscriber at its fastest (what a served
//                 `watch --interval 0` sees), against the owner's own watch flat out
//   latency:      from the owner's sample to a subscriber's read, against a line's way through
//                 a bare Unix socket from one thread to another
// Prints a JSON list of rows (name, value, unit, baseline, ratio, target, met) on stdout.
//   bench_subscribe
#include "Rows.h"
#include "port/owning/OpenPort.h"
#include "port/owning/Owner.h"
#include "port/owning/ServedPort.h"
#include "port/owning/Subscription.h"
#include "port/owning/Subscriptions.h"
#include "port/timing/Watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::median;
using bench::print;
using bench::Row;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

port::Request subscribeRequest(std::chrono::nanoseconds interval)
{
    port::Request request;
    request.op = port::Request::Op::Subscribe;
    request.registers = {port::Register::Data};
    request.interval = interval;
    return request;
}

// Writes data through the owner, each write a change, at least a millisecond apart: one that
// came late does not make the next crowd in (two flips within one sample would cancel out).
class Flipper
{
public:
    explicit Flipper(port::Owner& owner, int count) : client(port::ServedPort::connect(owner.socketPath()))
    {
        thread = std::thread([this, count] {
            for (int n = 1; n <= count; ++n) {
                client->write(port::Register::Data, static_cast<std::uint8_t>(n & 1));
                std::this_thread::sleep_until(Clock::now() + 1ms);
            }
        });
    }
    ~Flipper() { thread.join(); }

private:
    std::unique_ptr<port::ServedPort> client;
    std::thread thread;
};

// Changes each of n subscribers is told of while the writer makes `changes`: the fewest any got.
double fewestTold(port::Owner& owner, int subscribers, int changes,
                  std::vector<double>* latenciesUs = nullptr)
{
    port::ServedPort::connect(owner.socketPath())->write(port::Register::Data, 0);
    std::vector<std::unique_ptr<port::Subscription>> followers;
    for (int i = 0; i < subscribers; ++i)
        followers.push_back(port::Subscription::open(owner.socketPath(), subscribeRequest(100us)));
    std::vector<int> told(static_cast<std::size_t>(subscribers), 0);
    std::vector<std::thread> readers;
    std::atomic<bool> written{false};
    // Told apart: a change the owner's samples never saw (two flips between two of its samples),
    // and one it saw but did not deliver (a gap in seq, or a drop notice).
    std::vector<std::uint64_t> lastSeq(static_cast<std::size_t>(subscribers), 0);
    std::atomic<std::uint64_t> dropped{0};
    for (int i = 0; i < subscribers; ++i)
        readers.emplace_back([&, i] {
            // Until every change is told, or half a second after the last was written.
            std::optional<Clock::time_point> end;
            while (told[static_cast<std::size_t>(i)] < changes && (!end || Clock::now() < *end)) {
                if (!end && written)
                    end = Clock::now() + 500ms;
                for (const port::SubscriptionLine& line :
                     followers[static_cast<std::size_t>(i)]->next(Clock::now() + 50ms)) {
                    if (line.kind == port::SubscriptionLine::Kind::Dropped)
                        dropped += line.dropped;
                    if (line.kind != port::SubscriptionLine::Kind::Change)
                        continue;
                    lastSeq[static_cast<std::size_t>(i)] = line.seq;
                    ++told[static_cast<std::size_t>(i)];
                    if (latenciesUs && i == 0)
                        latenciesUs->push_back(
                            std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch())
                                .count() -
                            static_cast<double>(line.timeNs) / 1e3);
                }
            }
        });
    {
        Flipper flipper(owner, changes);
    }
    written = true;
    for (std::thread& reader : readers)
        reader.join();
    std::uint64_t undelivered = dropped;
    for (std::size_t i = 0; i < told.size(); ++i)
        undelivered += lastSeq[i] - static_cast<std::uint64_t>(told[i]);
    const std::uint64_t seen = *std::max_element(lastSeq.begin(), lastSeq.end());
    if (seen < static_cast<std::uint64_t>(changes) || undelivered != 0)
        std::fprintf(
            stderr, "bench_subscribe: %d subscribers: the owner saw %llu of %d changes, %llu not delivered\n",
            subscribers, static_cast<unsigned long long>(seen), changes,
            static_cast<unsigned long long>(undelivered));
    return *std::min_element(told.begin(), told.end());
}

Row everyChange(port::Owner& owner, int subscribers)
{
    constexpr int changes = 1000;
    std::vector<double> fewest;
    for (int round = 0; round < 3; ++round)
        fewest.push_back(fewestTold(owner, subscribers, changes));
    const double worst = *std::min_element(fewest.begin(), fewest.end());
    return {"every_change_" + std::to_string(subscribers) + "_subscribers",
            worst,
            "changes",
            double(changes),
            worst / changes,
            "ratio >= 1 (none lost)",
            worst >= changes};
}

class NoSink final : public port::ChangeSink
{
public:
    void begin(std::span<const port::Register>) override {}
    void change(const port::Change&) override {}
    void end(std::int64_t, int) override {}
};

double watchRate(port::Owner& owner)
{
    port::WatchPlan plan;
    plan.registers = {port::Register::Status};
    plan.interval = 0ns;
    plan.duration = 500ms;
    plan.betweenBatches = [&owner] { owner.letOthersIn(); };
    NoSink sink;
    const port::WatchSummary summary =
        owner.withPort([&](port::Port& own) { return port::watch(own, plan, sink); });
    return static_cast<double>(summary.samples) / std::chrono::duration<double>(summary.elapsed).count();
}

Row ownersRateWithSubscribers(port::Owner& owner)
{
    std::vector<double> with, without, ratios;
    for (int round = 0; round < 7; ++round) {
        without.push_back(watchRate(owner));
        {
            std::vector<std::unique_ptr<port::Subscription>> followers;
            for (int i = 0; i < 16; ++i)
                followers.push_back(port::Subscription::open(owner.socketPath(), subscribeRequest(1ms)));
            with.push_back(watchRate(owner));
        }
        ratios.push_back(with.back() / without.back());
    }
    const double ratio = median(ratios);
    return {"owner_watch_rate_16_subscribers",
            median(with) / 1e3,
            "k/s",
            median(without) / 1e3,
            ratio,
            "ratio >= 0.9",
            ratio >= 0.9};
}

// The owner's subscription loop, as the owner runs it, its samples counted.
double subscriptionSampleRate(port::Owner& owner)
{
    std::atomic<std::uint64_t> samples{0};
    port::Subscriptions subscriptions([&](const std::vector<port::Register>&) {
        ++samples;
        port::Subscriptions::Sampled sampled;
        owner.withPort([&](port::Port& own) { sampled.values[0] = own.read(port::Register::Data); });
        return sampled;
    });
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    port::Request request = subscribeRequest(0us);
    subscriptions.adopt(pair[0], request, {});
    std::atomic<bool> done{false};
    std::thread drain([&] {
        char buffer[4096];
        while (!done)
            if (recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT) <= 0)
                std::this_thread::sleep_for(1ms);
    });
    std::this_thread::sleep_for(50ms);
    const std::uint64_t before = samples;
    const auto start = Clock::now();
    std::this_thread::sleep_for(500ms);
    const double rate =
        static_cast<double>(samples - before) / std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    drain.join();
    close(pair[1]);
    return rate;
}

Row servedRate(port::Owner& owner)
{
    std::vector<double> served, own, ratios;
    for (int round = 0; round < 7; ++round) {
        served.push_back(subscriptionSampleRate(owner));
        own.push_back(watchRate(owner));
        ratios.push_back(served.back() / own.back());
    }
    const double ratio = median(ratios);
    return {"served_watch_rate", median(served) / 1e3, "k/s", median(own) / 1e3, ratio,
            "ratio >= 0.9",      ratio >= 0.9};
}

// A line stamped with its sending time, read by another thread: the way's own cost.
double bareLatencyUs(int count)
{
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    std::vector<double> latencies;
    std::thread reader([&] {
        char buffer[64];
        for (int i = 0; i < count; ++i) {
            std::size_t got = 0;
            std::int64_t sent = 0;
            while (got < sizeof sent)
                got += static_cast<std::size_t>(recv(pair[1], buffer + got, sizeof sent - got, 0));
            std::memcpy(&sent, buffer, sizeof sent);
            latencies.push_back(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                        Clock::now().time_since_epoch())
                                                        .count() -
                                                    sent) /
                                1e3);
        }
    });
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        send(pair[0], &now, sizeof now, MSG_NOSIGNAL);
        next += 1ms;
        std::this_thread::sleep_until(next);
    }
    reader.join();
    close(pair[0]);
    close(pair[1]);
    return median(latencies);
}

Row latency(port::Owner& owner)
{
    std::vector<double> own, bare, ratios;
    for (int round = 0; round < 5; ++round) {
        std::vector<double> latencies;
        fewestTold(owner, 1, 300, &latencies);
        own.push_back(median(latencies));
        bare.push_back(bareLatencyUs(300));
        ratios.push_back(own.back() / bare.back());
    }
    const double ratio = median(ratios);
    return {"event_latency", median(own), "us", median(bare), ratio, "ratio <= 2", ratio <= 2};
}

} // namespace

int main()
{
    const std::string runtime =
        std::filesystem::temp_directory_path().string() + "/bench-subscribe-" + std::to_string(getpid());
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::vector<Row> rows;
    {
        port::Owner owner(port::openPort("sim", ""));
        for (int subscribers : {1, 4, 16})
            rows.push_back(everyChange(owner, subscribers));
        rows.push_back(ownersRateWithSubscribers(owner));
        rows.push_back(servedRate(owner));
        rows.push_back(latency(owner));
    }
    print(rows);
    std::filesystem::remove_all(runtime);
    bool met = true;
    for (const Row& r : rows)
        met = met && r.met;
    return met ? 0 : 1;
}
