#pragma once

#include "port/events/FollowEvents.h"
#include "python/ScriptPort.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace voltarix_python {

// Pin events followed in a thread of their own (port::followEvents), queued for Python to
// take one at a time, as WatchRun queues a watch's changes.
class EventRun
{
public:
    EventRun(std::shared_ptr<Session> session, port::FollowPlan plan);
    // Cancels the run and waits for its thread.
    ~EventRun();
    EventRun(const EventRun&) = delete;
    EventRun& operator=(const EventRun&) = delete;

    // Blocks until the first sample has learnt the pins' levels (from then on an edge is an
    // event) or the run has ended.
    void waitUntilStarted();

    enum class Next { Event, NotYet, End };
    // The next event, when one comes within patience. At the end, throws what ended the run
    // if that was a failure.
    Next next(port::PinEvent& event, std::chrono::milliseconds patience);
    // Ends the run and waits for its thread. Idempotent.
    void cancel();
    // Ends every run still going, at the interpreter's exit (see WatchRun::cancelAll).
    static void cancelAll();

private:
    void queueEvent(const port::PinEvent& event);
    bool stopAsked();

    std::shared_ptr<Session> session;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<port::PinEvent> queue;
    bool started = false;
    bool ended = false;
    bool cancelled = false;
    std::exception_ptr failure;
    std::mutex joining;
    std::thread thread; // last: started once everything it uses is ready
};

} // namespace voltarix_python
