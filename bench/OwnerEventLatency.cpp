/*
 * Flips a data line through one connection while a second thread reads the resulting changes from
 * a subscription and notes how old each one is. The subscription opens before the first flip, so
 * that none precedes it. Only the reader touches latencies until the join, which is why the vector
 * needs no lock.
 */
#include "OwnerEventLatency.h"

#include "port/owning/ServedPort.h"
#include "port/owning/Subscription.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double microsecondsSince(std::int64_t timeNs)
{
    // timeNs must count from the steady clock's epoch too; an event 2500 ns old gives 2.5.
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
    return static_cast<double>(now.count() - timeNs) / 1e3;
}

} // namespace

std::vector<double> ownerEventLatenciesUs(const std::string& socketPath, std::uint8_t mask, int changes)
{
    auto writer = port::ServedPort::connect(socketPath);
    // Starts the line low, so that the first flip, which sets it, is a change.
    writer->update(port::Register::Data, mask, 0);
    port::Request request;
    request.op = port::Request::Op::Subscribe;
    request.registers = {port::Register::Data};
    request.interval = 100us;
    const auto subscription = port::Subscription::open(socketPath, request);
    std::vector<double> latencies;
    std::atomic<bool> written{false};
    std::thread reader([&] {
        // Until every change is read, or half a second after the last was written.
        std::optional<Clock::time_point> end;
        // The 50 ms limit on next() brings the loop back to see written and the deadline even when
        // no changes come, so lost changes cannot hang the join.
        while (static_cast<int>(latencies.size()) < changes && (!end || Clock::now() < *end)) {
            if (!end && written)
                end = Clock::now() + 500ms;
            for (const port::SubscriptionLine& line : subscription->next(Clock::now() + 50ms))
                if (line.kind == port::SubscriptionLine::Kind::Change)
                    latencies.push_back(microsecondsSince(line.timeNs));
        }
    });
    for (int n = 1; n <= changes; ++n) {
        // Odd n sets the mask's bits and even n clears them: 1 high, 2 low, 3 high.
        writer->update(port::Register::Data, mask, n & 1 ? mask : 0);
        std::this_thread::sleep_until(Clock::now() + 1ms);
    }
    written = true;
    reader.join();
    return latencies;
}

} // namespace bench
