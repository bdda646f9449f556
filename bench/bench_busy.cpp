// Timing on a busy machine: two busy loops at normal priority (`sh -c 'while :; do :; done'`,
// started here and always ended here, bounded by `timeout` too) on the machine's processors while
// the real program times, on the simulated port, each in a runtime folder of its own:
//   served triggers: `voltarix-port -p sim serve` and a client asking it 300 triggers of 2 ms,
//       10 ms apart, over the owner's socket: each answer's width_us (error: how far from 2,000 us)
//       and delay_us; meanwhile another client reads the data register through the same owner
//       every 3 ms, its longest wait for an answer
//   owned pulses: `voltarix-port -p sim --json pulse D0 --width 1ms --count 300 --period 2ms`: the
//       widths in its JSON
//   a sequence: `voltarix-port -p sim --json play FILE`, 10,000 data steps 50 us apart: each
//       step's lateness (achieved less asked, from its JSON)
// each with real time granted (this process's own rights: as root, CAP_SYS_NICE) and without
// (`setpriv --bounding-set=-sys_nice,-sys_resource -- prlimit --rtprio=0:0`, as the tests take it
// away), against bench_spinedges, a plain process that spins to the same deadlines and writes the
// simulated port at each edge, under the same load and the same scheduling (run the same way,
// asking for SCHED_FIFO as the tool does). Each kind's runs and its floor's in turns, every other
// round the other first, half a second apart (real time's budget refilled); the samples of all
// rounds pooled, median and p99.
// Targets, with real time: each p99 within 1.2 times the floor's, and no read of the other client
// waiting more than 10 ms. Without real time: information.
// Prints a JSON list of rows on stdout, a line per round on stderr; exits 1 when a target is missed.
//   bench_busy VOLTARIX_PORT [ROUNDS]
#include "Rows.h"
#include "Spawned.h"
#include "port/owning/ServedPort.h"
#include "port/owning/SocketPaths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::Row;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int triggers = 300;
constexpr auto triggerWidth = 2ms;
constexpr auto triggerApart = 10ms;
constexpr std::uint8_t triggerCode = 42;
constexpr auto readApart = 3ms;
constexpr int pulses =
    300; // 0.6 s: under the 0.8 s of spinning after which a timing thread gives real time up
constexpr int steps = 10'000;
constexpr double waitLimitMs = 10;
constexpr const char* loadBound =
    "900"; // seconds: the busy loops end by then whatever becomes of this process

enum class Scheduling { RealTime, Without };

const char* suffix(Scheduling s)
{
    return s == Scheduling::RealTime ? "rt" : "nort";
}

double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

// A command as run under the scheduling asked, bounded in time.
std::vector<std::string> under(Scheduling s, const std::vector<std::string>& command)
{
    std::vector<std::string> out{"timeout", "120"};
    if (s == Scheduling::Without) {
        // As root, RLIMIT_RTPRIO alone does not keep real time away: CAP_SYS_NICE goes too.
        if (geteuid() == 0)
            out.insert(out.end(), {"setpriv", "--bounding-set=-sys_nice,-sys_resource", "--"});
        out.insert(out.end(), {"prlimit", "--rtprio=0:0"});
    }
    out.insert(out.end(), command.begin(), command.end());
    return out;
}

struct Measured
{
    std::vector<double> tool, floor;
    int toolRealTime = 0, floorRealTime = 0, runs = 0; // runs that had real time, of runs
};

struct Figures
{
    Measured triggerWidth, triggerDelay, pulseWidth, stepLateness;
    std::vector<double> otherWaitsMs;
};

