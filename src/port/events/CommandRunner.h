#pragma once

#include "port/events/EdgeDetector.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace port {

// How many commands may run at once, and what an event that comes while they all run gets.
struct RunPolicy
{
    std::size_t parallel = 1;
    bool skipWhenBusy = false;     // else it waits its turn
    std::size_t queueLimit = 1000; // waiting events past this are dropped, each said
};

// Runs a command for each event, without a shell: the event in its environment (eventEnvironment)
// and as one JSON line on its standard input; its output is ours. Never waits for one while
// the port is followed: reap() between samples collects those that ended.
class CommandRunner
{
public:
    // report(message, fix) gets one line per run's end and per event not run (fix may be empty).
    CommandRunner(std::vector<std::string> command, RunPolicy policy,
                  std::function<void(const std::string&, const std::string&)> report);
    // Waits for those still running: none is left behind as a zombie or an orphan.
    ~CommandRunner();
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    void handle(const PinEvent& event);
    // Collects the commands that ended and starts waiting ones in their place; never blocks.
    void reap();
    // Waits for every running command; those waiting run first when runWaiting, else they
    // are dropped with a line (a stop asked for by Ctrl-C or SIGTERM).
    void finish(bool runWaiting);

private:
    struct Waiting
    {
        std::string title;
        std::string json;
        std::vector<std::string> environment;
    };
    struct Running
    {
        pid_t pid;
        std::string title;
    };

    void start(const Waiting& waiting);
    void ended(const Running& running, int status);
    void startWaiting();

    std::vector<std::string> command;
    RunPolicy policy;
    std::function<void(const std::string&, const std::string&)> report;
    std::deque<Waiting> waiting;
    std::vector<Running> running;
};

} // namespace port
