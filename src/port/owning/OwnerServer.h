#pragma once

#include "port/owning/Protocol.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace port {

// What the owner made of a batch of request lines.
struct Answered
{
    std::string replies;   // one line for each line answered, in order
    std::size_t count = 0; // lines answered: all of them, unless the next one's answer comes later
    // The answer to line number count, carried out but answered later (a trigger, once its reset
    // is written): nothing until then. The lines after it wait for it, as they came.
    std::function<std::optional<std::string>()> later;
};

// The socket an owner listens on, and the thread that serves it: JSON lines in, JSON lines
// out, every client on its own. A client that sends garbage gets an error line; one whose
// line grows past the limit, or who stops reading its answers, is dropped. Nobody's
// behaviour holds up the others: the socket is never waited on.
class OwnerServer
{
public:
    struct Settings
    {
        std::string socketPath;
        // Set for the system service: the socket is 0660 in this group, and a client must be
        // root or a member; else the socket is 0600, its user's own.
        std::optional<gid_t> group;
        // Answers a batch of request lines (newlines stripped), one reply line each.
        std::function<Answered(const std::vector<std::string>&)> answer;
        // Readable once an answer that comes later may be ready (an eventfd; -1: none, and
        // such answers are looked for every few milliseconds).
        int answersReady = -1;
        std::function<void(const std::string&)> log; // one line per client error; may be empty
        // Takes a subscribing client's connection over, with the answers it has not been sent
        // yet; the server no longer reads or answers it. Throws Error to refuse: the client
        // then gets the error line and stays an ordinary client.
        std::function<void(int fd, const Request& request, std::string unsent)> subscribe;
        // Takes over the connection of a client that hands in a sequence to play, likewise,
        // with what the client sent after its request line (its first steps, likely).
        std::function<void(int fd, const Request& request, std::string unsent, std::string received)>
            sequence;
    };

    // Binds (replacing a stale socket: the caller holds the port's lock) and starts serving.
    // Throws Error(Failed) when the socket cannot be made.
    explicit OwnerServer(Settings settings);
    ~OwnerServer();
    OwnerServer(const OwnerServer&) = delete;
    OwnerServer& operator=(const OwnerServer&) = delete;

    const std::string& path() const { return settings.socketPath; }

private:
    struct Client;
    void serve();
    // True when a newcomer was taken in.
    bool accept(std::vector<Client>& clients);
    bool readFrom(Client& client);
    bool handOver(Client& client, std::vector<std::string>& lines);
    // Answers the lines in order; from one whose answer comes later on, they wait for it.
    void answerInOrder(Client& client, const std::vector<std::string>& lines);
    // The answer that was to come later, once it has, and the lines that waited for it; false
    // when the client went with one of them (see handOver) or is gone.
    bool settle(Client& client);
    bool flush(Client& client);
    void log(const std::string& line) const;

    Settings settings;
    int listening = -1;
    int wakeRead = -1, wakeWrite = -1;
    std::thread thread;
};

} // namespace port
