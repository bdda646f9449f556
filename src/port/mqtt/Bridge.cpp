/*
 * Links the lines of a parallel port to an MQTT broker: register changes told by the port's owner
 * go out as states, and commands from the broker become port changes. Three threads share the
 * work. The one in run() reads the owner's subscription and publishes states, the client library's
 * thread takes connections and messages, and a worker carries out queued commands and the lease's
 * safe state. Each piece of shared state has its own mutex, and portMutex lets one thread at a
 * time use the port.
 */
#include "port/mqtt/Bridge.h"

#include "port/basics/Values.h"
#include "port/mqtt/BridgeCommand.h"
#include "port/mqtt/MqttLink.h"
#include "port/owning/Holds.h"
#include "port/owning/ServedPort.h"
#include "port/owning/Subscription.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace port {

namespace {

using namespace std::chrono_literals;

// The longest wait for a line before a stop request is looked at again.
constexpr auto lookAgain = 100ms;
// At most one error a second on each line's error topic; the rest are counted into the next.
constexpr auto errorPause = 1s;
// Commands remembered, so that one the broker delivers again after a reconnection is not
// carried out twice.
constexpr std::size_t remembered = 64;

// %g leaves out trailing zeros: 1500 ms gives "1.5 s" and 30000 ms gives "30 s".
std::string durationWords(std::chrono::nanoseconds time)
{
    const double seconds = std::chrono::duration<double>(time).count();
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

} // namespace

// The registers as the owner tells them, and the lines' states made from them.
class Bridge::Follower
{
public:
    // One detector for each line of whatever kind, so that one index serves both detectors and
    // config.lines.
    explicit Follower(Bridge& bridge) : bridge(bridge)
    {
        for (const EventPlan& plan : plans())
            detectors.emplace_back(plan);
    }

    // A Number line is the whole data register, whatever its reg says. Pulse and trigger lines
    // publish no state, so they ask for no register.
    std::vector<Register> registers() const
    {
        std::vector<Register> out;
        for (const BridgeLine& line : bridge.config.lines) {
            const Register reg = line.kind == LineKind::Number ? Register::Data : line.reg;
            if (line.kind != LineKind::Pulse && line.kind != LineKind::Trigger &&
                std::find(out.begin(), out.end(), reg) == out.end())
                out.push_back(reg);
        }
        if (out.empty())
            out.push_back(Register::Data); // the owner's liveness, for a file of buttons only
        return out;
    }

    // A snapshot starts the detectors afresh, and their first sample only settles the levels. What
    // changed while nobody was subscribed therefore makes no edge event; the present state is
    // published from the snapshot's values instead.
    void take(const SubscriptionLine& line)
    {
        const bool snapshot = line.kind == SubscriptionLine::Kind::Snapshot;
        if (snapshot) {
            for (std::size_t i = 0; i < detectors.size(); ++i)
                detectors[i] = EdgeDetector(plans()[i]);
        }
        if (!snapshot && line.kind != SubscriptionLine::Kind::Change)
            return;
        for (const RegisterValue& each : line.values) {
            // The register is the index, so its number must stay below the arrays' size of three.
            values[static_cast<std::size_t>(each.reg)] = each.value;
            known[static_cast<std::size_t>(each.reg)] = true;
            for (std::size_t i = 0; i < bridge.config.lines.size(); ++i) {
                const BridgeLine& bridged = bridge.config.lines[i];
                if (bridged.kind == LineKind::Input && bridged.reg == each.reg) {
                    std::vector<PinEvent> events;
                    detectors[i].sample(each.reg, each.value, line.timeNs, events);
                    // Published without waiting for the debounce: the first sample gives no event
                    // that would tell the state. publishState drops it if the word is the one last
                    // told.
                    if (snapshot)
                        bridge.publishState(i, onWord(bridged, lineIsOn(bridged, each.value)), line.timeNs);
                    tell(i, events);
                }
            }
        }
        // Outputs and numbers follow the registers directly, with no debounce, once all values of
        // this line are stored.
        statesFromRegisters(line.timeNs);
    }

