#pragma once

#include "port/access/Port.h"
#include "port/owning/OpenPort.h"
#include "port/owning/Owner.h"

#include <memory>
#include <string>

namespace port {

// A port kept for long (a script's, a watch's) that outlives the program serving it: reached
// through the port's owner while one serves it; when that owner goes away, the access that
// finds it gone arrives at the port again, as opening it does (a new owner, or the port free,
// then owned here and served to the others), and is made again. Each access sets or reads
// whole values, so making one again after the owner went away mid-way changes nothing more.
class LastingPort final : public Port
{
public:
    // opened: the port as openPort(portText, via, options) gave it; arriving again opens it
    // with the same options.
    LastingPort(OpenedPort opened, std::string portText, std::string via, OwnerSettings settings,
                OpenOptions options = {});

    std::uint8_t read(Register r) override;
    void write(Register r, std::uint8_t value) override;
    std::uint8_t update(Register r, std::uint8_t mask, std::uint8_t bits) override;
    bool controlReadsBack() const override { return readsBack; }
    void yieldToOthers() override;
    std::string_view via() const override { return wayTaken; }
    bool served() const override { return owning == nullptr; }
    std::unique_ptr<TriggerLine> triggerLine() override;

    // Sets the bits of mask to bits and has them put back after duration by whoever owns the
    // port (this process or the program serving it): see Holds. written: the value written.
    HeldOutput hold(Register r, std::uint8_t mask, std::uint8_t bits, std::chrono::nanoseconds duration,
                    std::uint8_t* written = nullptr);

    // The port's sequence of timed steps, this process's from now on, at whoever owns the
    // port (see SequenceHolder); false, with who plays, while another process's plays.
    bool beginSequence(std::string* playing);
    void endSequence();

    const PortChoice& choice() const { return portChoice; }
    // This process's owner of the port, or null while another program serves it.
    Owner* owner() { return owning.get(); }
    // The socket of the program that serves the port, while one does; else empty.
    std::string ownerSocket() const;
    // What the program that serves the port said of itself, while one does; else null.
    const PortGreeting* servingOwner() const;
    // After the owner went away (a subscription to it ended): arrives at the port again, with
    // the lock that owner handed over, if it did.
    void arriveAgain(std::unique_ptr<PortLock> handed = nullptr);

private:
    void settle(OpenedPort opened);
    // The port as it is reached now; arrives at it again first where the last arrival failed.
    Port& port();
    template <class Access> auto again(Access&& access);

    std::string portText, way;
    OwnerSettings settings;
    OpenOptions options;
    PortChoice portChoice;
    std::unique_ptr<Owner> owning;
    std::unique_ptr<Port> servedPort;
    Port* current = nullptr; // null after an owner went away and arriving again failed
    bool readsBack = true;
    std::string wayTaken;
};

} // namespace port
