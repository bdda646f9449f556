#pragma once

#include "port/access/Port.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace port {

// A port that several threads of one program use: each access is one at a time, and a
// code held on a register (a trigger) keeps every other writer waiting until it is reset,
// so that no code is cut short or merged with another write. Readers never wait for a
// held code: a watch in the same program sees it.
class SharedPort final : public Port
{
public:
    explicit SharedPort(std::unique_ptr<Port> port);

    std::uint8_t read(Register r) override;
    // Waits while a code is held.
    void write(Register r, std::uint8_t value) override;
    // Writes only if that needs no wait (nothing held, nobody else inside): false otherwise,
    // having written nothing. Lets a caller that must not block (holding an interpreter's
    // lock, say) try the fast way first.
    bool tryWrite(Register r, std::uint8_t value);
    bool controlReadsBack() const override { return port->controlReadsBack(); }
    void yieldToOthers() override;
    std::string_view via() const override { return port->via(); }

    // Runs work(port) with the port to itself, once no code is held: a read-modify-write, a
    // pulse train, a self-test. work must use the port it is given, never this object.
    template <class Work> auto exclusively(Work&& work)
    {
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return !held; });
        return work(*port);
    }

    // Writes value and holds it: other writers wait until release(). Waits first for a
    // code held before. Returns the clock readings just before and after the write.
    struct Stamps
    {
        std::chrono::steady_clock::time_point before, after;
    };
    Stamps writeAndHold(Register r, std::uint8_t value);
    // Writes value over the held code and lets the other writers go.
    Stamps writeAndRelease(Register r, std::uint8_t value);
    // Waits until no code is held.
    void waitUntilReleased();

private:
    std::unique_ptr<Port> port;
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
};

} // namespace port
