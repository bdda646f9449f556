#include "port/mqtt/MqttLink.h"

#include "port/mqtt/MosquittoLibrary.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

namespace port {

namespace {

using namespace std::chrono_literals;

std::string describe(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return std::string(std::strerror(errno));
    return mosquittoLibrary().strerror(rc);
}

Error credentialsRefused(int rc)
{
    return Error(ExitCode::NoAccess,
                 "the broker refused this client: " + std::string(mosquittoLibrary().connackString(rc)),
                 rc == 2 ? "give the bridge another client_id in [broker]"
                         : "check username in [broker] and the password in password_file or "
                           "VOLTARIX_MQTT_PASSWORD, and the broker's access list");
}

Error certificateRefused(const BrokerSettings& broker)
{
    return Error(ExitCode::NoAccess,
                 "the broker's certificate at " + broker.host + ":" + std::to_string(broker.port) +
                     " is not trusted, or TLS failed",
                 "name the authority that signed it in ca_file, and connect by the name the certificate "
                 "gives (url = mqtts://NAME:PORT)");
}

} // namespace

MqttLink::MqttLink(const BrokerSettings& settings, const std::string& password, const std::string& will,
                   Handlers handlersGiven)
    : broker(settings), handlers(std::move(handlersGiven))
{
    // A persistent session: the broker keeps this client's subscriptions and the QoS 1
    // commands that came while it was away.
    client = mosquittoLibrary().create(broker.clientId.c_str(), false, this);
    if (!client)
        throw Error(ExitCode::Failed, "cannot make an MQTT client: " + describe(MOSQ_ERR_ERRNO));
    mosquittoLibrary().connectWithFlagsCallbackSet(client, onConnect);
    mosquittoLibrary().disconnectCallbackSet(client, onDisconnect);
    mosquittoLibrary().messageCallbackSet(client, onMessage);
    mosquittoLibrary().publishCallbackSet(client, onPublish);
    mosquittoLibrary().reconnectDelaySet(client, 1, 30, true);
    // Every message is small and wanted at once: without this, one written while the broker has
    // not yet acknowledged the last (a state right after a command's PUBACK) waits for that
    // acknowledgement, which the broker may delay by up to 40 ms.
    mosquittoLibrary().intOption(client, MOSQ_OPT_TCP_NODELAY, 1);
    const char offline[] = "offline";
    mosquittoLibrary().willSet(client, will.c_str(), sizeof offline - 1, offline, 1, true);
    if (!broker.username.empty() || !password.empty())
        mosquittoLibrary().usernamePwSet(client, broker.username.empty() ? nullptr : broker.username.c_str(),
                                         password.empty() ? nullptr : password.c_str());
    if (broker.tls) {
        const int rc =
            mosquittoLibrary().tlsSet(client, broker.caFile.empty() ? nullptr : broker.caFile.c_str(),
                                      broker.caFile.empty() ? "/etc/ssl/certs" : nullptr,
                                      broker.certFile.empty() ? nullptr : broker.certFile.c_str(),
                                      broker.keyFile.empty() ? nullptr : broker.keyFile.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            mosquittoLibrary().destroy(client);
            throw Error(ExitCode::Usage, "the TLS files in [broker] cannot be used: " + describe(rc),
                        "ca_file, cert_file and key_file name PEM files the bridge may read");
        }
    }
}

MqttLink::~MqttLink()
{
    if (looping) {
        mosquittoLibrary().disconnect(client);
        mosquittoLibrary().loopStop(client, true);
    }
    mosquittoLibrary().destroy(client);
}

bool MqttLink::connect(const std::function<bool()>& stopRequested,
                       const std::function<void(const std::string&)>& log)
{
    auto pause = 500ms;
    for (;;) {
        int rc = mosquittoLibrary().connect(client, broker.host.c_str(), broker.port,
                                            static_cast<int>(broker.keepalive.count()));
        if (rc == MOSQ_ERR_SUCCESS) {
            // The first session's handshake and answer driven here, so that a certificate or
            // credentials refused are known for sure before the library's thread takes over.
            rc = awaitAnswer(stopRequested);
            if (rc == MOSQ_ERR_SUCCESS)
                break;
        }
        if (rc == MOSQ_ERR_TLS)
            throw certificateRefused(broker);
        if (rc == MOSQ_ERR_INVAL)
            throw Error(ExitCode::Usage, "the broker's address " + broker.host + " cannot be used");
        if (stopRequested())
            return false;
        log("no broker at " + broker.host + ":" + std::to_string(broker.port) + " (" + describe(rc) +
            "); trying again in " + std::to_string(pause.count()) + " ms");
        for (auto waited = 0ms; waited < pause; waited += 50ms) {
            if (stopRequested())
                return false;
            std::this_thread::sleep_for(50ms);
        }
        pause = std::min<std::chrono::milliseconds>(pause * 2, 30s);
    }
    if (const auto refusedNow = refusal())
        throw *refusedNow;
    if (mosquittoLibrary().loopStart(client) != MOSQ_ERR_SUCCESS)
        throw Error(ExitCode::Failed, "cannot start the MQTT client's thread");
    looping = true;
    return true;
}

int MqttLink::awaitAnswer(const std::function<bool()>& stopRequested)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (answered || refused)
                return MOSQ_ERR_SUCCESS;
        }
        if (stopRequested())
            return MOSQ_ERR_CONN_LOST;
        const int rc = mosquittoLibrary().loop(client, 100, 1);
        if (rc != MOSQ_ERR_SUCCESS)
            return rc;
    }
}

