#include "SimDataFlipper.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <time.h>
#include <unistd.h>

SimDataFlipper::SimDataFlipper(const std::string& simFile, std::chrono::nanoseconds period)
    : fd(open(simFile.c_str(), O_RDWR | O_CLOEXEC))
{
    if (fd < 0)
        throw std::runtime_error(simFile + ": " + std::strerror(errno));
    thread = std::thread([this, period] { run(period); });
}

SimDataFlipper::~SimDataFlipper()
{
    stopping = true;
    thread.join();
    close(fd);
}

void SimDataFlipper::run(std::chrono::nanoseconds period)
{
    using Clock = std::chrono::steady_clock;
    unsigned char data = 0;
    if (pread(fd, &data, 1, 0) != 1)
        data = 0;
    auto next = Clock::now();
    while (!stopping) {
        // A flip that came late moves the next ones on; they do not bunch up to catch up, which
        // would put two changes between two samples.
        next = std::max(next + period, Clock::now());
        const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch());
        const timespec at{static_cast<time_t>(sinceEpoch.count() / 1'000'000'000),
                          static_cast<long>(sinceEpoch.count() % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        data ^= 1;
        if (pwrite(fd, &data, 1, 0) != 1)
            return;
    }
}
