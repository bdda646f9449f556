/*
 * Turns libmosquitto's callbacks into calls that block until the broker answers. The library's
 * network thread runs the callbacks, which store the answer under the mutex and signal changed;
 * the constructor and subscribe() sleep in awaitAnswer() until it shows. publish() does not wait,
 * and messages go straight to the handler on the network thread, without the mutex.
 */
#include "MqttClient.h"

#include <mosquitto.h>
#include <stdexcept>

namespace bench {

namespace {

using namespace std::chrono_literals;

void libraryOnce()
{
    struct Library
    {
        Library() { mosquitto_lib_init(); }
        ~Library() { mosquitto_lib_cleanup(); }
    };
    // A local static is built once even when threads race here, and its destructor runs the
    // cleanup at program exit.
    static Library library;
}

} // namespace

MqttClient::MqttClient(const std::string& id, int port, Handler handlerGiven)
    : handler(std::move(handlerGiven))
{
    libraryOnce();
    client = mosquitto_new(id.c_str(), true, this);
    if (!client)
        throw std::runtime_error("cannot make an MQTT client");
    // Set before connecting, so that the first answer finds its callback. Each gets back the this
    // pointer given to mosquitto_new.
    mosquitto_connect_callback_set(client, onConnect);
    mosquitto_subscribe_callback_set(client, onSubscribe);
    mosquitto_message_callback_set(client, onMessage);
    if (mosquitto_connect(client, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS) {
        // No destructor runs for an object whose constructor throws, so the client is freed by
        // hand.
        mosquitto_destroy(client);
        throw std::runtime_error("cannot connect " + id + " to the broker");
    }
    // connectAnswer starts at -1, which means no answer yet; 0 is acceptance and a positive code a
    // refusal.
    awaitAnswer([this] { return connectAnswer >= 0; }, "the connection");
    if (connectAnswer != 0)
        throw std::runtime_error("the broker refused " + id);
}

MqttClient::~MqttClient()
{
    // The order matters: loop_stop without force joins the network thread, which ends after a
    // disconnect.
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
}

void MqttClient::subscribe(const std::string& pattern, int qos)
{
    int mid = 0;
    mosquitto_subscribe(client, &mid, pattern.c_str(), qos);
    awaitAnswer([&] { return lastSubscribed == mid; }, "the subscription to " + pattern);
}

void MqttClient::publish(const std::string& topic, const std::string& payload, int qos)
{
    mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                      false);
}

void MqttClient::awaitAnswer(const std::function<bool()>& answered, const std::string& what)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested under the lock and before sleeping, so an answer that came early is
    // not lost.
    if (!changed.wait_for(lock, 10s, answered))
        throw std::runtime_error("the broker did not answer " + what);
}

void MqttClient::onConnect(mosquitto*, void* self, int rc)
{
    auto& me = *static_cast<MqttClient*>(self);
    {
        std::lock_guard<std::mutex> lock(me.mutex);
        me.connectAnswer = rc;
    }
    me.changed.notify_all();
}

void MqttClient::onSubscribe(mosquitto*, void* self, int mid, int, const int*)
{
    auto& me = *static_cast<MqttClient*>(self);
    {
        std::lock_guard<std::mutex> lock(me.mutex);
        me.lastSubscribed = mid;
    }
    me.changed.notify_all();
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    // Taken first, so that copying the topic and payload does not count as travel time.
    const auto arrived = Clock::now();
    auto& me = *static_cast<MqttClient*>(self);
    if (me.handler && message->topic)
        me.handler(message->topic,
                   std::string(static_cast<const char*>(message->payload),
                               message->payload ? static_cast<std::size_t>(message->payloadlen) : 0),
                   message->retain, arrived);
}

} // namespace bench
