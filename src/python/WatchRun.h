#pragma once

#include "port/timing/ChangeRecorder.h"
#include "port/timing/Watch.h"
#include "python/ScriptPort.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace voltarix_python {

// A watch running in a thread of its own, its changes queued for a Python iterator to take
// one at a time: the iterator's thread waits with the interpreter free and looks at Ctrl-C
// between two short waits.
class WatchRun final : private port::ChangeSink
{
public:
    WatchRun(std::shared_ptr<Session> session, const port::WatchPlan& plan);
    // Cancels the watch and waits for its thread.
    ~WatchRun() override;
    WatchRun(const WatchRun&) = delete;
    WatchRun& operator=(const WatchRun&) = delete;

    enum class Next { Change, NotYet, End };
    // The next change, when one comes within patience. At the end, throws what ended the
    // watch if that was a failure.
    Next next(port::Change& change, std::chrono::milliseconds patience);
    // Ends the watch and waits for its thread. Idempotent.
    void cancel();
    // Ends every watch still running: at the interpreter's exit, while Python still runs the
    // daemon threads that iterate them, so that no thread of ours outlives the script.
    static void cancelAll();

private:
    struct Cancelled
    {
    };
    void begin(std::span<const port::Register>) override {}
    void change(const port::Change& change) override;
    void quiet(std::int64_t) override;
    void end(std::int64_t, int) override;
    void stopIfCancelled();

    std::shared_ptr<Session> session;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<port::Change> queue;
    bool ended = false;
    bool cancelled = false;
    std::exception_ptr failure;
    std::mutex joining;
    std::thread thread; // last: started once everything it uses is ready
};

} // namespace voltarix_python