    // An edge with a debounce becomes due by time alone, perhaps with no further change from the
    // owner, so the detectors must also be asked between lines.
    void tick()
    {
        const std::int64_t now = monotonicNs(Clock::now());
        for (std::size_t i = 0; i < detectors.size(); ++i) {
            std::vector<PinEvent> events;
            detectors[i].tick(now, events);
            tell(i, events);
        }
    }

private:
    // Only an Input line gets a rule; the other plans stay empty and just hold their place in the
    // order. No idle timeout is set on any of them.
    std::vector<EventPlan> plans() const
    {
        std::vector<EventPlan> out;
        for (const BridgeLine& line : bridge.config.lines) {
            EventPlan plan;
            if (line.kind == LineKind::Input)
                plan.rules.push_back({line.pins.front(), line.edge});
            plan.debounce = line.debounce;
            out.push_back(plan);
        }
        return out;
    }

    static std::string onWord(const BridgeLine& line, bool on)
    {
        return on ? line.payloadOn : line.payloadOff;
    }

    void tell(std::size_t index, const std::vector<PinEvent>& events)
    {
        const BridgeLine& line = bridge.config.lines[index];
        // On is the active level, not the high one: with activeHigh false, a falling edge has high
        // false, the two are equal, and payloadOn is sent.
        for (const PinEvent& event : events)
            if (!event.idle())
                bridge.publishState(index, onWord(line, event.high == line.activeHigh), event.timeNs, true);
    }

    void statesFromRegisters(std::int64_t timeNs)
    {
        for (std::size_t i = 0; i < bridge.config.lines.size(); ++i) {
            const BridgeLine& line = bridge.config.lines[i];
            const Register reg = line.kind == LineKind::Number ? Register::Data : line.reg;
            const auto at = static_cast<std::size_t>(reg);
            // A register not yet told still holds its starting zero, which must not go out as a
            // state.
            if (!known[at])
                continue;
            if (line.kind == LineKind::Output)
                bridge.publishState(i, onWord(line, lineIsOn(line, values[at])), timeNs);
            else if (line.kind == LineKind::Number)
                bridge.publishState(i, std::to_string(values[at]), timeNs);
        }
    }