std::string contents(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Setup
{
public:
    Setup(std::string tool, std::string folder) : tool(std::move(tool)), folder(std::move(folder)) {}

    // A runtime folder of its own for each run: its own simulated port, its own owner's socket.
    std::string newRuntime()
    {
        const std::string path = folder + "/run-" + std::to_string(++made);
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    bench::Spawned::Options options(const std::string& runtime, const std::string& output) const
    {
        bench::Spawned::Options o;
        o.set = {{"XDG_RUNTIME_DIR", runtime}, {"LC_ALL", "C"}};
        o.unset = {"VOLTARIX_SIM_BROKEN", "VOLTARIX_SIM_SHORTED"};
        o.output = output;
        return o;
    }

    // Its output, once it has ended well; its stderr (warnings) kept apart.
    std::string run(Scheduling s, const std::vector<std::string>& command)
    {
        const std::string runtime = newRuntime();
        bench::Spawned::Options o = options(runtime, runtime + "/output");
        o.errors = runtime + "/errors";
        bench::Spawned process(under(s, command), o);
        const int status = process.wait();
        if (status != 0)
            throw std::runtime_error(command[0] + " " + command[1] + " ended with " + std::to_string(status) +
                                     ": " + contents(o.errors).substr(0, 400));
        return contents(o.output);
    }

    const std::string tool;
    const std::string folder;

private:
    int made = 0;
};

// The load: two busy loops at normal priority, ended when this goes.
class BusyLoops
{
public:
    BusyLoops()
    {
        for (int i = 0; i < 2; ++i)
            loops.push_back(std::make_unique<bench::Spawned>(
                std::vector<std::string>{"timeout", loadBound, "sh", "-c", "while :; do :; done"},
                bench::Spawned::Options{}));
    }

private:
    std::vector<std::unique_ptr<bench::Spawned>> loops;
};

void take(Measured& into, const std::vector<double>& tool, bool toolRealTime)
{
    into.tool.insert(into.tool.end(), tool.begin(), tool.end());
    into.toolRealTime += toolRealTime;
    ++into.runs;
}

void takeFloor(Measured& into, const std::vector<double>& floor, bool floorRealTime)
{
    into.floor.insert(into.floor.end(), floor.begin(), floor.end());
    into.floorRealTime += floorRealTime;
}

std::vector<double> numbers(const nlohmann::json& list)
{
    std::vector<double> out;
    for (const auto& each : list)
        out.push_back(each.get<double>());
    return out;
}

std::vector<double> offFrom(const std::vector<double>& achieved, double asked)
{
    std::vector<double> out;
    for (double each : achieved)
        out.push_back(std::abs(each - asked));
    return out;
}

double microseconds(std::chrono::nanoseconds span)
{
    return std::chrono::duration<double, std::micro>(span).count();
}

// The floor's run: bench_spinedges under the same scheduling.
nlohmann::json floorRun(Setup& setup, Scheduling s, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), VOLTARIX_SPIN_EDGES);
    arguments.push_back("--realtime");
    return nlohmann::json::parse(setup.run(s, arguments));
}

std::unique_ptr<port::ServedPort> awaitOwner(bench::Spawned& owner, const std::string& socket)
{
    for (int tries = 0; tries < 500; ++tries) {
        if (!owner.running())
            break;
        if (auto served = port::ServedPort::connect(socket))
            return served;
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("the owner did not serve at " + socket);
}

// Another client's reads through the owner, a few milliseconds apart: how long each waits.
class OtherClient
{
public:
    explicit OtherClient(const std::string& socket) : port(port::ServedPort::connect(socket))
    {
        if (!port)
            throw std::runtime_error("the other client cannot reach the owner");
        thread = std::thread([this] { readUntilStopped(); });
    }
    ~OtherClient() { stop(); }

    // The waits, in ms.
    std::vector<double> stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        return waits;
    }

private:
    void readUntilStopped()
    {
        auto next = Clock::now();
        while (!stopping) {
            const auto asked = Clock::now();
            port->read(port::Register::Data);
            waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            next = std::max(next + readApart, Clock::now());
            std::this_thread::sleep_until(next);
        }
    }

    std::unique_ptr<port::ServedPort> port;
    std::atomic<bool> stopping{false};
    std::vector<double> waits;
    std::thread thread;
};

