#include "python/PlayRun.h"

#include "port/owning/LastingPort.h"
#include "port/owning/ServedPort.h"
#include "port/owning/TimingWarnings.h"

#include <optional>
#include <set>

namespace voltarix_python {

namespace {

// Never destroyed: a daemon thread may still end a play while the process's statics go.
std::mutex& runningMutex = *new std::mutex;
std::set<PlayRun*>& running = *new std::set<PlayRun*>;

} // namespace

void PlayRun::stopAll()
{
    std::lock_guard lock(runningMutex);
    for (PlayRun* run : running)
        run->stop();
}

PlayRun::PlayRun(std::shared_ptr<Session> session, port::Sequence steps,
                 std::unique_ptr<port::SequenceTurn> taken, port::SequenceTurn::Way taking)
    : session(std::move(session)), sequence(std::move(steps)), turn(std::move(taken)), way(std::move(taking))
{
    {
        std::lock_guard lock(runningMutex);
        running.insert(this);
    }
    thread = std::thread([this] {
        port::PlayOptions options;
        options.stopRequested = [this] { return stopping.load() || this->session->closing(); };
        // The script's other threads may write between steps: each step after a wait starts
        // from the registers as they are then.
        options.betweenSteps = [](const std::function<bool()>& wait) { return wait(); };
        port::PlayReport played;
        std::exception_ptr failed;
        try {
            if (!turn) {
                // Queued behind another sequence: a stop while it waits plays nothing.
                port::SequenceWait queued;
                queued.queue = true;
                queued.stopRequested = options.stopRequested;
                turn = std::make_unique<port::SequenceTurn>(std::move(way), queued);
            }
            // Served by another program, that program plays the steps on its own clock.
            const std::string owner = this->session->port().asWrite([this](port::Port& underneath) {
                realTime = port::timedInRealTime(underneath, false);
                auto* lasting = dynamic_cast<port::LastingPort*>(&underneath);
                return lasting && lasting->served() ? lasting->ownerSocket() : std::string();
            });
            std::optional<port::PlayReport> atOwner;
            if (!owner.empty())
                atOwner = port::playAtOwner(owner, sequence, options.stopRequested);
            played =
                atOwner ? std::move(*atOwner) : port::playSequence(this->session->port(), sequence, options);
        } catch (...) {
            failed = std::current_exception();
        }
        turn.reset();
        {
            std::lock_guard lock(mutex);
            result = std::move(played);
            failure = failed;
            over = true;
        }
        finished.notify_all();
    });
}

PlayRun::~PlayRun()
{
    {
        std::lock_guard lock(runningMutex);
        running.erase(this);
    }
    stop();
}

bool PlayRun::waitFor(std::chrono::nanoseconds patience)
{
    std::unique_lock lock(mutex);
    return finished.wait_for(lock, patience, [this] { return over; });
}

bool PlayRun::done()
{
    std::lock_guard lock(mutex);
    return over;
}

void PlayRun::stop()
{
    stopping = true;
    std::lock_guard lock(joining);
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

const port::PlayReport& PlayRun::report()
{
    std::lock_guard lock(mutex);
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

} // namespace voltarix_python
