#pragma once

#include "port/access/Port.h"
#include "port/owning/Owner.h"

#include <functional>
#include <string>

namespace port {

// How a sequence that finds another playing on the port goes on.
struct SequenceWait
{
    bool queue = false;    // waits for the other to end; else refused
    std::string queueHint; // the refusal's fix, in the caller's words ("add --queue to play after it")
    std::function<void(const std::string&)> waiting; // told once who it waits for
    std::function<bool()> stopRequested;             // ends the wait, the turn not taken
};

// The port's turn to play a sequence of timed steps, this process's while this lives (see
// SequenceHolder): two sequences never interleave their steps, whoever owns the port.
class SequenceTurn
{
public:
    // How the turn is taken (false, with a sentence naming who plays, while another process's
    // sequence plays) and given back.
    struct Way
    {
        std::function<bool(std::string*)> take;
        std::function<void()> end;
    };
    // From owner (this process owns the port), else from whoever owns port (a LastingPort); a
    // port reached otherwise has nobody else to play.
    static Way of(Port& port, Owner* owner);

    // Throws Error(NoAccess) naming who plays, unless how queues.
    SequenceTurn(Way way, const SequenceWait& how);
    ~SequenceTurn();
    SequenceTurn(const SequenceTurn&) = delete;
    SequenceTurn& operator=(const SequenceTurn&) = delete;

    // False when a stop request ended the wait first.
    bool taken() const { return held; }

private:
    Way way;
    bool held = false;
};

} // namespace port
