/*
 * Writes a configuration for mosquitto, starts it, and holds the constructor back until a TCP
 * connect to its port succeeds. The port is picked first, because it has to stand in the
 * configuration, and the file is closed before the broker that reads it is spawned. From then on
 * the Spawned object owns the process.
 */
#include "BrokerProcess.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

using namespace std::chrono_literals;

sockaddr_in loopback(int port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port nobody listens on now: the one the kernel picks for a socket bound to port 0.
int freePort()
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // The bind left the choice to the kernel; this overwrites address with the port chosen, still
    // in network byte order.
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

bool accepts(int port)
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    const bool connected = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

} // namespace

BrokerProcess::BrokerProcess(const std::string& folder, const std::string& settings) : listening(freePort())
{
    const std::string conf = folder + "/mosquitto.conf";
    {
        std::ofstream out(conf);
        // Started as root, mosquitto becomes the user mosquitto, who may not read this folder.
        if (getuid() == 0)
            out << "user root\n";
        // The listener line follows settings directly, so settings must be empty or end with a
        // newline.
        out << "per_listener_settings false\nallow_anonymous true\npersistence false\n"
            << "log_dest file " << folder << "/mosquitto.log\n"
            << settings << "listener " << listening << " 127.0.0.1\n";
    }
    broker = std::make_unique<Spawned>(std::vector<std::string>{"mosquitto", "-c", conf}, Spawned::Options{});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!accepts(listening)) {
        // Asking running() in each round makes a broker that exits early fail here at once instead
        // of after 10 s. The throw still destroys the broker member, which ends the process.
        if (!broker->running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("mosquitto did not listen on " + std::to_string(listening) + "; see " +
                                     folder + "/mosquitto.log");
        std::this_thread::sleep_for(10ms);
    }
}

} // namespace bench
