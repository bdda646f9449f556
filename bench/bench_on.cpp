// `voltarix-port on` on the simulated port, from a change of a pin to the start of the command it
// runs, against a bare fork and exec of the same command, in the same run, rounds interleaved:
//   on_latency_interval_0:  `on D0 both --interval 0` (sampling flat out), from the write to the
//                           data register to the command's entry, against fork, exec and the same
//                           command's entry; the median of the per-round ratios
//   on_latency_p99_interval_0_information: the 99th percentile of those latencies against the
//                           floor's; no target
//   on_latency_interval_1ms_information: the same at on's default interval, whose sampling alone
//                           adds up to 1 ms to a change; no target
// The command is this program run as `bench_on --stamp FIFO`: it writes its CLOCK_MONOTONIC time
// at entry to FIFO, so that both sides run the very same program.
// Prints a JSON list of rows (name, value, unit, baseline, ratio, target, met) on stdout; rows for
// information have no target and no met.
//   bench_on VOLTARIX_PORT
#include "Rows.h"
#include "port/access/SimPort.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using bench::median;
using bench::print;
using bench::Row;

using Clock = std::chrono::steady_clock;

constexpr int rounds = 200;
constexpr int timeoutMs = 10000;

double p99(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() * 99 / 100];
}

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The command both sides run: its time at entry, to the FIFO the bench reads.
int stamp(std::int64_t entryNs, const char* fifo)
{
    const int fd = open(fifo, O_WRONLY | O_APPEND | O_CLOEXEC);
    return fd >= 0 && write(fd, &entryNs, sizeof entryNs) == static_cast<ssize_t>(sizeof entryNs) ? 0 : 1;
}

// The stamps' way back: a FIFO held open for reading and writing by the bench, so that a
// stamp's open never waits and a read waits for the next stamp.
class Stamps
{
public:
    explicit Stamps(const std::string& folder) : fifo(folder + "/stamps")
    {
        if (mkfifo(fifo.c_str(), 0600) != 0 || (fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC)) < 0)
            throw std::runtime_error("cannot make the FIFO " + fifo + ": " + std::strerror(errno));
    }
    ~Stamps() { close(fd); }
    Stamps(const Stamps&) = delete;
    Stamps& operator=(const Stamps&) = delete;

    const std::string& path() const { return fifo; }

    std::int64_t next() const
    {
        pollfd ready = {fd, POLLIN, 0};
        std::int64_t ns = 0;
        if (poll(&ready, 1, timeoutMs) != 1 || read(fd, &ns, sizeof ns) != static_cast<ssize_t>(sizeof ns))
            throw std::runtime_error("no stamp came within " + std::to_string(timeoutMs / 1000) + " s");
        return ns;
    }

private:
    std::string fifo;
    int fd = -1;
};

