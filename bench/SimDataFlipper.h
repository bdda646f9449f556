#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// Flips bit 0 of the simulated port's data byte, in its file, once every period, from a thread
// of its own: changes that come at their own pace, not in step with anyone's samples.
class SimDataFlipper
{
public:
    // Starts at once; throws std::runtime_error when the file cannot be opened.
    SimDataFlipper(const std::string& simFile, std::chrono::nanoseconds period);
    ~SimDataFlipper();
    SimDataFlipper(const SimDataFlipper&) = delete;
    SimDataFlipper& operator=(const SimDataFlipper&) = delete;

private:
    void run(std::chrono::nanoseconds period);

    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
