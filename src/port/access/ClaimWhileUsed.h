#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace port {

// A claim on a port that other programs share, held only while the port is in use: let go
// once nobody has used it for an idle period, taken again by the next access. A program that
// claims the port while we hold it can sleep inside the kernel's one lock for ppdev, where
// neither of us ever wakes; one that comes while we are idle finds the port free.
//
// Each access costs a mutex nobody else waits for, and no system call while the claim holds.
class ClaimWhileUsed
{
public:
    struct Actions
    {
        // Takes the claim; throws (having taken nothing) when the port cannot be had now.
        std::function<void()> claim;
        std::function<void()> release;
    };

    // The claim is held already (taken where the port was opened).
    ClaimWhileUsed(Actions actions, std::chrono::milliseconds idle);
    ~ClaimWhileUsed(); // lets the claim go when held
    ClaimWhileUsed(const ClaimWhileUsed&) = delete;
    ClaimWhileUsed& operator=(const ClaimWhileUsed&) = delete;

    // Runs access() holding the claim, claiming again first where it was let go; a claim that
    // fails throws its error and runs nothing.
    template <class Access> decltype(auto) use(Access&& access)
    {
        std::lock_guard<std::mutex> lock(mutex);
        holdClaim();
        used = true;
        return access();
    }
    // Lets the claim go now; the next access takes it again.
    void letGo();
    bool held() const;

private:
    void holdClaim();
    void releaseWhenIdle();

    Actions actions;
    const std::chrono::milliseconds idle;
    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool claimed = true;
    bool used = false; // since the idle watcher last looked
    bool ending = false;
    // Started by the first access: a port opened by a privileged program has given its
    // privileges up by then, and a thread started before would keep them.
    std::thread idleWatcher;
};

} // namespace port
