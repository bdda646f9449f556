#include "port/access/ClaimWhileUsed.h"

namespace port {

ClaimWhileUsed::ClaimWhileUsed(Actions claimActions, std::chrono::milliseconds idlePeriod)
    : actions(std::move(claimActions)), idle(idlePeriod)
{
}

ClaimWhileUsed::~ClaimWhileUsed()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    stopping.notify_all();
    if (idleWatcher.joinable())
        idleWatcher.join();
    if (claimed)
        actions.release();
}

void ClaimWhileUsed::holdClaim()
{
    if (!claimed) {
        actions.claim();
        claimed = true;
    }
    if (!idleWatcher.joinable())
        idleWatcher = std::thread([this] { releaseWhenIdle(); });
}

// Looks once per idle period: a claim nobody used since the last look is let go, so the
// port is free between one and two periods after its last access.
void ClaimWhileUsed::releaseWhenIdle()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping.wait_for(lock, idle, [this] { return ending; })) {
        if (claimed && !used) {
            actions.release();
            claimed = false;
        }
        used = false;
    }
}

void ClaimWhileUsed::letGo()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (claimed) {
        actions.release();
        claimed = false;
    }
}

bool ClaimWhileUsed::held() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return claimed;
}

} // namespace port
