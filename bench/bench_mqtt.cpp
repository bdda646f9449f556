// The MQTT bridge (`voltarix-port -p sim mqtt`, the real program) against Debian's mosquitto,
// started here on 127.0.0.1 on a free port with a configuration of its own. The simulated port is
// owned by `voltarix-port -p sim serve`, and the bridge is its client, so that each write the
// bridge makes is told by the owner with the time of the write (the owner's own writes are seen
// only by sampling). Each figure against its floor in the same run, rounds in turns (every other
// round in the reverse order):
//   input to message: nAck (looped back from D3 on the simulated port's plug), flipped through
//       the owner once a millisecond, to its state message at a subscriber: from the owner's
//       time of the change (the bridge's JSON states carry it) to the message's arrival;
//   set to pin: from publishing PREFIX/relay/set (QoS 1) to the owner's time of the write of D0,
//       as a subscription to the owner tells it;
//   their floor: the broker's own hop, a message (QoS 1) from one connected client to another
//       subscribed one, plus the owner's own event latency (bench_subscribe's event_latency, on
//       the same owner, flipping D1): the medians, and the p99s of all the rounds' samples;
//   flood: 1,000 input changes a second for SECONDS (60) at QoS 1, the bridge sampling its
//       inputs every 100 us: the changes whose message never came, and the bridge's resident
//       memory at the start, the middle and the end; and for 10 s at the default interval
//       (1 ms), which cannot tell levels that last 1 ms apart: information.
// --set-tcp-nodelay: the broker sends without waiting to gather small writes (mosquitto's
// set_tcp_nodelay; off by default), for the hop and the bridge alike.
// Prints a JSON list of rows (name, value, unit, baseline, ratio, target, met, and figures beside
// them) on stdout, and a line per round on stderr; exits 1 when a target is missed.
//   bench_mqtt VOLTARIX_PORT [SECONDS] [--set-tcp-nodelay]
#include "BrokerProcess.h"
#include "MqttClient.h"
#include "OwnerEventLatency.h"
#include "Rows.h"
#include "Spawned.h"
#include "port/owning/ServedPort.h"
#include "port/owning/SocketPaths.h"
#include "port/owning/Subscription.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Row;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int rounds = 7;
constexpr int perRound = 300;
constexpr int floodRate = 1000; // changes a second
constexpr std::uint8_t d0 = 0x01, d1 = 0x02, d3 = 0x08;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double microseconds(Clock::time_point at, std::int64_t sinceNs)
{
    return static_cast<double>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count() -
               sinceNs) /
           1e3;
}

double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

// The bench's subscriber: the hop's messages and the bridge's door states, each a latency in
// microseconds from the time it carries (the hop's sender's, the owner's time_ns) to its arrival.
class Arrivals
{
public:
    void take(const std::string& topic, const std::string& payload, bool retained, Clock::time_point arrived)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (topic == "bench/status")
            status = payload;
        doors += topic == "bench/door";
        if (topic == wanted && !retained)
            latencies.push_back(microseconds(arrived, sentNs(payload)));
        changed.notify_all();
    }

    void begin(const std::string& topic)
    {
        std::lock_guard<std::mutex> lock(mutex);
        wanted = topic;
        latencies.clear();
    }

    // Once count have come, or within patience of the last that came.
    std::vector<double> await(std::size_t count, Clock::duration patience)
    {
        std::unique_lock<std::mutex> lock(mutex);
        std::size_t seen = latencies.size();
        while (latencies.size() < count && (changed.wait_for(lock, patience, [&] {
                   return latencies.size() != seen;
               }) || seen != latencies.size()))
            seen = latencies.size();
        return latencies;
    }

    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return latencies.size();
    }

    void awaitStatus(const std::string& word)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, 30s, [&] { return status == word; }))
            throw std::runtime_error("the bridge never said " + word);
    }

    // A bridge (re)started says online, then its lines' states once it follows the owner.
    void awaitFollowing(std::size_t doorsBefore)
    {
        awaitStatus("online");
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, 30s, [&] { return doors > doorsBefore; }))
            throw std::runtime_error("the bridge never said its input's state");
    }

    std::size_t doorsSeen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return doors;
    }

private:
    // The hop's payload is its sending time; the bridge's JSON state has it as time_ns.
    static std::int64_t sentNs(const std::string& payload)
    {
        const auto at = payload.find("\"time_ns\":");
        return std::strtoll(payload.c_str() + (at == std::string::npos ? 0 : at + 10), nullptr, 10);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::string wanted;
    std::vector<double> latencies;
    std::string status;
    std::size_t doors = 0; // messages on bench/door, all told
};

