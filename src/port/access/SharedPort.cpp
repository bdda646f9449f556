#include "port/access/SharedPort.h"

namespace port {

using Clock = std::chrono::steady_clock;

SharedPort::SharedPort(std::unique_ptr<Port> port) : port(std::move(port)) {}

std::uint8_t SharedPort::read(Register r)
{
    std::lock_guard lock(mutex);
    return port->read(r);
}

void SharedPort::write(Register r, std::uint8_t value)
{
    std::unique_lock lock(mutex);
    released.wait(lock, [this] { return !held; });
    port->write(r, value);
}

std::uint8_t SharedPort::update(Register r, std::uint8_t mask, std::uint8_t bits)
{
    std::unique_lock lock(mutex);
    released.wait(lock, [this] { return !held; });
    return port->update(r, mask, bits);
}

bool SharedPort::tryWrite(Register r, std::uint8_t value)
{
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock() || held)
        return false;
    port->write(r, value);
    return true;
}

std::optional<std::uint8_t> SharedPort::tryRead(Register r)
{
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return std::nullopt;
    return port->read(r);
}

std::array<std::uint8_t, 3> SharedPort::readAll()
{
    std::lock_guard lock(mutex);
    std::array<std::uint8_t, 3> values{};
    for (Register r : allRegisters)
        values[offsetOf(r)] = port->read(r);
    return values;
}

void SharedPort::hold()
{
    std::unique_lock lock(mutex);
    released.wait(lock, [this] { return !held; });
    held = true;
}

void SharedPort::release()
{
    {
        std::lock_guard lock(mutex);
        held = false;
    }
    released.notify_all();
}

void SharedPort::Holder::write(Register r, std::uint8_t value)
{
    std::lock_guard lock(shared.mutex);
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
    std::unique_lock lock(mutex);
    released.wait(lock, [this] { return !held; });
    Stamps stamps;
    stamps.before = Clock::now();
    port->write(r, value);
    stamps.after = Clock::now();
    held = true;
    return stamps;
}

void SharedPort::writeHeld(Register r, std::uint8_t value)
{
    std::lock_guard lock(mutex);
    port->write(r, value);
}

void SharedPort::waitUntilReleased()
{
    std::unique_lock lock(mutex);
    released.wait(lock, [this] { return !held; });
}

} // namespace port
