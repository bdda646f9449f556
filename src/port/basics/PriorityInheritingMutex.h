#pragma once

#include <chrono>
#include <pthread.h>

namespace port {

// A timed mutex whose holder runs at the priority of the highest thread waiting for it
// (PTHREAD_PRIO_INHERIT): an ordinary thread preempted by a busy program while it holds the
// port's turn is carried through to its unlock as soon as a real-time thread waits there,
// rather than leaving that thread's timed edge late by the busy program's time slice.
// Lockable for std::unique_lock and std::lock_guard, timed on the steady clock alone. The
// thread that locked it unlocks it.
class PriorityInheritingMutex
{
public:
    PriorityInheritingMutex();
    ~PriorityInheritingMutex();
    PriorityInheritingMutex(const PriorityInheritingMutex&) = delete;
    PriorityInheritingMutex& operator=(const PriorityInheritingMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    bool try_lock_until(std::chrono::steady_clock::time_point until);
    template <class Rep, class Period> bool try_lock_for(const std::chrono::duration<Rep, Period>& patience)
    {
        return try_lock_until(std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::nanoseconds>(patience));
    }

private:
    pthread_mutex_t mutex;
};

} // namespace port
