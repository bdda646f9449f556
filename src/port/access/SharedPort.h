#pragma once

#include "port/access/Port.h"
#include "port/basics/PriorityInheritingMutex.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace port {

// A port that several threads of one program use: each access is one at a time, and a
// code held on a register (a trigger) keeps every other writer waiting until it is reset,
// so that no code is cut short or merged with another write. Readers never wait for a
// held code: a watch in the same program sees it. Writers come before readers: a reader
// looping flat out cannot keep a trigger's edge off the lines.
class SharedPort final : public Port
{
public:
    explicit SharedPort(std::unique_ptr<Port> port);

    std::uint8_t read(Register r) override;
    // Waits while a code is held.
    void write(Register r, std::uint8_t value) override;
    // Waits while a code is held; then one step, as the port underneath makes it.
    std::uint8_t update(Register r, std::uint8_t mask, std::uint8_t bits) override;
    bool controlReadsBack() const override { return port->controlReadsBack(); }
    void yieldToOthers() override;
    std::string_view via() const override { return port->via(); }
    bool served() const override { return port->served(); }
    std::unique_ptr<TriggerLine> triggerLine() override;

    // Writes only if that needs no wait (nothing held, nobody else inside): false otherwise,
    // having written nothing. Lets a caller that must not block (holding an interpreter's
    // lock, say) try the fast way first.
    bool tryWrite(Register r, std::uint8_t value);
    // As read(), or nothing when another thread is inside.
    std::optional<std::uint8_t> tryRead(Register r);
    // The three registers, read one after the other with no other access between.
    std::array<std::uint8_t, 3> readAll();

    // Runs work(port) holding the port as a trigger holds it (other writers wait; readers,
    // a watch, go on): a read-modify-write, a pulse train, a self-test. work must use the
    // port it is given, never this object.
    template <class Work> auto exclusively(Work&& work)
    {
        hold();
        Holder holder(*this);
        return work(holder);
    }

    // Writes value and holds it: other writers wait until release(). Waits first for a
    // code held before. Returns the clock readings just before and after the write.
    struct Stamps
    {
        std::chrono::steady_clock::time_point before, after;
    };
    Stamps writeAndHold(Register r, std::uint8_t value);
    // As writeAndHold(), only if that needs no wait: nothing otherwise, having written nothing.
    std::optional<Stamps> tryWriteAndHold(Register r, std::uint8_t value);
    // Writes while this thread holds a code: the other writers still wait.
    void writeHeld(Register r, std::uint8_t value);
    // Writes value over the held code, runs afterWrite(stamps) (the others still waiting, so
    // that they find the code's end told wherever it is told), and lets the other writers go.
    // afterWrite runs under the port's lock: it must not use this object.
    template <class AfterWrite>
    Stamps writeAndRelease(Register r, std::uint8_t value, AfterWrite&& afterWrite)
    {
        std::unique_lock lock = lockToWrite();
        held = false; // a failed write must not leave every other writer waiting for ever
        const ReleaseOnExit releaseOnExit{*this, lock};
        Stamps stamps;
        stamps.before = std::chrono::steady_clock::now();
        port->write(r, value);
        stamps.after = std::chrono::steady_clock::now();
        afterWrite(stamps);
        return stamps;
    }
    // Waits until no code is held.
    void waitUntilReleased();
    // Keeps the other writers waiting, as a code held does, without writing (a code written
    // by the port's owner for this process), until letWritersIn(). Waits first for a code
    // held before.
    void keepWritersOut() { hold(); }
    void letWritersIn() { release(); }

    // Runs work(port underneath) as a write: once no code is held, nobody else inside
    // meanwhile. For what that port offers beyond this interface (an owner's timed outputs).
    template <class Work> auto asWrite(Work&& work)
    {
        std::unique_lock lock = lockToWrite();
        released.wait(lock, [this] { return !held; });
        return work(*port);
    }

private:
    // The port as the thread holding it sees it: each access still one at a time.
    class Holder final : public Port
    {
    public:
        explicit Holder(SharedPort& shared) : shared(shared) {}
        ~Holder() override { shared.release(); }
        std::uint8_t read(Register r) override { return shared.read(r); }
        void write(Register r, std::uint8_t value) override;
        bool controlReadsBack() const override { return shared.controlReadsBack(); }
        std::string_view via() const override { return shared.via(); }

    private:
        SharedPort& shared;
    };
    void hold();
    void release();
    // The port's lock for a writer: readers that come meanwhile step aside until it has it.
    std::unique_lock<PriorityInheritingMutex> lockToWrite();
    // Under the lock: the write timed at both ends, and the lines held.
    Stamps stampedWriteHeld(Register r, std::uint8_t value);
    void giveWayToWriters() const;
    // Unlocks and wakes the waiting writers, however the scope is left.
    struct ReleaseOnExit
    {
        SharedPort& shared;
        std::unique_lock<PriorityInheritingMutex>& lock;
        ~ReleaseOnExit()
        {
            lock.unlock();
            shared.released.notify_all();
        }
    };

    std::unique_ptr<Port> port;
    // A trigger's reset is written by a real-time thread: a reader or writer preempted inside
    // (a script's loop, a watch) runs at its priority while it waits, not a busy program's slice.
    PriorityInheritingMutex mutex;
    std::atomic<int> writersComing{0};
    std::condition_variable_any released;
    bool held = false;
};

} // namespace port
