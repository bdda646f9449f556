#pragma once

#include "port/mqtt/BridgeConfig.h"
#include "port/mqtt/HomeAssistant.h"
#include "port/owning/LastingPort.h"
#include "port/timing/Wait.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace port {

class MqttLink;
class Subscription;
struct SubscriptionLine;

// One port bridged to an MQTT broker (docs/mqtt.md): each line's state retained under
// PREFIX/NAME as the port's owner tells its changes, commands from PREFIX/NAME/set, /pulse and
// /hold carried out through the owner, availability on PREFIX/status, Home Assistant's
// discovery. Three threads: the caller's follows the owner's subscription, a worker carries
// out commands (and the lease: outputs to their safe state after so long without the
// broker), the client library's talks to the broker.
class Bridge
{
public:
    using Log = std::function<void(const std::string&)>;
    // port: the port as opened, owned here or served by another program; portName for people.
    Bridge(BridgeConfig config, LastingPort& port, std::string portName, Log log);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Connects (credentials: password, may be empty), puts outputs to their initial state and
    // bridges until stopRequested() says so. Throws Error(NoAccess) when the broker refuses
    // the credentials or its certificate, at the start or later.
    void run(const std::string& password, const std::function<bool()>& stopRequested);

private:
    struct Command
    {
        std::string name, action, payload;
    };
    struct State
    {
        std::string word;    // what the state is, "ON", "42": published when it changes
        std::string payload; // as published, with its time where JSON is asked for
    };
    class Follower;

    void connected(bool sessionPresent);
    void disconnected();
    void message(int mid, const std::string& topic, const std::string& payload, bool retained);
    bool seenBefore(int mid, const std::string& topic, const std::string& payload);
    void announce();

    void work();
    void carryOut(const Command& command);
    void putSafe();
    void applyInitial();
    void report(const std::string& name, const std::string& what);

    void follow(const std::function<bool()>& stopRequested);
    std::unique_ptr<Subscription> subscribe();
    void publishState(std::size_t index, const std::string& word, std::int64_t timeNs,
                      bool everyEdge = false);

    BridgeConfig config;
    LastingPort& port;
    std::string portName;
    Log log;
    std::vector<Announcement> announced;
    std::unique_ptr<MqttLink> link;
    std::mutex portMutex; // the port: the worker's commands, the follower's arriving again

    std::mutex stateMutex;
    std::vector<std::optional<State>> states; // by line

    std::mutex workMutex;
    std::condition_variable workChanged;
    std::deque<Command> commands;
    bool carrying = false;                      // a command is being carried out, by the worker or as it came
    std::optional<Clock::time_point> leaseEnds; // while the broker is gone
    bool stopping = false;
    std::thread worker;

    std::mutex recentMutex;
    std::deque<std::string> recent; // commands carried out lately, as mid/topic/payload
    std::mutex errorMutex;
    struct ErrorPace
    {
        std::string name;
        Clock::time_point last;
        int held = 0;
    };
    std::vector<ErrorPace> errorPace;
};

} // namespace port
