#pragma once

#include "port/access/Port.h"
#include "port/basics/Error.h"
#include "port/owning/Protocol.h"
#include "port/sequence/Player.h"

#include <chrono>
#include <memory>
#include <string>

namespace port {

// The owner closed the connection (it ended, or is ending): the port may be free now.
class OwnerGone : public Error
{
public:
    using Error::Error;
};

// A port reached through the program that owns it, over the owner's socket: each access is
// one request, and update() is one too, so that it is atomic at the owner.
class ServedPort final : public Port
{
public:
    // Connects and asks the owner about its port. Nothing when nobody listens there (no
    // socket, a stale one whose owner is gone, an owner closing down); Error when the owner
    // refuses us or does not answer.
    static std::unique_ptr<ServedPort> connect(const std::string& socketPath);
    ~ServedPort() override;
    ServedPort(const ServedPort&) = delete;
    ServedPort& operator=(const ServedPort&) = delete;

    std::uint8_t read(Register r) override;
    // The reads sent as one batch of lines and answered in order: one round trip.
    void readEach(std::span<const Register> registers, std::span<std::uint8_t> values) override;
    // As readEach(), with what the owner holds (held()) asked in the same batch: one round trip
    // for a whole read. An owner too old to say holds nothing.
    std::vector<HeldOutput> readEachAndHeld(std::span<const Register> registers,
                                            std::span<std::uint8_t> values);
    void write(Register r, std::uint8_t value) override;
    std::uint8_t update(Register r, std::uint8_t mask, std::uint8_t bits) override;
    bool controlReadsBack() const override { return greeting.controlReadsBack; }
    std::string_view via() const override { return greeting.via; }
    bool served() const override { return true; }
    // A connection of its own to the same owner, for triggers the owner times.
    std::unique_ptr<TriggerLine> triggerLine() override;

    // Timed outputs, timed by the owner (see Holds): set now, put back after duration even
    // if this process is gone by then; put back now; and what the owner holds.
    // written: the value written.
    HeldOutput hold(Register r, std::uint8_t mask, std::uint8_t bits, std::chrono::nanoseconds duration,
                    std::uint8_t* written = nullptr);
    void release(Register r, std::uint8_t mask);
    // The port's sequence of timed steps, this process's from now on (see SequenceHolder);
    // false, with the owner's word on who plays, while another process's plays. An owner too
    // old to know of sequences lets every one play.
    bool beginSequence(std::string* playing);
    void endSequence();
    // A trigger timed by the owner: the request sent, then its answer, once the reset is written.
    void sendTrigger(std::uint8_t code, std::chrono::nanoseconds width, std::uint8_t reset);
    TriggerLine::Answer triggerAnswer();
    std::vector<HeldOutput> held();
    // Hands the sequence to the owner, which plays it in its own timing loop, and waits for its
    // end; stop (asked every 20 ms) has the owner stop it and put back what it wrote. This
    // connection is the sequence's from then on. Nothing where the owner does not play
    // sequences (an older one): the caller plays the steps itself.
    std::optional<PlayReport> play(const Sequence& sequence, const std::function<bool()>& stop);

    const std::string& path() const { return socketPath; }
    int descriptor() const { return fd; }
    // What the owner said of itself and its port.
    const PortGreeting& owner() const { return greeting; }
    // "PID 1234 (voltarix-port serve)": who serves, in words.
    std::string ownerText() const;

private:
    ServedPort(int fd, std::string socketPath);
    Reply ask(const Request& request);
    // The reads' lines, then extra (whole lines), sent as one batch; every answer taken before
    // any is read, so one refused leaves none behind for the next request. The extra lines'
    // answers are returned unread.
    std::vector<std::string> readInBatch(std::span<const Register> registers, std::span<std::uint8_t> values,
                                         const std::string& extra, std::size_t extraAnswers);
    void send(const std::string& line);
    // Awake (never asleep in recv) until awakeUntil, then asleep.
    std::string receiveLine(std::chrono::steady_clock::time_point awakeUntil);
    // Into received; false once the owner has gone.
    bool receiveNow();
    [[noreturn]] void ownerGone(const std::string& what);

    int fd;
    std::string socketPath;
    std::string received; // bytes after the last whole line
    bool hungUp = false;  // the owner closed the connection
    PortGreeting greeting;
};

// play() on a connection of its own to the owner at socketPath; nothing where no owner is
// there any more, or it does not play sequences.
std::optional<PlayReport> playAtOwner(const std::string& socketPath, const Sequence& sequence,
                                      const std::function<bool()>& stop);

} // namespace port
