#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

struct mosquitto;
struct mosquitto_message;

namespace bench {

// A client of the benchmark's own on a broker on 127.0.0.1, through the broker's client
// library as an application uses it: a clean session, the library's network thread
// (mosquitto_loop_start), publishes from the caller's thread, as the bridge itself does.
// Each message is handed over on that thread with the time it arrived.
class MqttClient
{
public:
    using Clock = std::chrono::steady_clock;
    using Handler = std::function<void(const std::string& topic, const std::string& payload, bool retained,
                                       Clock::time_point arrived)>;

    // Returns once the broker accepted the connection; throws std::runtime_error otherwise.
    MqttClient(const std::string& id, int port, Handler handler = {});
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Returns once the broker acknowledged the subscription.
    void subscribe(const std::string& pattern, int qos);
    void publish(const std::string& topic, const std::string& payload, int qos);

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onSubscribe(mosquitto*, void* self, int mid, int, const int*);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    void awaitAnswer(const std::function<bool()>& answered, const std::string& what);

    mosquitto* client = nullptr;
    Handler handler;
    std::mutex mutex;
    std::condition_variable changed;
    int connectAnswer = -1;
    int lastSubscribed = 0;
};

} // namespace bench