void servedTriggers(Setup& setup, Scheduling s, Figures& f)
{
    const std::string runtime = setup.newRuntime();
    bench::Spawned owner(under(s, {setup.tool, "-p", "sim", "serve"}),
                         setup.options(runtime, runtime + "/serve.log"));
    const std::string socket = port::ownerSocketCandidates("sim", runtime + "/voltarix").front();
    const auto client = awaitOwner(owner, socket);
    std::vector<double> widths, delays;
    OtherClient other(socket);
    auto next = Clock::now();
    for (int n = 0; n < triggers; ++n) {
        next += triggerApart;
        std::this_thread::sleep_until(next);
        client->sendTrigger(triggerCode, triggerWidth, 0);
        const auto answer = client->triggerAnswer();
        widths.push_back(answer.widthUs);
        delays.push_back(answer.delayUs);
    }
    const std::vector<double> waits = other.stop();
    f.otherWaitsMs.insert(f.otherWaitsMs.end(), waits.begin(), waits.end());
    take(f.triggerWidth, offFrom(widths, microseconds(triggerWidth)), client->owner().realTime);
    take(f.triggerDelay, delays, client->owner().realTime);
}

void triggerFloor(Setup& setup, Scheduling s, Figures& f)
{
    const auto out = floorRun(setup, s,
                              {"triggers", std::to_string(microseconds(triggerWidth)),
                               std::to_string(microseconds(triggerApart)), std::to_string(triggers)});
    takeFloor(f.triggerWidth, offFrom(numbers(out["widths_us"]), microseconds(triggerWidth)),
              out["realtime"]);
    takeFloor(f.triggerDelay, numbers(out["lateness_us"]), out["realtime"]);
}

void ownedPulses(Setup& setup, Scheduling s, Figures& f)
{
    const auto out =
        nlohmann::json::parse(setup.run(s, {setup.tool, "-p", "sim", "--json", "pulse", "D0", "--width",
                                            "1ms", "--count", std::to_string(pulses), "--period", "2ms"}));
    take(f.pulseWidth, offFrom(numbers(out["achieved_us"]), 1000), out["realtime"]);
}

void pulseFloor(Setup& setup, Scheduling s, Figures& f)
{
    const auto out = floorRun(setup, s, {"pulses", "1000", "2000", std::to_string(pulses)});
    takeFloor(f.pulseWidth, offFrom(numbers(out["widths_us"]), 1000), out["realtime"]);
}

void sequence(Setup& setup, Scheduling s, Figures& f)
{
    const std::string file = setup.folder + "/steps";
    if (!std::filesystem::exists(file))
        std::ofstream(file) << "repeat " << steps / 2 << "\n  +50us data 0x55\n  +50us data 0xAA\nend\n";
    const auto out = nlohmann::json::parse(setup.run(s, {setup.tool, "-p", "sim", "--json", "play", file}));
    std::vector<double> lateness;
    for (const auto& step : out["achieved"])
        lateness.push_back(step["achieved_us"].get<double>() - step["asked_us"].get<double>());
    take(f.stepLateness, lateness, out["realtime"]);
}

void sequenceFloor(Setup& setup, Scheduling s, Figures& f)
{
    const auto out = floorRun(setup, s, {"steps", "50", std::to_string(steps)});
    takeFloor(f.stepLateness, numbers(out["lateness_us"]), out["realtime"]);
}

// Real time's budget refilled between runs (sched_rt_runtime_us), and the machine settled.
void pause()
{
    std::this_thread::sleep_for(500ms);
}

using Run = std::function<void(Setup&, Scheduling, Figures&)>;

void inTurns(Setup& setup, Scheduling s, Figures& f, bool floorFirst, const Run& tool, const Run& floor)
{
    pause();
    (floorFirst ? floor : tool)(setup, s, f);
    pause();
    (floorFirst ? tool : floor)(setup, s, f);
}

