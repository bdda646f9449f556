#pragma once

#include "port/timing/Wait.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace port {

// How much of a flood a LimitedLog lets through.
struct LogLimits
{
    std::chrono::seconds interval{10};
    int burst = 5;
    std::size_t kinds = 32; // kinds told apart in one interval; the lines of any more are only counted
};

// A log that a flood cannot fill (a client sending bad lines as fast as it can): in each
// interval the first `burst` lines pass, and the first line of each kind besides; the others
// are counted, and once the interval is over, one line per kind says how many like it were left
// out. A kind is a line with its numbers taken out: "client request refused: ..." with another
// PID is the same kind. Lines may come from any thread.
class LimitedLog
{
public:
    using Sink = std::function<void(const std::string&)>;
    using Now = std::function<Clock::time_point()>;
    explicit LimitedLog(Sink sink, LogLimits limits = {}, Now now = &Clock::now);
    ~LimitedLog(); // says what the interval under way left out
    LimitedLog(const LimitedLog&) = delete;
    LimitedLog& operator=(const LimitedLog&) = delete;

    void operator()(const std::string& line);

private:
    struct Kind
    {
        std::string shape;
        std::string first;
        long leftOut = 0;
    };

    void sayWhatWasLeftOut(Clock::time_point now);
    bool passes(const std::string& line);

    Sink sink;
    LogLimits limits;
    Now now;
    std::mutex mutex;
    Clock::time_point intervalStart;
    int passed = 0;
    std::vector<Kind> kinds;
    long othersLeftOut = 0;
};

// The owner's log behind one LimitedLog that every copy of the function shares; empty stays empty.
std::function<void(const std::string&)> limitedLog(std::function<void(const std::string&)> sink);

} // namespace port
