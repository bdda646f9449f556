/*
 * Under one mutex, keeps a single pid as the port's current player, zero meaning none, and looks
 * whether that process still exists only when a different pid asks to take over.
 */
#include "port/owning/SequenceHolder.h"

#include "port/owning/CommandLines.h"

#include <cerrno>
#include <csignal>

namespace port {

namespace {

// Signal 0 only probes. EPERM means the process exists under another user, so it still counts as
// alive.
bool alive(long pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

bool SequenceHolder::take(long pid, std::string* playing)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A holder that takes again succeeds and is not counted, so one end() frees the port.
    if (holder != 0 && holder != pid && alive(holder)) {
        if (playing)
            *playing = processText(holder);
        return false;
    }
    holder = pid;
    return true;
}

bool SequenceHolder::heldBy(long pid)
{
    std::lock_guard<std::mutex> lock(mutex);
    return holder == pid;
}

void SequenceHolder::end(long pid)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (holder == pid)
        holder = 0;
}

} // namespace port
