#pragma once

#include "port/owning/SequenceTurn.h"
#include "port/sequence/Player.h"
#include "port/sequence/Sequence.h"
#include "python/ScriptPort.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace voltarix_python {

// A sequence played in a thread of its own (port::playSequence), for a script to wait on or
// stop: the script goes on meanwhile, and a stop puts back what the lines were before.
class PlayRun
{
public:
    // turn: the port's turn to play, taken already; none: waited for in the play's thread
    // (queue=True), as way takes it.
    PlayRun(std::shared_ptr<Session> session, port::Sequence sequence,
            std::unique_ptr<port::SequenceTurn> turn, port::SequenceTurn::Way way);
    // Stops the play and waits for its thread.
    ~PlayRun();
    PlayRun(const PlayRun&) = delete;
    PlayRun& operator=(const PlayRun&) = delete;

    // True once the play is over, within patience.
    bool waitFor(std::chrono::nanoseconds patience);
    bool done();
    // Ends the play early (the lines put back as they were before it) and waits for its thread.
    // Idempotent; a play already over is left as it ended.
    void stop();
    // Once over: what was played, or the failure that ended it thrown.
    const port::PlayReport& report();
    const port::Sequence& steps() const { return sequence; }
    // Whether the steps were timed under real time (by the port's owner, where one served it).
    bool timedInRealTime() const { return realTime; }
    // Stops every play still going, at the interpreter's exit.
    static void stopAll();

private:
    std::shared_ptr<Session> session;
    port::Sequence sequence;
    std::unique_ptr<port::SequenceTurn> turn;
    port::SequenceTurn::Way way;
    std::atomic<bool> stopping{false};
    std::atomic<bool> realTime{false};
    std::mutex joining; // stop() from the script and from the interpreter's exit at once
    std::mutex mutex;
    std::condition_variable finished;
    bool over = false;
    port::PlayReport result;
    std::exception_ptr failure;
    std::thread thread; // last: started once everything it uses is ready
};

} // namespace voltarix_python
