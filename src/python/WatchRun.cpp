#include "python/WatchRun.h"

#include <set>

namespace voltarix_python {

namespace {

// Changes waiting for the script: past this many, the watch waits for it to take some
// (times stay true: each change's time is taken when it is seen). Memory stays bounded
// however slow the script.
constexpr std::size_t queuedAtMost = 65536;

// Never destroyed: a daemon thread may still end a watch while the process's statics go.
std::mutex& runningMutex = *new std::mutex;
std::set<WatchRun*>& running = *new std::set<WatchRun*>;

} // namespace

void WatchRun::cancelAll()
{
    std::lock_guard lock(runningMutex);
    for (WatchRun* run : running)
        run->cancel();
}

WatchRun::WatchRun(std::shared_ptr<Session> session, const port::WatchPlan& plan)
    : session(std::move(session))
{
    {
        std::lock_guard lock(runningMutex);
        running.insert(this);
    }
    thread = std::thread([this, plan] {
        try {
            port::watch(this->session->port(), plan, *this);
        } catch (const Cancelled&) {
        } catch (...) {
            std::lock_guard lock(mutex);
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
    });
}

WatchRun::~WatchRun()
{
    {
        // Waits for cancelAll() to be done with this one.
        std::lock_guard lock(runningMutex);
        running.erase(this);
    }
    cancel();
}

void WatchRun::cancel()
{
    {
        std::lock_guard lock(mutex);
        cancelled = true;
    }
    changed.notify_all();
    std::lock_guard joined(joining); // cancel() from two threads at once joins once
    if (thread.joinable())
        thread.join();
}

void WatchRun::stopIfCancelled()
{
    if (session->closing())
        throw Cancelled{};
    std::lock_guard lock(mutex);
    if (cancelled)
        throw Cancelled{};
}

void WatchRun::change(const port::Change& change)
{
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return queue.size() < queuedAtMost || cancelled; });
    if (cancelled || session->closing())
        throw Cancelled{};
    queue.push_back(change);
    lock.unlock();
    changed.notify_all();
}

void WatchRun::quiet(std::int64_t)
{
    stopIfCancelled();
}

void WatchRun::end(std::int64_t, int) {}

WatchRun::Next WatchRun::next(port::Change& change, std::chrono::milliseconds patience)
{
    std::unique_lock lock(mutex);
    changed.wait_for(lock, patience, [this] { return !queue.empty() || ended; });
    if (!queue.empty()) {
        change = queue.front();
        queue.pop_front();
        lock.unlock();
        changed.notify_all();
        return Next::Change;
    }
    if (!ended)
        return Next::NotYet;
    if (failure)
        std::rethrow_exception(failure);
    return Next::End;
}

} // namespace voltarix_python