struct Setup
{
    bench::MqttClient& publisher;
    Arrivals& arrivals;
    port::ServedPort& ownerPort; // a client of the port's owner
    port::Subscription& ownerData;
    std::string ownerSocket;
};

std::vector<double> hopRound(Setup& s)
{
    s.arrivals.begin("hop");
    for (int n = 0; n < perRound; ++n) {
        const auto start = Clock::now();
        s.publisher.publish("hop", std::to_string(nowNs()), 1);
        std::this_thread::sleep_until(start + 1ms);
    }
    return s.arrivals.await(perRound, 500ms);
}

std::vector<double> inputRound(Setup& s)
{
    s.arrivals.begin("bench/door");
    for (int n = 1; n <= perRound; ++n) {
        const auto start = Clock::now();
        s.ownerPort.update(port::Register::Data, d3, n & 1 ? d3 : 0);
        std::this_thread::sleep_until(start + 1ms);
    }
    return s.arrivals.await(perRound, 500ms);
}

// The owner's next change of D0, within 2 s: its time.
std::optional<std::int64_t> nextD0Change(port::Subscription& data)
{
    const auto deadline = Clock::now() + 2s;
    while (Clock::now() < deadline)
        for (const port::SubscriptionLine& line : data.next(deadline))
            if (line.kind == port::SubscriptionLine::Kind::Change && (line.changed & d0))
                return line.timeNs;
    return std::nullopt;
}

std::vector<double> setRound(Setup& s)
{
    while (!s.ownerData.next(Clock::now()).empty()) // what came before, read and left
        ;
    bool on = !(s.ownerPort.read(port::Register::Data) & d0);
    std::vector<double> latencies;
    for (int n = 0; n < perRound; ++n, on = !on) {
        const auto start = Clock::now();
        s.publisher.publish("bench/relay/set", on ? "ON" : "OFF", 1);
        const auto written = nextD0Change(s.ownerData);
        if (!written) {
            std::fprintf(stderr, "bench_mqtt: a set was never written\n");
            continue;
        }
        latencies.push_back(-microseconds(start, *written));
        std::this_thread::sleep_until(start + 1ms);
    }
    return latencies;
}

struct Samples
{
    std::vector<double> hop, event, input, set;
    std::vector<double> inputRatios, setRatios; // per round, against hop + event medians
};

Samples measureInTurns(Setup& s)
{
    Samples all;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> hop, event, input, set;
        const auto steps = std::vector<std::function<void()>>{
            [&] { hop = hopRound(s); },
            [&] { event = bench::ownerEventLatenciesUs(s.ownerSocket, d1, perRound); },
            [&] { input = inputRound(s); }, [&] { set = setRound(s); }};
        if (round % 2)
            std::for_each(steps.rbegin(), steps.rend(), [](const auto& step) { step(); });
        else
            std::for_each(steps.begin(), steps.end(), [](const auto& step) { step(); });
        const double floor = bench::median(hop) + bench::median(event);
        all.inputRatios.push_back(bench::median(input) / floor);
        all.setRatios.push_back(bench::median(set) / floor);
        std::fprintf(stderr,
                     "bench_mqtt: round %d: median (p99) us: hop %.1f (%.1f), event %.1f (%.1f), input %.1f "
                     "(%.1f), set %.1f (%.1f); %zu/%zu/%zu/%zu of %d\n",
                     round + 1, bench::median(hop), percentile(hop, 0.99), bench::median(event),
                     percentile(event, 0.99), bench::median(input), percentile(input, 0.99),
                     bench::median(set), percentile(set, 0.99), hop.size(), event.size(), input.size(),
                     set.size(), perRound);
        for (auto [from, to] :
             {std::pair{&hop, &all.hop}, {&event, &all.event}, {&input, &all.input}, {&set, &all.set}})
            to->insert(to->end(), from->begin(), from->end());
    }
    return all;
}