void tellRound(int number, Scheduling s, const Figures& f)
{
    const auto p99 = [](const std::vector<double>& v) { return percentile(v, 0.99); };
    std::fprintf(stderr,
                 "bench_busy: after round %d, %s: p99 (us) trigger width %.2f (floor %.2f), pulse width %.2f "
                 "(floor %.2f), step lateness %.2f (floor %.2f); other client's longest wait %.2f ms\n",
                 number, suffix(s), p99(f.triggerWidth.tool), p99(f.triggerWidth.floor),
                 p99(f.pulseWidth.tool), p99(f.pulseWidth.floor), p99(f.stepLateness.tool),
                 p99(f.stepLateness.floor), percentile(f.otherWaitsMs, 1.0));
}

std::vector<std::pair<std::string, double>> realTimeShare(const Measured& m)
{
    return {
        {"runs", m.runs}, {"tool_runs_realtime", m.toolRealTime}, {"floor_runs_realtime", m.floorRealTime}};
}

void addKindRows(std::vector<Row>& rows, const std::string& kind, const Measured& m, Scheduling s,
                 bool targeted)
{
    const std::string name = "load_" + kind + "_" + suffix(s);
    const double median = percentile(m.tool, 0.5), floorMedian = percentile(m.floor, 0.5);
    const double p99 = percentile(m.tool, 0.99), floorP99 = percentile(m.floor, 0.99);
    const double ratio = p99 / floorP99;
    auto more = realTimeShare(m);
    more.push_back({"samples", static_cast<double>(m.tool.size())});
    rows.push_back({name, median, "us", floorMedian, median / floorMedian, "", false, more});
    const bool target = targeted && s == Scheduling::RealTime;
    rows.push_back({name + "_p99",
                    p99,
                    "us",
                    floorP99,
                    ratio,
                    target ? "ratio <= 1.2" : "",
                    ratio <= 1.2,
                    {{"max", percentile(m.tool, 1.0)}, {"floor_max", percentile(m.floor, 1.0)}}});
}

std::vector<Row> rowsOf(const Figures& f, Scheduling s)
{
    std::vector<Row> rows;
    addKindRows(rows, "served_trigger_width_error", f.triggerWidth, s, true);
    // The code is written by the owner's answering thread, ordinary by design: information.
    addKindRows(rows, "served_trigger_delay", f.triggerDelay, s, false);
    addKindRows(rows, "pulse_width_error", f.pulseWidth, s, true);
    addKindRows(rows, "sequence_lateness", f.stepLateness, s, true);
    const double longest = percentile(f.otherWaitsMs, 1.0), typical = percentile(f.otherWaitsMs, 0.5);
    const bool target = s == Scheduling::RealTime;
    rows.push_back(
        {std::string("load_other_client_wait_max_") + suffix(s),
         longest,
         "ms",
         typical,
         longest / typical,
         target ? "<= 10 ms" : "",
         longest <= waitLimitMs,
         {{"p99", percentile(f.otherWaitsMs, 0.99)}, {"reads", static_cast<double>(f.otherWaitsMs.size())}}});
    return rows;
}

std::vector<Row> measure(Setup& setup, int rounds)
{
    Figures figures[2];
    const BusyLoops load;
    std::this_thread::sleep_for(1s); // the loops running before the first run
    for (int round = 0; round < rounds; ++round) {
        for (const Scheduling s : {Scheduling::RealTime, Scheduling::Without}) {
            Figures& f = figures[s == Scheduling::RealTime ? 0 : 1];
            const bool floorFirst = round % 2 == 1;
            inTurns(setup, s, f, floorFirst, servedTriggers, triggerFloor);
            inTurns(setup, s, f, floorFirst, ownedPulses, pulseFloor);
            inTurns(setup, s, f, floorFirst, sequence, sequenceFloor);
            tellRound(round + 1, s, f);
        }
    }
    std::vector<Row> rows = rowsOf(figures[0], Scheduling::RealTime);
    for (Row& row : rowsOf(figures[1], Scheduling::Without))
        rows.push_back(std::move(row));
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_busy VOLTARIX_PORT [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    Setup setup(argv[1], bench::privateFolder("bench-busy"));
    return bench::printWhatItMeasured("bench_busy", setup.folder, [&] { return measure(setup, rounds); });
}
