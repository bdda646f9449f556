#pragma once

#include "port/owning/Protocol.h"
#include "port/sequence/Player.h"
#include "port/sequence/Sequence.h"

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace port {

// Sequences that the owner's clients hand it to play (see SequenceLines.h): each on its own
// connection, in a thread of its own that reads the steps, plays them in the owner's timing
// loop and answers with what was achieved. The client's timing plays no part: a sequence ends
// on time however late the client runs, and stops once the client stops it or goes away.
class ServedSequences
{
public:
    struct Ways
    {
        // Plays on the port, timed by the owner; stop is asked between steps.
        std::function<PlayReport(const Sequence&, const std::function<bool()>& stop)> play;
        // The port's turn to play (see SequenceHolder): whether pid holds it, taking it (false
        // with who plays instead), and giving it back.
        std::function<bool(long pid)> holds;
        std::function<bool(long pid, std::string* playing)> take;
        std::function<void(long pid)> end;
        std::function<void(const std::string&)> log; // may be empty
    };

    explicit ServedSequences(Ways ways);
    // Stops every sequence that plays, each putting its registers back, and waits for them.
    ~ServedSequences();
    ServedSequences(const ServedSequences&) = delete;
    ServedSequences& operator=(const ServedSequences&) = delete;

    // The connection is this object's from now on: unsent is owed to the client first,
    // received is what it sent after its request.
    void adopt(int fd, const Request& request, std::string unsent, std::string received);

private:
    struct Running;
    void serve(int fd, const Request& request, const std::string& unsent, std::string received);
    void reapEnded();

    Ways ways;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::list<Running> running;
};

} // namespace port