std::vector<Row> latencyRows(const Samples& all)
{
    std::vector<Row> rows;
    const double medianFloor = bench::median(all.hop) + bench::median(all.event);
    const double p99Floor = percentile(all.hop, 0.99) + percentile(all.event, 0.99);
    const auto add = [&](const std::string& name, const std::vector<double>& samples,
                         const std::vector<double>& ratios) {
        const double ratio = bench::median(ratios);
        rows.push_back({name,
                        bench::median(samples),
                        "us",
                        medianFloor,
                        ratio,
                        "ratio <= 1.2",
                        ratio <= 1.2,
                        {{"hop_us", bench::median(all.hop)},
                         {"event_us", bench::median(all.event)},
                         {"samples", double(samples.size())},
                         {"rounds", double(rounds)}}});
        const double p99 = percentile(samples, 0.99);
        rows.push_back({name + "_p99",
                        p99,
                        "us",
                        p99Floor,
                        p99 / p99Floor,
                        "ratio <= 1.2",
                        p99 / p99Floor <= 1.2,
                        {{"hop_us", percentile(all.hop, 0.99)}, {"event_us", percentile(all.event, 0.99)}}});
    };
    add("mqtt_input_to_message", all.input, all.inputRatios);
    add("mqtt_set_to_pin", all.set, all.setRatios);
    return rows;
}

int resubscriptions(const std::string& bridgeLog)
{
    std::ifstream in(bridgeLog);
    int count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.find("dropped") != std::string::npos;
    return count;
}

// A bridge process and its file, started anew with the sampling interval asked.
class BridgeRun
{
public:
    BridgeRun(const std::string& tool, const std::string& folder, int brokerPort, const std::string& interval)
        : log(folder + "/bridge-" + interval + ".log")
    {
        const std::string conf = folder + "/bridge-" + interval + ".conf";
        std::ofstream(conf) << "[broker]\nurl = mqtt://127.0.0.1:" << brokerPort
                            << "\n\n[bridge]\nprefix = bench\njson = on\ndiscovery = off\ninterval = "
                            << interval << "\n\n[input door]\npin = nAck\n\n[output relay]\npin = D0\n";
        process = std::make_unique<bench::Spawned>(std::vector<std::string>{tool, "-p", "sim", "mqtt", conf},
                                                   portOptions(folder, log));
    }

    static bench::Spawned::Options portOptions(const std::string& folder, const std::string& output)
    {
        bench::Spawned::Options options;
        options.set = {
            {"XDG_RUNTIME_DIR", folder + "/runtime"}, {"VOLTARIX_ROOT", folder + "/root"}, {"LC_ALL", "C"}};
        options.unset = {"VOLTARIX_SIM_BROKEN", "VOLTARIX_SIM_SHORTED", "VOLTARIX_MQTT_PASSWORD",
                         "VOLTARIX_MQTT_USERNAME"};
        options.output = output;
        return options;
    }

    std::string log;
    std::unique_ptr<bench::Spawned> process;
};

struct Flooded
{
    int changes = 0;
    double told = 0, ownerSaw = 0, startMiB = 0, middleMiB = 0, endMiB = 0;
    std::vector<double> latencies;
};

// floodRate input changes a second for seconds, and what came of them at the subscriber.
Flooded flood(Setup& s, bench::Spawned& bridge, int seconds)
{
    Flooded f;
    f.changes = floodRate * seconds;
    s.arrivals.begin("bench/door");
    // What the owner's sampling saw of nAck, as a subscriber at 100 us sees it: a change lost
    // before the bridge was never seen by the owner.
    port::Request request;
    request.op = port::Request::Op::Subscribe;
    request.registers = {port::Register::Status};
    request.interval = 100us;
    const auto status = port::Subscription::open(s.ownerSocket, request);
    std::atomic<bool> written{false};
    std::thread watcher([&] {
        for (auto end = Clock::time_point::max(); Clock::now() < end;) {
            if (written && end == Clock::time_point::max())
                end = Clock::now() + 1s;
            for (const port::SubscriptionLine& line : status->next(Clock::now() + 50ms))
                f.ownerSaw += line.kind == port::SubscriptionLine::Kind::Change && (line.changed & 0x40);
        }
    });
    f.startMiB = bridge.residentMiB();
    auto next = Clock::now();
    for (int n = 1; n <= f.changes; ++n) {
        s.ownerPort.update(port::Register::Data, d3, n & 1 ? d3 : 0);
        if (n == f.changes / 2)
            f.middleMiB = bridge.residentMiB();
        next += std::chrono::microseconds(1'000'000 / floodRate);
        std::this_thread::sleep_until(next);
    }
    f.endMiB = bridge.residentMiB();
    written = true;
    watcher.join();
    f.latencies = s.arrivals.await(f.changes, 2s);
    f.told = double(f.latencies.size());
    std::fprintf(stderr,
                 "bench_mqtt: flood: %d changes in %d s, %.0f seen by the owner, %.0f told; bridge %.2f / "
                 "%.2f / %.2f MiB\n",
                 f.changes, seconds, f.ownerSaw, f.told, f.startMiB, f.middleMiB, f.endMiB);
    return f;
}