    Bridge& bridge;
    std::vector<EdgeDetector> detectors;
    std::array<std::uint8_t, 3> values{};
    std::array<bool, 3> known{};
};

// The parameters are moved from, so the later initialisers read the members instead. Members are
// initialised in the order the class declares them: config and portName have to come before
// announced and states.
Bridge::Bridge(BridgeConfig configGiven, LastingPort& port, std::string portName, Log log)
    : config(std::move(configGiven)), port(port), portName(std::move(portName)), log(std::move(log)),
      announced(announcements(config, this->portName)), states(config.lines.size())
{
}

Bridge::~Bridge()
{
    {
        // Set under the lock, or the worker could test stopping, miss the change and then wait
        // with nobody left to wake it. Commands still queued are dropped, since work() looks at
        // stopping first.
        std::lock_guard<std::mutex> lock(workMutex);
        stopping = true;
    }
    workChanged.notify_all();
    if (worker.joinable())
        worker.join();
}

// Runs until a stop is requested or the broker refuses the client. A refusal only ends follow()
// from inside; it is thrown to the caller below, after the loop has returned.
void Bridge::run(const std::string& password, const std::function<bool()>& stopRequested)
{
    MqttLink::Handlers handlers;
    handlers.connected = [this](bool sessionPresent) { connected(sessionPresent); };
    handlers.disconnected = [this] { disconnected(); };
    handlers.message = [this](int mid, const std::string& topic, const std::string& payload, bool retained) {
        message(mid, topic, payload, retained);
    };
    link = std::make_unique<MqttLink>(config.broker, password, config.prefix + "/status", handlers);
    if (!link->connect(stopRequested, log))
        return;
    log("connected to " + config.broker.host + ":" + std::to_string(config.broker.port) + " as " +
        config.broker.clientId + "; " + std::to_string(config.lines.size()) + " lines under " +
        config.prefix);
    // Done once in a run, after the first connection. A later reconnection leaves the outputs as
    // they are.
    applyInitial();
    worker = std::thread([this] { work(); });
    try {
        follow([&] { return stopRequested() || link->refusal().has_value(); });
    } catch (...) {
        link->close(config.prefix + "/status");
        throw;
    }
    if (const auto refused = link->refusal())
        throw *refused;
    link->close(config.prefix + "/status");
}

// ---- the broker's side (the client library's thread) ----

void Bridge::connected(bool sessionPresent)
{
    if (!sessionPresent) {
        // A new session: nothing is delivered again, and the broker numbers messages afresh.
        std::lock_guard<std::mutex> lock(recentMutex);
        recent.clear();
    }
    {
        // The broker is back, so a running lease is called off before it can put the outputs to
        // their safe state.
        std::lock_guard<std::mutex> lock(workMutex);
        leaseEnds.reset();
    }
    workChanged.notify_all();
    link->publish(config.prefix + "/status", "online", true);
    for (const char* action : {"set", "pulse", "hold"})
        link->subscribe(config.prefix + "/+/" + action);
    if (config.discovery) {
        announce();
        link->subscribe(announcementPattern(config));
        link->subscribe(config.discoveryPrefix + "/status");
    }
    // publishState only remembers a state while the link is down, so the latest of each line is
    // sent now. Lines whose state is not yet known are passed over.
    std::lock_guard<std::mutex> lock(stateMutex);
    for (std::size_t i = 0; i < states.size(); ++i)
        if (states[i])
            link->publish(config.prefix + "/" + config.lines[i].name, states[i]->payload, true);
}

void Bridge::announce()
{
    for (const Announcement& each : announced)
        link->publish(each.topic, each.payload, true);
}

void Bridge::disconnected()
{
    if (link->refusal())
        return; // said once the bridge ends
    log("the broker is gone; connecting again");
    if (config.lease.count() == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(workMutex);
        // A lease already running keeps its end. With 30 s, calls at 0 s and 10 s still end it at
        // 30 s; setting it again each time could put it off for ever.
        if (!leaseEnds)
            leaseEnds = Clock::now() + config.lease;
    }
    workChanged.notify_all();
}

// Sorts out a message step by step: discovery topics first, then topics outside the prefix, wrong
// shapes, retained messages and repeats. What is left is a command, carried out here or queued for
// the worker.
void Bridge::message(int mid, const std::string& topic, const std::string& payload, bool retained)
{
    if (config.discovery) {
        if (topic == config.discoveryPrefix + "/status") {
            if (payload == "online") // Home Assistant started again: it forgot the entities
                announce();
            return;
        }
        if (topic.rfind(config.discoveryPrefix + "/", 0) == 0) {
            // An empty retained message is how a topic is cleared in MQTT. Such a removal, this
            // bridge's own included, must not be answered with another.
            if (!payload.empty() && staleAnnouncement(topic, announced)) {
                log("removing the announcement of a line no longer in the file: " + topic);
                link->publish(topic, "", true);
            }
            return;
        }
    }
    if (topic.rfind(config.prefix + "/", 0) != 0)
        return;
    // Exactly a name and an action must follow the prefix: "lamp/set" gives "lamp" and "set",
    // while "lamp" and "lamp/a/set" are ignored.
    const std::string rest = topic.substr(config.prefix.size() + 1);
    const auto slash = rest.find('/');
    if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos)
        return;
    if (retained) {
        // Replayed at every connection, it would undo the lease's safe state each time.
        report(rest.substr(0, slash),
               "a retained command is not carried out: publish commands without retain");
        return;
    }
    if (seenBefore(mid, topic, payload))
        return;
    Command command{rest.substr(0, slash), rest.substr(slash + 1), payload};
    {
        // In order: behind those the worker has yet to carry out.
        std::lock_guard<std::mutex> lock(workMutex);
        if (!commands.empty() || carrying) {
            commands.push_back(std::move(command));
            workChanged.notify_all();
            return;
        }
        // Keeps the worker from starting a command meanwhile: it takes one only while carrying is
        // false. So one command runs at a time, whichever thread has it.
        carrying = true;
    }
    // At once, in this thread: every command returns quickly (a pulse or hold is the owner's to
    // time), and handing it to the worker would cost a wake-up.
    carryOut(command);
    {
        std::lock_guard<std::mutex> lock(workMutex);
        carrying = false;
    }
    workChanged.notify_all();
}

bool Bridge::seenBefore(int mid, const std::string& topic, const std::string& payload)
{
    // The broker numbers the messages of a session; one delivered again keeps its number.
    const std::string key = std::to_string(mid) + "\n" + topic + "\n" + payload;
    std::lock_guard<std::mutex> lock(recentMutex);
    // A message numbered 0 never counts as a repeat, so two equal ones are both carried out. Topic
    // and payload are in the key because MQTT uses its message numbers again within a session.
    if (mid != 0 && std::find(recent.begin(), recent.end(), key) != recent.end())
        return true;
    recent.push_back(key);
    // The oldest key goes first: the 65th pushes out the 1st.
    if (recent.size() > remembered)
        recent.pop_front();
    return false;
}

