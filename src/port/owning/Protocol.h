#pragma once

#include "port/access/Port.h"
#include "port/basics/Error.h"
#include "port/basics/Registers.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace port {

// What a client asks the program that owns a port: one JSON object a line, one answer a line.
//   {"op":"hello"}                                      ->
//   {"ok":true,"port":..,"via":..,"control_readback":..,"pid":..,"command":..,"realtime":..[,"plug":..]}
//   {"op":"read","register":"data"}                     -> {"ok":true,"value":N}
//   {"op":"write","register":"data","value":N}          -> {"ok":true,"value":N}
//   {"op":"update","register":"control","mask":M,"bits":B} -> {"ok":true,"value":N} (atomic)
//   {"op":"subscribe","registers":[..],"interval":MS[,"heartbeat":MS][,"successor":true]} -> a
//   snapshot line, then a line per change, heartbeat and drop notice (docs/owner.md); the
//   connection streams from then on. A successor may be handed the port's lock as the owner ends.
//   {"op":"hold","register":"data","mask":M,"bits":B,"duration":MS[,"pid":P]} ->
//   {"ok":true,"value":N,"until_ns":T}: set as update does, put back by the owner after MS
//   {"op":"release","register":"data","mask":M} -> {"ok":true,"value":N}: the holds on those bits
//   put back now (the asking command was stopped)
//   {"op":"holds"} -> {"ok":true,"held":[{"register":..,"mask":..,"bits":..,"until_ns":..,"by_pid":..}]}
//   {"op":"trigger","code":C,"width":MS[,"reset":R]} -> {"ok":true,"value":R,"width_us":W,"delay_us":D}:
//   C on the data lines for MS, then R, timed by the owner; answered once R is written
//   {"op":"play","pid":P} -> {"ok":true}: P plays a sequence on the port from now on; refused
//   (exit 3, naming who) while another process's sequence plays, so that two never interleave
//   {"op":"played","pid":P} -> {"ok":true}: P's sequence is over (a process gone ends its own)
//   {"op":"sequence","pid":P,"count":N,"end_ns":E} then N steps in lines of
//   {"steps":[[T_NS,"data"|"control",MASK,BITS],...]}: the owner plays them in its own timing
//   loop, the connection its own from the first line (see SequenceLines.h)
// A failure: {"ok":false,"code":E,"error":"...","fix":"..."|null}, E the exit code it stands for.
struct Request
{
    enum class Op {
        Hello,
        Read,
        Write,
        Update,
        Subscribe,
        Hold,
        Release,
        Holds,
        Trigger,
        Play,
        Played,
        Sequence
    };
    Op op = Op::Hello;
    Register reg = Register::Data;
    std::uint8_t value = 0; // write
    std::uint8_t mask = 0;  // update: the bits that change...
    std::uint8_t bits = 0;  // ...and what they become
    // subscribe: the registers followed (each once, in the order asked), how often they are
    // looked at, and how long a quiet port goes before a heartbeat line.
    std::vector<Register> registers;
    std::chrono::nanoseconds interval{0};
    std::chrono::nanoseconds heartbeat = defaultHeartbeat;
    // subscribe: the subscriber means to own the port once this owner ends, and takes its lock
    // when the owner hands it over (a watch that outlives its owner).
    bool successor = false;
    // hold: how long the bits stay as set before the owner puts them back, and who asked
    // (the client's own word: shown in read, never trusted for anything). play, played: the
    // process whose sequence it is.
    std::chrono::nanoseconds duration{0};
    long pid = 0;
    // trigger: the code, held for duration, then the reset value.
    std::uint8_t code = 0;
    std::uint8_t reset = 0;
    // sequence: how many steps follow, and when the sequence is over (duration: from its start).
    std::uint64_t count = 0;

    static constexpr std::chrono::nanoseconds defaultHeartbeat = std::chrono::seconds(1);
};

// The bounds of a subscription's interval and heartbeat, in milliseconds. An interval of 0
// samples as fast as the port answers, as `watch --interval 0` does.
inline constexpr double shortestIntervalMs = 0;
inline constexpr double longestIntervalMs = 60000;
inline constexpr double shortestHeartbeatMs = 10;
inline constexpr double longestHeartbeatMs = 3600000;

