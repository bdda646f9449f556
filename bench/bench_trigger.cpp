// Triggers on the simulated port, a client's through the port's owner against the owner's own:
//   width: 1,000 triggers of 2 ms and 1,000 of 5 ms asked by a client (a TriggerSender on a
//          ServedPort: the owner times them, as `trigger` does when another command owns the
//          port) against the same sent by the owning process itself (a TriggerSender on the
//          owner's sharing port, as `trigger` does when it owns the port), in blocks of 100 in
//          turns: how far each achieved width is from the width asked (|off|), median and p99,
//          served against own, over all the triggers of a kind
//   delay: from the call to the code's write, each call made after a 20 ms sleep (as a trial's
//          trigger finds its thread), owned and served, each against a plain data write the same
//          way from the same sleep (the owner's own write; a client's write through the owner); for the
//          reader (no target), with the owner's own part of the served delay, and a byte's way over a Unix
//          socket to a thread asleep in poll() after the same sleep
// The code's write is timed where it happens: the owner's port is wrapped in one that notes the
// middle of the first write of the code after each call (StampedPort). Owner, client and bench
// are one process, so one clock times the call and the write. A command run apart (`trigger
// --stdin`) refuses an owner whose simulated port does not say its plug, as a wrapped one does
// not: that way is not timed here.
// Prints a JSON list of rows (name, value, unit, baseline, ratio, target, met) on stdout; exits 1
// when a target is missed.
//   bench_trigger
#include "Rows.h"
#include "StampedPort.h"
#include "port/access/BorrowedPort.h"
#include "port/access/SharedPort.h"
#include "port/owning/OpenPort.h"
#include "port/owning/Owner.h"
#include "port/owning/ServedPort.h"
#include "port/timing/Trigger.h"
#include "port/timing/WidthStats.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::print;
using bench::Row;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint8_t code = 0x5A;
constexpr int blocks = 10;
constexpr int perBlock = 100;
constexpr int delaySamples = 300;
constexpr auto idleBeforeCall = 20ms;
constexpr auto delayWidth = 2ms;

double microseconds(Clock::duration span)
{
    return std::chrono::duration<double, std::micro>(span).count();
}

std::unique_ptr<port::ServedPort> client(port::Owner& owner)
{
    auto served = port::ServedPort::connect(owner.socketPath());
    if (!served) {
        std::fprintf(stderr, "bench_trigger: the owner does not answer at %s\n", owner.socketPath().c_str());
        std::exit(1);
    }
    return served;
}

// The two ways a program sends triggers: owning the port, and through its owner.
struct Senders
{
    explicit Senders(port::Owner& owner)
        : ownPort(port::borrowPort(owner.sharingPort())), own(ownPort), servedPort(client(owner)),
          served(servedPort)
    {
        // The first triggers of a sender open its ways (the owner's sender is made at the first).
        for (int warmUp = 0; warmUp < 5; ++warmUp) {
            own.send({code, 2ms, 0});
            served.send({code, 2ms, 0});
        }
    }

    port::SharedPort ownPort;
    port::TriggerSender own;
    port::SharedPort servedPort;
    port::TriggerSender served;
};

void sendBlock(port::TriggerSender& sender, std::chrono::nanoseconds width, port::WidthStats& off)
{
    const double asked = std::chrono::duration<double, std::micro>(width).count();
    for (int i = 0; i < perBlock; ++i)
        off.add(std::abs(sender.send({code, width, 0}).widthUs - asked));
}

struct Offs
{
    port::WidthStats own, served;
};

// Blocks in turns, each way first every other time, so that the machine's moods fall on both.
Offs widthOffs(Senders& senders, std::chrono::nanoseconds width)
{
    Offs offs;
    for (int block = 0; block < blocks; ++block) {
        if (block % 2 == 0) {
            sendBlock(senders.own, width, offs.own);
            sendBlock(senders.served, width, offs.served);
        } else {
            sendBlock(senders.served, width, offs.served);
            sendBlock(senders.own, width, offs.own);
        }
    }
    return offs;
}

Row servedAgainstOwn(const std::string& name, double served, double own)
{
    const double ratio = served / own;
    return {name, served, "us", own, ratio, "ratio <= 1.2", ratio <= 1.2};
}

std::vector<Row> widthRows(Senders& senders)
{
    std::vector<Row> rows;
    for (const auto width : {2ms, 5ms}) {
        const Offs offs = widthOffs(senders, width);
        const std::string kind = "trigger_" + std::to_string(width.count()) + "ms_" +
                                 std::to_string(blocks * perBlock) + "_served_vs_own_";
        rows.push_back(
            servedAgainstOwn(kind + "median_off", offs.served.percentile(0.5), offs.own.percentile(0.5)));
        rows.push_back(
            servedAgainstOwn(kind + "p99_off", offs.served.percentile(0.99), offs.own.percentile(0.99)));
    }
    return rows;
}

// From the call to the code's write, after a sleep; what the call does is given.
template <class Call> double callToWriteUs(bench::StampedPort& stamps, Call&& call)
{
    std::this_thread::sleep_for(idleBeforeCall);
    stamps.arm();
    const auto called = Clock::now();
    call();
    // Every call here returns once the code is written.
    const auto written = stamps.stamp();
    if (!written) {
        std::fprintf(stderr, "bench_trigger: a call returned before its code was written\n");
        std::exit(1);
    }
    return microseconds(*written - called);
}

