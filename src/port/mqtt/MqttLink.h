#pragma once

#include "port/basics/Error.h"
#include "port/mqtt/BridgeConfig.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

struct mosquitto;
struct mosquitto_message;

namespace port {

// The bridge's connection to its broker, through the broker's own client library: a
// persistent session (commands sent while the bridge was away are kept for it), QoS 1, a
// retained last will, and the library's reconnection with backoff (1 s doubling to 30 s).
// The handlers run on the library's network thread.
class MqttLink
{
public:
    struct Handlers
    {
        // A session (again): subscribe and publish here. sessionPresent: the broker kept this
        // client's session (and numbers its messages on from before).
        std::function<void(bool sessionPresent)> connected;
        std::function<void()> disconnected; // the broker gone
        std::function<void(int mid, const std::string& topic, const std::string& payload, bool retained)>
            message;
    };
    // will: the topic whose retained "offline" the broker publishes when the bridge vanishes.
    MqttLink(const BrokerSettings& broker, const std::string& password, const std::string& will,
             Handlers handlers);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Connects, trying again with backoff while the broker cannot be reached, until the broker
    // answered (true) or stop() said to give up (false). Throws Error(NoAccess) when the broker
    // refuses the credentials or the certificate, Error(Usage) for TLS files that cannot be used.
    bool connect(const std::function<bool()>& stopRequested,
                 const std::function<void(const std::string&)>& log);
    // Set once the broker refused this client (bad credentials on a reconnection too).
    std::optional<Error> refusal() const;
    bool connected() const;

    void publish(const std::string& topic, const std::string& payload, bool retain);
    void subscribe(const std::string& pattern);
    // Publishes the retained "offline" itself, waits for it to go out, and disconnects.
    void close(const std::string& offlineTopic);

private:
    // Runs the client's loop here until the broker answered the connection (0) or it failed
    // (the library's error).
    int awaitAnswer(const std::function<bool()>& stopRequested);
    static void onConnect(mosquitto*, void* self, int rc, int flags);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onPublish(mosquitto*, void* self, int mid);

    BrokerSettings broker;
    Handlers handlers;
    mosquitto* client = nullptr;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool answered = false; // a CONNACK came, accepted or not
    bool isConnected = false;
    bool looping = false;
    std::optional<Error> refused;
    int lastPublished = -1; // the mid of the last message the broker acknowledged
};

} // namespace port