// The bounds of a hold's duration, in milliseconds: a microsecond to a week.
inline constexpr double shortestHoldMs = 0.001;
inline constexpr double longestHoldMs = 7 * 24 * 3600 * 1000.0;

// The bounds of a trigger's width, in milliseconds: the owner answers nobody else meanwhile.
inline constexpr double shortestTriggerMs = 0.001;
inline constexpr double longestTriggerMs =
    std::chrono::duration<double, std::milli>(longestOwnerTimedTrigger).count();

// The longest line either side sends, its newline not counted; a longer one is refused.
inline constexpr std::size_t maxLineLength = 4096;

// One line (without its newline). Throws Error(Usage) saying what is wrong with it.
Request parseRequest(std::string_view line);
// The same through the JSON parser alone, whatever the line: parseRequest() reads the lines
// requestLine() writes without it (PlainLines.h), and gives what this gives.
Request parseRequestAsJson(std::string_view line);
std::string requestLine(const Request& request); // with its newline

// What the owner says of its port on hello.
struct PortGreeting
{
    std::string port;
    std::string via;
    bool controlReadsBack = true;
    // Who serves: the owner's process and its command line, for a user who wants it gone.
    long pid = 0;
    std::string command;
    // The simulated port's plug as the owner wires it (SimPort::plugFaults()); empty elsewhere.
    std::string plug;
    // Whether the owner's timing threads run under real time (SCHED_FIFO).
    bool realTime = false;
};

std::string greetingReply(const PortGreeting& greeting);
std::string valueReply(std::uint8_t value);
std::string okReply(); // an answer with nothing to say but that it worked
std::string errorReply(const Error& error);

// An output the owner holds, and will put back at untilNs (CLOCK_MONOTONIC).
struct HeldOutput
{
    Register reg = Register::Data;
    std::uint8_t mask = 0;
    std::uint8_t bits = 0;
    std::int64_t untilNs = 0;
    long pid = 0;
};
std::string holdReply(std::uint8_t value, std::int64_t untilNs);
std::string triggerReply(std::uint8_t reset, double widthUs, double delayUs);
std::string heldReply(const std::vector<HeldOutput>& held);

// A subscription's lines. Nanoseconds on the monotonic clock (CLOCK_MONOTONIC).
struct RegisterValue
{
    Register reg;
    std::uint8_t value;
};
std::string snapshotLine(std::int64_t timeNs, const std::vector<RegisterValue>& values);
std::string changeLine(std::uint64_t seq, std::int64_t timeNs, Register reg, std::uint8_t value,
                       std::uint8_t changed);
std::string heartbeatLine(std::uint64_t seq, std::int64_t timeNs);
std::string droppedLine(std::uint64_t dropped, std::uint64_t seq);
// The owner's last line to its successor: the port's lock comes with it (SCM_RIGHTS).
std::string handoverLine();

// An answer as the client reads it: a value or a greeting, or the owner's Error thrown.
struct Reply
{
    std::optional<std::uint8_t> value;
    std::optional<PortGreeting> greeting;
    std::optional<std::int64_t> untilNs;         // hold
    std::optional<std::vector<HeldOutput>> held; // holds
    std::optional<double> widthUs, delayUs;      // trigger
};
// Throws the Error the line carries, or Error(Failed) for a line that is no answer.
Reply parseReply(std::string_view line);

// A subscription's line as the subscriber reads it.
struct SubscriptionLine
{
    enum class Kind { Snapshot, Change, Heartbeat, Dropped, Handover };
    Kind kind = Kind::Heartbeat;
    std::uint64_t seq = 0;
    std::int64_t timeNs = 0;           // none for Dropped and Handover
    std::vector<RegisterValue> values; // Snapshot: each register followed; Change: the one changed
    std::uint8_t changed = 0;          // Change: the bits that differ
    std::uint64_t dropped = 0;         // Dropped
};
// Throws the Error a refusal carries, or Error(Failed) for a line that is none of these.
SubscriptionLine parseSubscriptionLine(std::string_view line);
// The same through the JSON parser alone (see parseRequestAsJson()).
SubscriptionLine parseSubscriptionLineAsJson(std::string_view line);

} // namespace port