// ---- the worker: commands and the lease ----

void Bridge::work()
{
    // The lock is held except while the port is worked on, so that messages and connection changes
    // need not wait for it. Anything may have changed by the time it is taken again, hence each
    // action goes back to the top to test everything anew.
    std::unique_lock<std::mutex> lock(workMutex);
    for (;;) {
        if (stopping)
            return;
        if (leaseEnds && Clock::now() >= *leaseEnds) {
            // Cleared before the lock is let go, so that one lease puts the outputs to their safe
            // state once.
            leaseEnds.reset();
            lock.unlock();
            putSafe();
            lock.lock();
            continue;
        }
        if (!commands.empty() && !carrying) {
            const Command command = std::move(commands.front());
            commands.pop_front();
            carrying = true;
            lock.unlock();
            carryOut(command);
            lock.lock();
            carrying = false;
            continue;
        }
        // A wake-up without cause does no harm, as the loop tests every condition again. With a
        // lease running the wait must end by itself, because no one signals its expiry.
        if (leaseEnds)
            workChanged.wait_until(lock, *leaseEnds);
        else
            workChanged.wait(lock);
    }
}

// Called from the client library's thread or from the worker, with workMutex free. A bad payload
// and a failing port both end as a report on the line's error topic, not as the end of the bridge.
void Bridge::carryOut(const Command& command)
{
    const BridgeLine* line = config.line(command.name);
    if (!line) {
        report(command.name, "no line named " + command.name + " in this bridge's file");
        return;
    }
    const auto topic = commandTopicNamed(command.action);
    if (!topic)
        return; // not subscribed to: another client's topic under the prefix
    try {
        // The payload is read before portMutex is taken, so a malformed command never waits for
        // the port.
        const PortChange change = bridgeCommand(*line, *topic, command.payload);
        std::lock_guard<std::mutex> lock(portMutex);
        if (change.holdFor)
            port.hold(change.reg, change.mask, change.bits, *change.holdFor);
        else
            port.update(change.reg, change.mask, change.bits);
    } catch (const Error& error) {
        report(line->name, std::string(command.action) + " " + port::quoted(command.payload) + ": " +
                               error.what() + (error.fix().empty() ? "" : " (" + error.fix() + ")"));
    }
}

void Bridge::putSafe()
{
    // The broker may have come back after the worker cleared leaseEnds, too late for connected()
    // to call the lease off.
    if (link->connected())
        return;
    log("no broker for " + durationWords(config.lease) + ": outputs put to their safe state");
    std::lock_guard<std::mutex> lock(portMutex);
    for (const BridgeLine& line : config.lines) {
        // Caught for each line, so that one failure does not keep the remaining outputs from their
        // safe state.
        try {
            if (line.kind == LineKind::Output && line.safe != OutputLevel::Keep)
                port.update(line.reg, lineMask(line), lineBits(line, line.safe == OutputLevel::On));
            else if (line.kind == LineKind::Number && line.safeValue)
                port.write(Register::Data, *line.safeValue);
        } catch (const Error& error) {
            log(line.name + ": its safe state could not be set: " + error.what());
        }
    }
}

// Nothing is caught here, unlike in putSafe(): a line that cannot be set at the start ends run()
// with its error.
void Bridge::applyInitial()
{
    std::lock_guard<std::mutex> lock(portMutex);
    for (const BridgeLine& line : config.lines) {
        if (line.kind == LineKind::Output && line.initial != OutputLevel::Keep)
            port.update(line.reg, lineMask(line), lineBits(line, line.initial == OutputLevel::On));
        else if (line.kind == LineKind::Number && line.initialValue)
            port.write(Register::Data, *line.initialValue);
    }
}

// Paces errors by name. With errors at 0, 0.3, 0.6 and 1.2 s, the first goes out, two are held,
// and the last goes out with "(and 2 more errors in the last second)". Held errors are told only
// when a later one gets through.
void Bridge::report(const std::string& name, const std::string& what)
{
    std::string text = what;
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        auto pace = std::find_if(errorPace.begin(), errorPace.end(),
                                 [&](const ErrorPace& each) { return each.name == name; });
        if (pace == errorPace.end()) {
            if (errorPace.size() >= 256) // names from the network: keep the table bounded
                errorPace.erase(errorPace.begin());
            errorPace.push_back({name, Clock::time_point{}, 0});
            // Erasing or appending can invalidate the iterator, so it is set again to the new
            // entry.
            pace = errorPace.end() - 1;
        }
        const auto now = Clock::now();
        if (now - pace->last < errorPause) {
            ++pace->held;
            return;
        }
        if (pace->held > 0)
            text += " (and " + std::to_string(pace->held) + " more errors in the last second)";
        pace->held = 0;
        pace->last = now;
    }
    log(name + ": " + text);
    // Not retained, unlike the states: an error is not replayed to a client that subscribes later.
    link->publish(config.prefix + "/" + name + "/error", text, false);
}

