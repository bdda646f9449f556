/*
 * Passes register accesses on to the wrapped port under one mutex, with a flag, held, that
 * outlasts the lock: a thread sets it and unlocks, and blocking writers then sleep on released
 * until it is cleared. Reads ignore the flag, so they go on during a hold. The thread that set it
 * writes through writeHeld() or a Holder, which skip that wait, and must release afterwards.
 */
#include "port/access/SharedPort.h"

#include "port/basics/YieldProcessor.h"

namespace port {

using Clock = std::chrono::steady_clock;

SharedPort::SharedPort(std::unique_ptr<Port> port) : port(std::move(port)) {}

// A mutex is not fair: a thread that takes it again at once, as a flat-out watch does, can
// keep a writer out for milliseconds. A writer's turn takes microseconds: readers wait awake.
std::unique_lock<PriorityInheritingMutex> SharedPort::lockToWrite()
{
    std::unique_lock lock(mutex, std::try_to_lock); // nobody inside: no count to keep
    if (lock.owns_lock())
        return lock;
    // Raised before blocking and lowered only once the lock is owned, so readers stay out for the
    // whole wait. It is a count because writers can queue: with two waiting, the first one in
    // leaves it at 1.
    writersComing.fetch_add(1, std::memory_order_acq_rel);
    lock.lock();
    writersComing.fetch_sub(1, std::memory_order_acq_rel);
    return lock;
}

void SharedPort::giveWayToWriters() const
{
    while (writersComing.load(std::memory_order_acquire) != 0)
        yieldProcessor();
}

std::uint8_t SharedPort::read(Register r)
{
    giveWayToWriters();
    std::lock_guard lock(mutex);
    return port->read(r);
}

void SharedPort::write(Register r, std::uint8_t value)
{
    std::unique_lock lock = lockToWrite();
    // Sleeping here gives up the mutex, which lets the holder in to write and release. The
    // condition is tested again on waking, since another woken writer may have set held first.
    released.wait(lock, [this] { return !held; });
    port->write(r, value);
}

std::uint8_t SharedPort::update(Register r, std::uint8_t mask, std::uint8_t bits)
{
    std::unique_lock lock = lockToWrite();
    released.wait(lock, [this] { return !held; });
    return port->update(r, mask, bits);
}

bool SharedPort::tryWrite(Register r, std::uint8_t value)
{
    std::unique_lock lock(mutex, std::try_to_lock);
    // The order matters: held is a plain bool, read only once the lock is owned.
    if (!lock.owns_lock() || held)
        return false;
    port->write(r, value);
    return true;
}

std::optional<std::uint8_t> SharedPort::tryRead(Register r)
{
    if (writersComing.load(std::memory_order_acquire) != 0)
        return std::nullopt;
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return std::nullopt;
    return port->read(r);
}

std::array<std::uint8_t, 3> SharedPort::readAll()
{
    giveWayToWriters();
    std::lock_guard lock(mutex);
    std::array<std::uint8_t, 3> values{};
    for (Register r : allRegisters)
        values[offsetOf(r)] = port->read(r);
    return values;
}

std::unique_ptr<TriggerLine> SharedPort::triggerLine()
{
    std::lock_guard lock(mutex);
    return port->triggerLine();
}

void SharedPort::hold()
{
    std::unique_lock lock = lockToWrite();
    released.wait(lock, [this] { return !held; });
    held = true;
}

void SharedPort::release()
{
    {
        // No wait for held here: it is this call that ends the hold. The inner scope unlocks
        // before the wake-up, so woken writers find the mutex free.
        const std::unique_lock lock = lockToWrite();
        held = false;
    }
    released.notify_all();
}

void SharedPort::Holder::write(Register r, std::uint8_t value)
{
    const std::unique_lock lock = shared.lockToWrite();
    shared.port->write(r, value);
}

void SharedPort::yieldToOthers()
{
    std::lock_guard lock(mutex);
    if (!held)
        port->yieldToOthers();
}

SharedPort::Stamps SharedPort::writeAndHold(Register r, std::uint8_t value)
{
    std::unique_lock lock = lockToWrite();
    released.wait(lock, [this] { return !held; });
    return stampedWriteHeld(r, value);
}

std::optional<SharedPort::Stamps> SharedPort::tryWriteAndHold(Register r, std::uint8_t value)
{
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock() || held)
        return std::nullopt;
    return stampedWriteHeld(r, value);
}

SharedPort::Stamps SharedPort::stampedWriteHeld(Register r, std::uint8_t value)
{
    Stamps stamps;
    stamps.before = Clock::now();
    port->write(r, value);
    stamps.after = Clock::now();
    // Set only after the write succeeded: if it throws, held stays false and no writer is left
    // waiting.
    held = true;
    return stamps;
}

void SharedPort::writeHeld(Register r, std::uint8_t value)
{
    const std::unique_lock lock = lockToWrite();
    port->write(r, value);
}

void SharedPort::waitUntilReleased()
{
    std::unique_lock lock(mutex);
    released.wait(lock, [this] { return !held; });
}

} // namespace port