std::optional<Error> MqttLink::refusal() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return refused;
}

bool MqttLink::connected() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return isConnected;
}

void MqttLink::publish(const std::string& topic, const std::string& payload, bool retain)
{
    mosquittoLibrary().publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                               payload.data(), 1, retain);
}

void MqttLink::subscribe(const std::string& pattern)
{
    mosquittoLibrary().subscribe(client, nullptr, pattern.c_str(), 1);
}

void MqttLink::close(const std::string& offlineTopic)
{
    if (!looping)
        return;
    int mid = 0;
    const char offline[] = "offline";
    if (mosquittoLibrary().publish(client, &mid, offlineTopic.c_str(), sizeof offline - 1, offline, 1,
                                   true) == MOSQ_ERR_SUCCESS) {
        std::unique_lock<std::mutex> lock(mutex);
        // Only while connected: a broker that is gone takes the will's word for it.
        changed.wait_for(lock, 2s, [&] { return lastPublished == mid || !isConnected; });
    }
    mosquittoLibrary().disconnect(client);
    mosquittoLibrary().loopStop(client, false);
    looping = false;
}

void MqttLink::onConnect(mosquitto*, void* self, int rc, int flags)
{
    auto& link = *static_cast<MqttLink*>(self);
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        link.answered = true;
        // 3: the server unavailable for now, tried again; the others are this client's fault.
        if (rc != 0 && rc != 3)
            link.refused = credentialsRefused(rc);
        link.isConnected = rc == 0;
    }
    link.changed.notify_all();
    if (rc == 0 && link.handlers.connected)
        link.handlers.connected((flags & 1) != 0);
}

void MqttLink::onDisconnect(mosquitto*, void* self, int rc)
{
    auto& link = *static_cast<MqttLink*>(self);
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        // TLS failing before a session began: the handshake, the certificate refused.
        if (rc == MOSQ_ERR_TLS && !link.isConnected && !link.refused) {
            link.refused = certificateRefused(link.broker);
            link.answered = true;
        }
        link.isConnected = false;
    }
    link.changed.notify_all();
    // 0: this client said goodbye itself (close()); else the broker or the network went away.
    if (rc != 0 && link.handlers.disconnected)
        link.handlers.disconnected();
}

void MqttLink::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto& link = *static_cast<MqttLink*>(self);
    if (!link.handlers.message || !message->topic)
        return;
    const std::string payload(static_cast<const char*>(message->payload),
                              message->payload ? static_cast<std::size_t>(message->payloadlen) : 0);
    link.handlers.message(message->mid, message->topic, payload, message->retain);
}

void MqttLink::onPublish(mosquitto* client, void* self, int mid)
{
    // The broker's answer acknowledged at once, not up to 40 ms later by the kernel's delayed
    // acknowledgement: a broker that holds small writes back until its last one is acknowledged
    // (mosquitto's default, set_tcp_nodelay false) would hold the next command to us meanwhile.
    const int one = 1;
    if (const int fd = mosquittoLibrary().socket(client); fd >= 0)
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    auto& link = *static_cast<MqttLink*>(self);
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        link.lastPublished = mid;
    }
    link.changed.notify_all();
}

} // namespace port
