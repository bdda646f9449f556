#pragma once

// A port that notes when a code reached it: wrapped around the owner's own port, so that a
// trigger asked through the owner's socket is timed where it is written, on the clock of the
// process that asked (the bench runs owner and clients in one process).

#include "port/access/Port.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace bench {

class StampedPort final : public port::Port
{
public:
    using Clock = std::chrono::steady_clock;

    StampedPort(std::unique_ptr<port::Port> inner, std::uint8_t code) : inner(std::move(inner)), code(code) {}

    // The next write of the code to the data register is timed; the ones after it are not (a
    // trigger rewrites its code to keep the way warm before its reset).
    void arm()
    {
        stamped.store(false, std::memory_order_release);
        armed.store(true, std::memory_order_release);
    }
    // When that write reached the port (the middle of the write), once it has.
    std::optional<Clock::time_point> stamp() const
    {
        if (!stamped.load(std::memory_order_acquire))
            return std::nullopt;
        return Clock::time_point(Clock::duration(reached.load(std::memory_order_relaxed)));
    }

    std::uint8_t read(port::Register r) override { return inner->read(r); }
    void write(port::Register r, std::uint8_t value) override
    {
        if (r != port::Register::Data || value != code || !armed.load(std::memory_order_acquire)) {
            inner->write(r, value);
            return;
        }
        const auto before = Clock::now();
        inner->write(r, value);
        const auto after = Clock::now();
        if (armed.exchange(false, std::memory_order_acq_rel)) {
            reached.store((before + (after - before) / 2).time_since_epoch().count(),
                          std::memory_order_relaxed);
            stamped.store(true, std::memory_order_release);
        }
    }
    bool controlReadsBack() const override { return inner->controlReadsBack(); }
    std::string_view via() const override { return inner->via(); }

private:
    std::unique_ptr<port::Port> inner;
    const std::uint8_t code;
    std::atomic<bool> armed{false};
    std::atomic<bool> stamped{false};
    std::atomic<Clock::rep> reached{0};
};

} // namespace bench
