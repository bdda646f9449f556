// Sharing a port through its owner, on the simulated port, each figure against its floor in
// the same run, rounds interleaved, medians of the per-round ratios:
//   served:     a command served by the owner against the same command claiming the port itself
//   round trip: one request to the owner against a bare Unix-socket echo of a line as long
//   watch:      an owner's sampling rate while a client writes 1,000 times a second, against alone
// Prints a JSON list of rows (name, value, unit, baseline, ratio, target, met) on stdout.
//   bench_owner VOLTARIX_PORT
#include "Rows.h"
#include "port/access/SimPort.h"
#include "port/owning/OpenPort.h"
#include "port/owning/Owner.h"
#include "port/owning/ServedPort.h"
#include "port/timing/Watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Each measurement runs rounds that time the owner's path and its floor back to back, keeps one
// ratio per round and returns a row holding the median of those ratios. main points
// XDG_RUNTIME_DIR at one folder and opens a single owner there, which all three measurements
// share. The first spawns the tool as a child process and tells the two sides apart only by the
// folder in the child's environment. The other two run inside this process, with helper threads
// that are joined before the row is built.
extern char** environ;

namespace {

using bench::median;
using bench::print;
using bench::Row;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One run of the tool on the simulated port whose registers and owner live in runtime.
double runTool(const std::string& tool, const std::string& runtime)
{
    // The inherited XDG_RUNTIME_DIR is left out before the new one is added, since with two
    // entries of one name a lookup may find the old one. The 16 is the length of the prefix with
    // its equals sign.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
            env.push_back(*e);
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    // The pointers are taken only once env is complete: a later push_back could move the strings
    // and leave them dangling.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string a0 = tool, a1 = "-p", a2 = "sim", a3 = "read";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output is dropped so that it does not mix with the JSON on this program's
    // stdout.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The environment and arguments are ready by now, so the time covers the spawn, the command's
    // run and its reaping.
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        std::fprintf(stderr, "bench_owner: cannot run %s\n", tool.c_str());
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_owner: %s -p sim read failed\n", tool.c_str());
        std::exit(1);
    }
    return secondsSince(start) * 1e3;
}

Row servedAgainstAlone(const std::string& tool, const std::string& ownerRuntime,
                       const std::string& aloneRuntime)
{
    // Ten pairs of runs give one median per side, and those two give the round's ratio: 1.2 ms
    // served against 1.0 ms alone is 1.2. The row's ratio is the median of the 15 ratios, so it
    // can differ from the quotient of the two times printed beside it.
    std::vector<double> served, alone, ratios;
    for (int round = 0; round < 15; ++round) {
        std::vector<double> s, a;
        for (int i = 0; i < 10; ++i) {
            s.push_back(runTool(tool, ownerRuntime));
            a.push_back(runTool(tool, aloneRuntime));
        }
        served.push_back(median(s));
        alone.push_back(median(a));
        ratios.push_back(served.back() / alone.back());
    }
    const double ratio = median(ratios);
    return {"served_read", median(served), "ms", median(alone), ratio, "ratio <= 1.2", ratio <= 1.2};
}

// A line in, the same line out: the least a round trip over a Unix socket costs.
void echo(int listening)
{
    const int fd = accept(listening, nullptr, nullptr);
    char buffer[4096];
    ssize_t n;
    // Serves one connection until its peer closes, when recv returns 0; that is what lets the
    // thread be joined.
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        if (send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
            break;
    close(fd);
}

int connectTo(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        std::exit(1);
    return fd;
}

double echoRoundTripUs(int fd, int count)
{
    const std::string line = "{\"op\":\"read\",\"register\":\"data\"}\n";
    char buffer[256];
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        // A stream socket may hand the line back in pieces, so a round trip ends only when as many
        // bytes as were sent have returned.
        std::size_t got = 0;
        while (got < line.size())
            got += static_cast<std::size_t>(recv(fd, buffer, sizeof buffer, 0));
    }
    return secondsSince(start) * 1e6 / count;
}