// The floor: fork, exec the stamp, wait for it.
double forkExecUs(const Stamps& stamps, const std::string& self)
{
    const std::int64_t t0 = nowNs();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(self.c_str(), self.c_str(), "--stamp", stamps.path().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the stamp run by fork and exec failed");
    return static_cast<double>(stamps.next() - t0) / 1e3;
}

// `voltarix-port -p sim on D0 both` running the stamp, its standard error read line by line:
// its start, and each run's end, which tells that the command is done before the next change.
class OnProcess
{
public:
    OnProcess(const std::string& tool, const std::string& interval, const std::string& self,
              const std::string& fifo)
    {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        errFd = err[0];
        std::vector<std::string> words = {tool,         "-p",     "sim", "on", "D0",      "both",
                                          "--interval", interval, "--",  self, "--stamp", fifo};
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const int error = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(err[1]);
        if (error != 0)
            throw std::runtime_error("cannot run " + tool + ": " + std::strerror(error));
    }
    ~OnProcess()
    {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        close(errFd);
    }
    OnProcess(const OnProcess&) = delete;
    OnProcess& operator=(const OnProcess&) = delete;

    // Until its first sample is taken: from then on every change is an event.
    void waitForStart()
    {
        std::string said;
        for (std::string line; (line = nextLine(said)).find("; Ctrl-C stops") == std::string::npos;)
            said += line + "\n";
    }

    void waitForRunEnd()
    {
        const std::string line = nextLine();
        if (line.find("exited with status 0") == std::string::npos)
            throw std::runtime_error("on said: " + line);
    }

private:
    // The next line on its standard error; earlier is what it said before, for the message
    // when it says no more.
    std::string nextLine(const std::string& earlier = {})
    {
        std::size_t end;
        while ((end = pending.find('\n')) == std::string::npos) {
            pollfd ready = {errFd, POLLIN, 0};
            char chunk[4096];
            ssize_t got = 0;
            if (poll(&ready, 1, timeoutMs) != 1 || (got = read(errFd, chunk, sizeof chunk)) <= 0)
                throw std::runtime_error("on said no more: " + earlier + pending);
            pending.append(chunk, static_cast<std::size_t>(got));
        }
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
    }

    pid_t pid = 0;
    int errFd = -1;
    std::string pending;
};

// One change of D0, written straight to the simulated port's registers, to the stamp of the
// command on ran for it.
double onUs(OnProcess& on, port::SimPort& sim, const Stamps& stamps, std::uint8_t& data)
{
    data ^= 1;
    const std::int64_t t0 = nowNs();
    sim.write(port::Register::Data, data);
    const std::int64_t at = stamps.next();
    on.waitForRunEnd();
    return static_cast<double>(at - t0) / 1e3;
}

struct Latencies
{
    std::vector<double> on, floor, ratios;
};

Latencies measure(const std::string& tool, const std::string& interval, const std::string& self,
                  const Stamps& stamps)
{
    port::SimPort sim;
    std::uint8_t data = 0;
    sim.write(port::Register::Data, data);
    OnProcess on(tool, interval, self, stamps.path());
    on.waitForStart();
    Latencies l;
    for (int round = 0; round < rounds; ++round) {
        l.floor.push_back(forkExecUs(stamps, self));
        l.on.push_back(onUs(on, sim, stamps, data));
        l.ratios.push_back(l.on.back() / l.floor.back());
    }
    return l;
}

std::vector<Row> rowsOf(const Latencies& flatOut, const Latencies& everyMs)
{
    const double ratio = median(flatOut.ratios);
    return {{"on_latency_interval_0", median(flatOut.on), "us", median(flatOut.floor), ratio, "ratio <= 1.2",
             ratio <= 1.2},
            {"on_latency_p99_interval_0_information", p99(flatOut.on), "us", p99(flatOut.floor),
             p99(flatOut.on) / p99(flatOut.floor), "", true},
            {"on_latency_interval_1ms_information", median(everyMs.on), "us", median(everyMs.floor),
             median(everyMs.ratios), "", true}};
}

} // namespace

int main(int argc, char** argv)
{
    const std::int64_t entryNs = nowNs(); // first of all: the stamp's time is its entry
    if (argc == 3 && std::strcmp(argv[1], "--stamp") == 0)
        return stamp(entryNs, argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_on VOLTARIX_PORT\n");
        return 2;
    }
    // The simulated port's registers and its owner's socket in a folder of the bench's own, and
    // the kernel's files looked for in an empty tree, which on and the stamps inherit; the plug intact.
    const std::string runtime = bench::privateFolder("bench-on");
    std::filesystem::create_directory(runtime + "/root");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("VOLTARIX_ROOT", (runtime + "/root").c_str(), 1);
    unsetenv("VOLTARIX_SIM_BROKEN");
    unsetenv("VOLTARIX_SIM_SHORTED");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<Row> rows;
    try {
        const Stamps stamps(runtime);
        const Latencies flatOut = measure(argv[1], "0", self, stamps);
        const Latencies everyMs = measure(argv[1], "1ms", self, stamps);
        rows = rowsOf(flatOut, everyMs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_on: %s\n", e.what());
        std::filesystem::remove_all(runtime);
        return 1;
    }
    print(rows);
    std::filesystem::remove_all(runtime);
    return bench::exitStatus(rows);
}
