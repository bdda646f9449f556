/*
 * Turns sequences and their results into lines of JSON and back, for both ends of the connection.
 * The client cuts its steps into lines with stepLines; the owner feeds each to readStepLine, which
 * checks it against the announced count and end and appends to one growing vector. After the play
 * the owner's resultLines go back, and the client's PlayResultReader matches them to its own steps
 * by position, so the lines must be read in the order they were sent. Malformed steps raise Usage,
 * a malformed result Failed.
 */
#include "port/owning/SequenceLines.h"

#include "port/basics/Error.h"
#include "port/owning/Protocol.h"
#include "port/timing/Tolerance.h"

#include <nlohmann/json.hpp>

namespace port {

namespace {

using Json = nlohmann::json;

// Few enough that a line stays well within maxLineLength: "[604800000000000,"control",255,255],"
// is 38 bytes.
constexpr std::size_t stepsPerLine = 96;
// A pair for a step at one week, "[604800000000000,255],", takes 22 bytes, so a full line of them
// comes to about 2.8 kB.
constexpr std::size_t achievedPerLine = 128;

[[noreturn]] void refuseStep(const std::string& why)
{
    throw Error(ExitCode::Usage, "bad sequence step: " + why,
                R"(send the steps as {"steps":[[T_NS,"data",MASK,BITS],...]})");
}

[[noreturn]] void notAResult()
{
    throw Error(ExitCode::Failed, "the port's owner answered a sequence with something else",
                "check that the socket belongs to voltarix-port serve");
}

// The caller must have checked that json is an array longer than at, since indexing a const array
// past its end is undefined. -1 parses as a signed number and 256 fails the range test; both are
// refused before the cast could wrap them into a valid byte.
std::uint8_t byteAt(const Json& json, std::size_t at)
{
    if (!json[at].is_number_unsigned() || json[at].get<std::uint64_t>() > 255)
        refuseStep("a mask and bits must be numbers from 0 to 255");
    return static_cast<std::uint8_t>(json[at].get<std::uint64_t>());
}

Step stepFrom(const Json& json)
{
    // The shape is settled first because everything below indexes the array without looking again.
    if (!json.is_array() || (json.size() != 4 && json.size() != 5) || !json[0].is_number_unsigned() ||
        !json[1].is_string())
        refuseStep("each is [T_NS,\"data\"|\"control\",MASK,BITS] or [...,BITS,NS_AFTER_THE_STEP_BEFORE]");
    Step step;
    const std::uint64_t at = json[0].get<std::uint64_t>();
    // Compared while still unsigned: a number above the signed 64-bit range would turn negative as
    // nanoseconds and pass for an early time.
    if (at > static_cast<std::uint64_t>(longestSequence.count()))
        refuseStep("a time passes a week");
    step.at = std::chrono::nanoseconds(at);
    const auto reg = registerNamed(json[1].get_ref<const std::string&>());
    if (!reg || *reg == Register::Status)
        refuseStep("the register must be \"data\" or \"control\"");
    step.reg = *reg;
    step.mask = byteAt(json, 2);
    step.bits = byteAt(json, 3);
    // With four numbers sincePrevious stays unset, which differs from a fifth number of 0.
    if (json.size() == 5) {
        if (!json[4].is_number_unsigned() ||
            json[4].get<std::uint64_t>() > static_cast<std::uint64_t>(longestSequence.count()))
            refuseStep("a time after the step before must be nanoseconds, at most a week");
        step.sincePrevious = std::chrono::nanoseconds(json[4].get<std::uint64_t>());
    }
    return step;
}

// The length is checked before parsing, so an overlong line costs no parse. Bad JSON does not
// throw here: it comes back as a discarded value, which the caller must test for.
Json parsed(std::string_view line)
{
    if (line.size() > maxLineLength)
        refuseStep("a line is longer than " + std::to_string(maxLineLength) + " bytes");
    return Json::parse(line.begin(), line.end(), nullptr, false);
}

} // namespace

// 200 steps make three lines, of 96, 96 and 8 steps; an empty sequence makes none, and the
// request's count of 0 then stands alone.
std::vector<std::string> stepLines(const Sequence& sequence)
{
    std::vector<std::string> lines;
    for (std::size_t first = 0; first < sequence.steps.size(); first += stepsPerLine) {
        std::string line = "{\"steps\":[";
        const std::size_t last = std::min(sequence.steps.size(), first + stepsPerLine);
        for (std::size_t i = first; i < last; ++i) {
            const Step& step = sequence.steps[i];
            line += (i == first ? "[" : ",[") + std::to_string(step.at.count()) + ",\"" +
                    std::string(registerName(step.reg)) + "\"," + std::to_string(step.mask) + "," +
                    std::to_string(step.bits) +
                    (step.sincePrevious ? "," + std::to_string(step.sincePrevious->count()) : std::string()) +
                    "]";
        }
        lines.push_back(line + "]}\n");
    }
    return lines;
}

// Steps are appended as they pass, so a throw halfway leaves the line's earlier steps in the
// vector. Fewer steps than count is no error here: the caller compares the size to know whether
// more lines are due.
void readStepLine(std::string_view line, std::size_t count, std::chrono::nanoseconds end,
                  std::vector<Step>& steps)
{
    const Json json = parsed(line);
    if (json.is_discarded() || !json.is_object() || !json.contains("steps") || !json["steps"].is_array())
        refuseStep("expected a line {\"steps\":[...]}");
    for (const Json& each : json["steps"]) {
        if (steps.size() >= count)
            refuseStep("more steps than the " + std::to_string(count) + " announced");
        const Step step = stepFrom(each);
        // steps.back() may come from an earlier line, so the order holds across lines too. After a
        // step at 500 ns another at 500 passes and one at 499 is refused.
        if (!steps.empty() && step.at < steps.back().at)
            refuseStep("the steps must come in time order");
        if (step.at > end)
            refuseStep("a step comes after the sequence's end");
        steps.push_back(step);
    }
}

// written must have an entry for each one in achieved, as both are read at the same index. 300
// played steps give lines of 128, 128 and 44 pairs and then the closing line; a play stopped
// before its first step gives the closing line alone.
std::vector<std::string> resultLines(const PlayReport& report)
{
    std::vector<std::string> lines;
    for (std::size_t first = 0; first < report.achieved.size(); first += achievedPerLine) {
        std::string line = "{\"achieved\":[";
        const std::size_t last = std::min(report.achieved.size(), first + achievedPerLine);
        for (std::size_t i = first; i < last; ++i)
            line += (i == first ? "[" : ",[") + std::to_string(report.achieved[i].count()) + "," +
                    std::to_string(report.written[i]) + "]";
        lines.push_back(line + "]}\n");
    }
    lines.push_back("{\"ok\":true,\"played\":" + std::to_string(report.achieved.size()) +
                    ",\"stopped\":" + (report.stopped ? "true" : "false") + ",\"idle\":[" +
                    std::to_string(report.idleData) + "," + std::to_string(report.idleControl) + "]}\n");
    return lines;
}

std::string stopLine()
{
    return "{\"op\":\"stop\"}\n";
}

bool isStopLine(std::string_view line)
{
    // Unreadable text gives a discarded value, which is no object, so any garbage is simply not a
    // stop.
    const Json json = Json::parse(line.begin(), line.end(), nullptr, false);
    if (!json.is_object())
        return false;
    const auto op = json.find("op");
    return op != json.end() && op->is_string() && op->get_ref<const std::string&>() == "stop";
}

// Only a reference is kept: the sequence must outlive the reader.
PlayResultReader::PlayResultReader(const Sequence& played) : sequence(played) {}

bool PlayResultReader::read(std::string_view line)
{
    const Json json = Json::parse(line.begin(), line.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        notAResult();
    if (json.contains("achieved")) {
        if (!json["achieved"].is_array())
            notAResult();
        for (const Json& each : json["achieved"]) {
            // The number of pairs stored so far is the index of the step this one answers, and it
            // carries on from line to line. A pair beyond the last step sent is refused before it
            // could index past the end.
            const std::size_t i = result.achieved.size();
            if (!each.is_array() || each.size() != 2 || !each[0].is_number_integer() ||
                !each[1].is_number_unsigned() || each[1].get<std::uint64_t>() > 255 ||
                i >= sequence.steps.size())
                notAResult();
            result.achieved.emplace_back(each[0].get<std::int64_t>());
            result.written.push_back(static_cast<std::uint8_t>(each[1].get<std::uint64_t>()));
            // Positive is late: a step due at 1000000 ns and written at 1012500 ns counts as 12.5
            // us. A time before the step's own gives a negative lateness.
            const double lateUs =
                std::chrono::duration<double, std::micro>(result.achieved.back() - sequence.steps[i].at)
                    .count();
            result.lateness.add(lateUs);
            result.lateSteps += lateOutOfTolerance(lateUs) ? 1 : 0;
        }
        return false;
    }
    const auto ok = json.find("ok");
    if (ok == json.end() || !ok->is_boolean())
        notAResult();
    if (!ok->get<bool>())
        parseReply(line); // throws the owner's Error
    const auto idle = json.find("idle");
    const auto stopped = json.find("stopped");
    // The whole line is checked before the fields below are set, so a bad closing line leaves them
    // untouched.
    if (!json.contains("played") || idle == json.end() || !idle->is_array() || idle->size() != 2 ||
        !(*idle)[0].is_number_unsigned() || !(*idle)[1].is_number_unsigned() ||
        (*idle)[0].get<std::uint64_t>() > 255 || (*idle)[1].get<std::uint64_t>() > 255 ||
        stopped == json.end() || !stopped->is_boolean())
        notAResult();
    result.stopped = stopped->get<bool>();
    result.idleData = static_cast<std::uint8_t>((*idle)[0].get<std::uint64_t>());
    result.idleControl = static_cast<std::uint8_t>((*idle)[1].get<std::uint64_t>());
    return true;
}

} // namespace port