Row roundTripAgainstEcho(port::Owner& owner, const std::string& folder)
{
    const std::string echoPath = folder + "/echo";
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, echoPath.c_str(), sizeof address.sun_path - 1);
    bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(listening, 1);
    // The socket already listens, so the connect below succeeds even if the thread has not reached
    // accept yet.
    std::thread echoer(echo, listening);
    const int echoFd = connectTo(echoPath);
    // Both connections are made once, before the rounds, so neither side's figure includes
    // connecting.
    auto served = port::ServedPort::connect(owner.socketPath());
    constexpr int count = 2000;
    std::vector<double> own, bare, ratios;
    for (int round = 0; round < 15; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i)
            served->read(port::Register::Data);
        own.push_back(secondsSince(start) * 1e6 / count);
        bare.push_back(echoRoundTripUs(echoFd, count));
        ratios.push_back(own.back() / bare.back());
    }
    // Closing this end comes before the join: the echo thread would otherwise wait in recv for
    // ever.
    close(echoFd);
    echoer.join();
    close(listening);
    const double ratio = median(ratios);
    return {"owner_round_trip", median(own), "us", median(bare), ratio, "ratio <= 2", ratio <= 2};
}

// Drops everything it is given, so that output costs the sampling nothing; the count comes from
// the watch's summary.
class CountingSink final : public port::ChangeSink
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
    plan.interval = std::chrono::nanoseconds(0);
    plan.duration = std::chrono::milliseconds(500);
    // As watch --interval 0 does: the port kept, others let in between batches.
    plan.betweenBatches = [&owner] { owner.letOthersIn(); };
    CountingSink sink;
    const port::WatchSummary summary =
        owner.withPort([&](port::Port& own) { return port::watch(own, plan, sink); });
    // Divides by the time the watch really took, not the 500 ms planned: 600,000 samples in 0.6 s
    // are 1,000,000 a second, shown as 1,000 k/s in the row.
    return static_cast<double>(summary.samples) / std::chrono::duration<double>(summary.elapsed).count();
}

Row watchWhileServing(port::Owner& owner)
{
    std::vector<double> busy, quiet, ratios;
    for (int round = 0; round < 9; ++round) {
        quiet.push_back(watchRate(owner));
        std::atomic<bool> done{false};
        std::thread writer([&] {
            auto client = port::ServedPort::connect(owner.socketPath());
            auto next = Clock::now();
            for (std::uint8_t n = 0; !done; ++n) {
                client->write(port::Register::Data, n);
                // Deadlines advance from the previous deadline, not from the write's end, so the
                // time a write takes does not lower the rate.
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
        });
        busy.push_back(watchRate(owner));
        // Set only after the busy watch has returned, so the writes go on until its end. The join
        // then keeps the writer out of the next quiet watch, and done alive while the thread reads
        // it.
        done = true;
        writer.join();
        ratios.push_back(busy.back() / quiet.back());
    }
    const double ratio = median(ratios);
    // Here a higher figure is better, so the target is a lower bound: 900 k/s busy against 1,000
    // k/s quiet just meets it.
    return {"owner_watch_rate_served",
            median(busy) / 1e3,
            "k/s",
            median(quiet) / 1e3,
            ratio,
            "ratio >= 0.9",
            ratio >= 0.9};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_owner VOLTARIX_PORT\n");
        return 2;
    }
    const std::string ownerRuntime = bench::privateFolder("bench-owner-served");
    const std::string aloneRuntime = bench::privateFolder("bench-owner-alone");
    setenv("XDG_RUNTIME_DIR", ownerRuntime.c_str(), 1);
    std::vector<Row> rows;
    {
        // The owner is made after XDG_RUNTIME_DIR is set, and the enclosing block destroys it
        // before its folder is removed.
        port::Owner owner(port::openPort("sim", ""));
        rows.push_back(servedAgainstAlone(argv[1], ownerRuntime, aloneRuntime));
        rows.push_back(roundTripAgainstEcho(owner, ownerRuntime));
        rows.push_back(watchWhileServing(owner));
    }
    print(rows);
    std::filesystem::remove_all(ownerRuntime);
    std::filesystem::remove_all(aloneRuntime);
    // The rows are printed first, so a missed target still leaves its figures on stdout and shows
    // only in the exit status.
    bool met = true;
    for (const Row& r : rows)
        met = met && r.met;
    return met ? 0 : 1;
}
