#include "python/EventRun.h"

#include <set>

namespace voltarix_python {

namespace {

// Events waiting for the script: past this many the oldest are kept and the run waits for it
// to take some (each event's time was taken when its edge was seen).
constexpr std::size_t queuedAtMost = 65536;

// Never destroyed: a daemon thread may still end a run while the process's statics go.
std::mutex& runningMutex = *new std::mutex;
std::set<EventRun*>& running = *new std::set<EventRun*>;

} // namespace

void EventRun::cancelAll()
{
    std::lock_guard lock(runningMutex);
    for (EventRun* run : running)
        run->cancel();
}

EventRun::EventRun(std::shared_ptr<Session> session, port::FollowPlan plan) : session(std::move(session))
{
    {
        std::lock_guard lock(runningMutex);
        running.insert(this);
    }
    plan.event = [this](const port::PinEvent& event) { queueEvent(event); };
    plan.stopRequested = [this] { return stopAsked(); };
    plan.started = [this, told = std::move(plan.started)] {
        if (told)
            told();
        {
            std::lock_guard lock(mutex);
            started = true;
        }
        arrived.notify_all();
    };
    thread = std::thread([this, plan] {
        try {
            port::followEvents(this->session->port(), plan);
        } catch (...) {
            std::lock_guard lock(mutex);
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        arrived.notify_all();
    });
}

EventRun::~EventRun()
{
    {
        std::lock_guard lock(runningMutex);
        running.erase(this);
    }
    cancel();
}

void EventRun::waitUntilStarted()
{
    std::unique_lock lock(mutex);
    arrived.wait(lock, [this] { return started || ended; });
}

void EventRun::cancel()
{
    {
        std::lock_guard lock(mutex);
        cancelled = true;
    }
    arrived.notify_all();
    std::lock_guard joined(joining); // cancel() from two threads at once joins once
    if (thread.joinable())
        thread.join();
}

bool EventRun::stopAsked()
{
    if (session->closing())
        return true;
    std::lock_guard lock(mutex);
    return cancelled;
}

void EventRun::queueEvent(const port::PinEvent& event)
{
    std::unique_lock lock(mutex);
    arrived.wait(lock, [this] { return queue.size() < queuedAtMost || cancelled; });
    if (cancelled)
        return;
    queue.push_back(event);
    lock.unlock();
    arrived.notify_all();
}

EventRun::Next EventRun::next(port::PinEvent& event, std::chrono::milliseconds patience)
{
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, patience, [this] { return !queue.empty() || ended; });
    if (!queue.empty()) {
        event = queue.front();
        queue.pop_front();
        lock.unlock();
        arrived.notify_all();
        return Next::Event;
    }
    if (!ended)
        return Next::NotYet;
    if (failure)
        std::rethrow_exception(failure);
    return Next::End;
}

} // namespace voltarix_python