Row lostRow(const std::string& name, const Flooded& f, int seconds, const std::string& bridgeLog, bool target)
{
    const double lost = std::max(0.0, f.changes - f.told);
    return {name,
            lost,
            "changes",
            double(f.changes),
            f.told / f.changes,
            target ? "none lost" : "",
            lost == 0,
            {{"told", f.told},
             {"owner_saw", f.ownerSaw},
             {"seconds", double(seconds)},
             {"latency_median_us", bench::median(f.latencies)},
             {"latency_p99_us", percentile(f.latencies, 0.99)},
             {"bridge_resubscribed", double(resubscriptions(bridgeLog))}}};
}

Row memoryRow(const Flooded& f)
{
    return {"mqtt_flood_bridge_memory",
            f.endMiB,
            "MiB",
            f.startMiB,
            f.endMiB / f.startMiB,
            "+1 MiB at most",
            f.endMiB - f.startMiB <= 1.0,
            {{"middle_MiB", f.middleMiB}, {"growth_MiB", f.endMiB - f.startMiB}}};
}

template <class Ready> void awaitReady(Ready&& ready, const std::string& what)
{
    const auto deadline = Clock::now() + 30s;
    while (!ready()) {
        if (Clock::now() > deadline)
            throw std::runtime_error(what);
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<Row> run(const std::string& tool, int seconds, const std::string& folder, bool noDelay)
{
    for (const char* sub : {"broker", "runtime", "root"})
        std::filesystem::create_directories(folder + "/" + sub);
    std::filesystem::permissions(folder + "/runtime", std::filesystem::perms::owner_all);
    bench::BrokerProcess broker(folder + "/broker", noDelay ? "set_tcp_nodelay true\n" : "");
    bench::Spawned owner({tool, "-p", "sim", "serve"}, BridgeRun::portOptions(folder, folder + "/serve.log"));
    const std::string socket = port::ownerSocketCandidates("sim", folder + "/runtime/voltarix").front();
    std::unique_ptr<port::ServedPort> ownerPort;
    awaitReady([&] { return owner.running() && (ownerPort = port::ServedPort::connect(socket)); },
               "the port's owner did not serve at " + socket + "; see " + folder + "/serve.log");

    Arrivals arrivals;
    bench::MqttClient subscriber(
        "bench-subscriber", broker.port(),
        [&](const std::string& topic, const std::string& payload, bool retained, Clock::time_point arrived) {
            arrivals.take(topic, payload, retained, arrived);
        });
    for (const char* topic : {"bench/status", "bench/door", "hop"})
        subscriber.subscribe(topic, 1);
    bench::MqttClient publisher("bench-publisher", broker.port());
    port::Request request;
    request.op = port::Request::Op::Subscribe;
    request.registers = {port::Register::Data};
    request.interval = 1ms;
    const auto ownerData = port::Subscription::open(socket, request);
    Setup setup{publisher, arrivals, *ownerPort, *ownerData, socket};

    std::vector<Row> rows;
    {
        const std::size_t doors = arrivals.doorsSeen();
        BridgeRun bridge(tool, folder, broker.port(), "1ms");
        arrivals.awaitFollowing(doors);
        rows = latencyRows(measureInTurns(setup));
        const Flooded f = flood(setup, *bridge.process, 10);
        rows.push_back(lostRow("mqtt_flood_lost_interval_1ms", f, 10, bridge.log, false));
    }
    arrivals.awaitStatus("offline");
    const std::size_t doors = arrivals.doorsSeen();
    BridgeRun bridge(tool, folder, broker.port(), "100us");
    arrivals.awaitFollowing(doors);
    const Flooded f = flood(setup, *bridge.process, seconds);
    rows.push_back(lostRow("mqtt_flood_lost", f, seconds, bridge.log, true));
    rows.push_back(memoryRow(f));
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_mqtt VOLTARIX_PORT [SECONDS] [--set-tcp-nodelay]\n");
        return 2;
    }
    const bool noDelay = std::string(argv[argc - 1]) == "--set-tcp-nodelay";
    const int seconds = argc > 2 + noDelay ? std::atoi(argv[2]) : 60;
    const std::string folder = bench::privateFolder("bench-mqtt");
    return bench::printWhatItMeasured("bench_mqtt", folder,
                                      [&] { return run(argv[1], seconds, folder, noDelay); });
}
