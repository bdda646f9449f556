#include "port/owning/LastingPort.h"

#include "port/owning/ServedPort.h"

#include <unistd.h>

namespace port {

LastingPort::LastingPort(OpenedPort opened, std::string portText, std::string via, OwnerSettings settings,
                         OpenOptions options)
    : portText(std::move(portText)), way(std::move(via)), settings(std::move(settings)),
      options(std::move(options))
{
    settle(std::move(opened));
}

void LastingPort::settle(OpenedPort opened)
{
    portChoice = opened.choice;
    if (opened.served()) {
        owning.reset();
        servedPort = std::move(opened.port);
        current = servedPort.get();
    } else {
        servedPort.reset();
        owning = std::make_unique<Owner>(std::move(opened), settings);
        current = &owning->sharingPort();
    }
    readsBack = current->controlReadsBack();
    wayTaken = current->via();
}

Port& LastingPort::port()
{
    if (!current)
        settle(openPort(portText, way, options));
    return *current;
}

std::string LastingPort::ownerSocket() const
{
    const auto* served = dynamic_cast<const ServedPort*>(servedPort.get());
    return served && current == servedPort.get() ? served->path() : std::string();
}

const PortGreeting* LastingPort::servingOwner() const
{
    const auto* served = dynamic_cast<const ServedPort*>(servedPort.get());
    return served && current == servedPort.get() ? &served->owner() : nullptr;
}

void LastingPort::arriveAgain(std::unique_ptr<PortLock> handed)
{
    servedPort.reset(); // its socket is dead: let it go before the next owner is looked for
    current = nullptr;
    settle(openPort(portText, way, options, std::move(handed)));
}

// Only an owner that went away is arrived past: one that refuses or stalls is an error to say.
template <class Access> auto LastingPort::again(Access&& access)
{
    try {
        return access(port());
    } catch (const OwnerGone&) {
        servedPort.reset(); // its socket is dead: let it go before the next owner is looked for
        current = nullptr;
        return access(port());
    }
}

std::unique_ptr<TriggerLine> LastingPort::triggerLine()
{
    return current && current == servedPort.get() ? servedPort->triggerLine() : nullptr;
}

void LastingPort::yieldToOthers()
{
    if (current)
        current->yieldToOthers();
}

std::uint8_t LastingPort::read(Register r)
{
    return again([r](Port& port) { return port.read(r); });
}

void LastingPort::write(Register r, std::uint8_t value)
{
    again([r, value](Port& port) { port.write(r, value); });
}

std::uint8_t LastingPort::update(Register r, std::uint8_t mask, std::uint8_t bits)
{
    return again([r, mask, bits](Port& port) { return port.update(r, mask, bits); });
}

HeldOutput LastingPort::hold(Register r, std::uint8_t mask, std::uint8_t bits,
                             std::chrono::nanoseconds duration, std::uint8_t* written)
{
    return again([&](Port&) {
        if (owning)
            return owning->hold(r, mask, bits, duration, static_cast<long>(getpid()), written);
        auto* served = dynamic_cast<ServedPort*>(servedPort.get());
        if (!served)
            throw Error(ExitCode::Failed, "the port is reached neither here nor through its owner");
        return served->hold(r, mask, bits, duration, written);
    });
}

bool LastingPort::beginSequence(std::string* playing)
{
    return again([&](Port&) {
        if (owning)
            return owning->takeSequence(static_cast<long>(getpid()), playing);
        auto* served = dynamic_cast<ServedPort*>(servedPort.get());
        if (!served)
            throw Error(ExitCode::Failed, "the port is reached neither here nor through its owner");
        return served->beginSequence(playing);
    });
}

void LastingPort::endSequence()
{
    if (owning) {
        owning->endSequence(static_cast<long>(getpid()));
        return;
    }
    if (auto* served = dynamic_cast<ServedPort*>(servedPort.get()); served && current == servedPort.get())
        served->endSequence();
}

} // namespace port
