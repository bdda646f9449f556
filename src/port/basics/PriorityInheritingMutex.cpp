/*
 * Wraps a POSIX mutex set up for priority inheritance and turns its error numbers into exceptions.
 * Contention and a passed deadline are ordinary outcomes, returned as false; other failures to
 * lock throw std::system_error. Timed waits use the monotonic clock first and fall back to an
 * equivalent wall clock deadline.
 */
#include "port/basics/PriorityInheritingMutex.h"

#include <cerrno>
#include <ctime>
#include <system_error>

namespace port {

namespace {

// The pthread calls return their error number rather than setting errno, so the result itself is
// what gets thrown.
void check(int result, const char* what)
{
    if (result != 0)
        throw std::system_error(result, std::generic_category(), what);
}

// Splits whole seconds from the rest: 1,500,000,000 ns becomes {1, 500000000}.
timespec timespecOf(std::chrono::nanoseconds sinceEpoch)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((sinceEpoch - seconds).count())};
}

} // namespace

PriorityInheritingMutex::PriorityInheritingMutex()
{
    pthread_mutexattr_t attributes;
    check(pthread_mutexattr_init(&attributes), "pthread_mutexattr_init");
    // Where the system has no priority inheritance, an ordinary mutex still keeps the turn.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    // The result is held until the attributes are destroyed, so a throw does not skip that.
    const int made = pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    check(made, "pthread_mutex_init");
}

PriorityInheritingMutex::~PriorityInheritingMutex()
{
    pthread_mutex_destroy(&mutex);
}

void PriorityInheritingMutex::lock()
{
    check(pthread_mutex_lock(&mutex), "pthread_mutex_lock");
}

bool PriorityInheritingMutex::try_lock()
{
    const int result = pthread_mutex_trylock(&mutex);
    if (result == EBUSY)
        return false;
    check(result, "pthread_mutex_trylock");
    return true;
}

void PriorityInheritingMutex::unlock()
{
    pthread_mutex_unlock(&mutex);
}

bool PriorityInheritingMutex::try_lock_until(std::chrono::steady_clock::time_point until)
{
    const timespec deadline = timespecOf(until.time_since_epoch());
    int result = pthread_mutex_clocklock(&mutex, CLOCK_MONOTONIC, &deadline);
    if (result == EINVAL) {
        // A C library or kernel whose priority-inheriting lock counts only the wall clock's time.
        const auto left = until - std::chrono::steady_clock::now();
        // Carries over the time left, not the time point, because the two clocks have different
        // epochs.
        const auto wall = std::chrono::system_clock::now().time_since_epoch() + left;
        const timespec wallDeadline = timespecOf(std::chrono::duration_cast<std::chrono::nanoseconds>(wall));
        result = pthread_mutex_timedlock(&mutex, &wallDeadline);
    }
    // Covers both attempts, whichever clock was used.
    if (result == ETIMEDOUT)
        return false;
    check(result, "pthread_mutex_clocklock");
    return true;
}

} // namespace port