// A byte's way to a thread that waits in poll(), as the owner's server waits for requests: what
// a served trigger's request costs at least before the owner reads it. The reader notes when it
// has the byte, and answers; the caller waits for the answer, as a served trigger does.
class IdleReader
{
public:
    IdleReader()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            std::perror("bench_trigger: socketpair");
            std::exit(1);
        }
        thread = std::thread([this] { readUntilZero(); });
    }
    ~IdleReader()
    {
        const char zero = 0;
        send(ends[0], &zero, 1, MSG_NOSIGNAL);
        thread.join();
        close(ends[0]);
        close(ends[1]);
    }
    // Returns once the reader has answered.
    Clock::time_point pass()
    {
        const char one = 1;
        send(ends[0], &one, 1, MSG_NOSIGNAL);
        char answer = 0;
        recv(ends[0], &answer, 1, 0);
        return Clock::time_point(Clock::duration(readAt.load()));
    }

private:
    void readUntilZero()
    {
        for (;;) {
            pollfd waiting{ends[1], POLLIN, 0};
            poll(&waiting, 1, -1);
            char byte = 0;
            if (recv(ends[1], &byte, 1, 0) != 1 || byte == 0)
                return;
            readAt.store(Clock::now().time_since_epoch().count());
            send(ends[1], &byte, 1, MSG_NOSIGNAL);
        }
    }

    int ends[2] = {-1, -1};
    std::atomic<Clock::rep> readAt{0};
    std::thread thread;
};

// After the same sleep as the calls.
double hopUs(IdleReader& reader)
{
    std::this_thread::sleep_for(idleBeforeCall);
    const auto sent = Clock::now();
    return microseconds(reader.pass() - sent);
}

struct Delays
{
    port::WidthStats plain, servedPlain, owned, served, ownersPart, hop;
};

Delays callDelays(port::Owner& owner, bench::StampedPort& stamps, Senders& senders)
{
    Delays delays;
    IdleReader reader;
    const port::TriggerPlan plan{code, delayWidth, 0};
    for (int i = 0; i < delaySamples; ++i) {
        delays.hop.add(hopUs(reader));
        delays.plain.add(
            callToWriteUs(stamps, [&] { owner.sharingPort().write(port::Register::Data, code); }));
        std::this_thread::sleep_for(delayWidth); // held as long as a trigger's code, then reset
        owner.sharingPort().write(port::Register::Data, 0);
        delays.servedPlain.add(
            callToWriteUs(stamps, [&] { senders.servedPort.write(port::Register::Data, code); }));
        std::this_thread::sleep_for(delayWidth);
        owner.sharingPort().write(port::Register::Data, 0);
        delays.owned.add(callToWriteUs(stamps, [&] { senders.own.send(plan); }));
        delays.served.add(
            callToWriteUs(stamps, [&] { delays.ownersPart.add(senders.served.send(plan).delayUs); }));
    }
    return delays;
}

Row delayRow(const std::string& name, const port::WidthStats& way, const port::WidthStats& floor,
             double fraction, const char* target = "")
{
    const double value = way.percentile(fraction), baseline = floor.percentile(fraction);
    return {name, value, "us", baseline, value / baseline, target, value / baseline <= 1.2};
}

std::vector<Row> delayRows(const Delays& delays)
{
    return {
        delayRow("trigger_call_to_write_owned", delays.owned, delays.plain, 0.5, "ratio <= 1.2"),
        delayRow("trigger_call_to_write_owned_p99", delays.owned, delays.plain, 0.99, "ratio <= 1.2"),
        delayRow("trigger_call_to_write_served", delays.served, delays.servedPlain, 0.5, "ratio <= 1.2"),
        delayRow("trigger_call_to_write_served_p99", delays.served, delays.servedPlain, 0.99, "ratio <= 1.2"),
        // The served way against the owner's own write, for the reader.
        delayRow("trigger_call_to_write_served_vs_owned_write", delays.served, delays.plain, 0.5),
        // The owner's own report: from its reading of the request to the code's write, against
        // the whole way from the client's call.
        delayRow("trigger_served_owner_part", delays.ownersPart, delays.served, 0.5),
        // The least the served way can cost: a byte to a thread asleep in poll().
        delayRow("socket_to_idle_thread", delays.hop, delays.plain, 0.5),
        delayRow("socket_to_idle_thread_p99", delays.hop, delays.plain, 0.99),
    };
}

} // namespace

int main()
{
    const std::string runtime = bench::privateFolder("bench-trigger");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::vector<Row> rows;
    {
        port::OpenedPort opened = port::openPort("sim", "");
        auto stamped = std::make_unique<bench::StampedPort>(std::move(opened.port), code);
        bench::StampedPort& stamps = *stamped;
        opened.port = std::move(stamped);
        port::Owner owner(std::move(opened));
        Senders senders(owner);
        rows = widthRows(senders);
        for (const Row& row : delayRows(callDelays(owner, stamps, senders)))
            rows.push_back(row);
    }
    print(rows);
    std::filesystem::remove_all(runtime);
    return bench::exitStatus(rows);
}