// ---- the follower: the owner's subscription ----

std::unique_ptr<Subscription> Bridge::subscribe()
{
    // Made only to ask which registers the lines need; follow() makes the one that takes the
    // lines.
    Follower probe(*this);
    Request request;
    request.op = Request::Op::Subscribe;
    request.registers = probe.registers();
    request.interval = config.interval;
    request.heartbeat = 1s;
    std::lock_guard<std::mutex> lock(portMutex);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Even when this process owns the port, the bridge subscribes through the owner's socket,
        // so follow() works alike in both cases.
        const std::string socket = port.owner() ? port.owner()->socketPath() : port.ownerSocket();
        if (socket.empty())
            throw Error(ExitCode::Failed, "the port is neither served here nor by another program",
                        "see the warnings above: the bridge needs the owner's socket");
        try {
            // A null subscription and OwnerGone are treated alike: arrive at the port again and
            // try once more, then give up.
            if (auto subscription = Subscription::open(socket, request))
                return subscription;
        } catch (const OwnerGone&) {
        }
        port.arriveAgain(); // the owner went away: the next one, or this process
    }
    throw Error(ExitCode::Failed, "the port's owner keeps going away", "try again");
}

void Bridge::follow(const std::function<bool()>& stopRequested)
{
    // The wait is cut to the shortest debounce so that tick() comes round in time: with debounces
    // of 20 ms and 50 ms it is 20 ms, with none 100 ms.
    auto wait = std::chrono::duration_cast<Clock::duration>(lookAgain);
    for (const BridgeLine& line : config.lines)
        if (line.debounce.count() > 0)
            wait = std::min(wait, std::chrono::duration_cast<Clock::duration>(line.debounce));
    while (!stopRequested()) {
        // Each round starts with a new subscription and a new follower, so no half-finished edge
        // is carried over from an earlier owner or across lost changes.
        std::unique_ptr<Subscription> subscription = subscribe();
        Follower follower(*this);
        follower.take(subscription->snapshot());
        bool again = false;
        try {
            while (!again && !stopRequested()) {
                for (const SubscriptionLine& line : subscription->next(Clock::now() + wait)) {
                    if (line.kind == SubscriptionLine::Kind::Dropped) {
                        // Changes were lost: a fresh snapshot says where the lines are now.
                        log("the port's owner dropped " + std::to_string(line.dropped) +
                            " changes this bridge read too slowly; subscribing again");
                        again = true;
                        break;
                    }
                    follower.take(line);
                }
                // After the lines, not before: a level that has already bounced back must be
                // sampled before the detectors judge whether it held.
                follower.tick();
            }
        } catch (const OwnerGone&) {
            log("the port's owner ended; arriving at the port again");
            // Closed now, or it would stay open until the end of the round, while the port is
            // arrived at again.
            subscription.reset();
            std::lock_guard<std::mutex> lock(portMutex);
            port.arriveAgain();
        }
    }
}

void Bridge::publishState(std::size_t index, const std::string& word, std::int64_t timeNs, bool everyEdge)
{
    const BridgeLine& line = config.lines[index];
    std::string payload = word;
    if (config.json) {
        nlohmann::json object{{"time_ns", timeNs}};
        // A Number line's word comes from to_string on a byte, so stoi can read it.
        if (line.kind == LineKind::Number)
            object["value"] = std::stoi(word);
        else
            object["state"] = word;
        // dump throws by default on text that is not valid UTF-8, which the configured payloads
        // might hold; replace puts a substitute character there instead.
        payload = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // An input's every edge is told, even one that repeats a state (edge = rising).
        if (states[index] && states[index]->word == word && !everyEdge)
            return;
        states[index] = State{word, payload};
    }
    if (link->connected())
        link->publish(config.prefix + "/" + line.name, payload, true);
}

} // namespace port
