/*
 * Renders one PinEvent as a JSON line, as environment settings for a command or as a short title.
 * An idle event has no pin, so each form asks idle() first and leaves out or replaces what would
 * be read through the null pointer.
 */
#include "port/events/EventText.h"

#include <nlohmann/json.hpp>

namespace port {

namespace {

std::string levelName(bool high)
{
    return high ? "H" : "L";
}

} // namespace

std::string eventJson(const PinEvent& event)
{
    // ordered_json keeps keys in the order they are set; plain json would sort them by name and
    // put "edge" before "seq".
    nlohmann::ordered_json line;
    line["seq"] = event.sequence;
    line["edge"] = event.edgeName();
    if (!event.idle()) {
        line["pin"] = event.pin->number;
        line["name"] = event.pin->name;
        line["level"] = levelName(event.high);
        line["register"] = registerName(event.reg);
        line["value"] = event.value;
    }
    line["time_ns"] = event.timeNs;
    return line.dump();
}

std::vector<std::string> eventEnvironment(const PinEvent& event)
{
    std::vector<std::string> settings{
        "VOLTARIX_SEQ=" + std::to_string(event.sequence),
        "VOLTARIX_EDGE=" + std::string(event.edgeName()),
        "VOLTARIX_TIME_NS=" + std::to_string(event.timeNs),
    };
    if (!event.idle()) {
        settings.push_back("VOLTARIX_PIN=" + std::to_string(event.pin->number));
        settings.push_back("VOLTARIX_NAME=" + std::string(event.pin->name));
        settings.push_back("VOLTARIX_LEVEL=" + levelName(event.high));
        settings.push_back("VOLTARIX_REGISTER=" + std::string(registerName(event.reg)));
        // to_string takes the byte as an int: 56 becomes "56", not the character with that code.
        settings.push_back("VOLTARIX_VALUE=" + std::to_string(event.value));
    }
    return settings;
}

std::string eventTitle(const PinEvent& event)
{
    const std::string what = event.idle()
                                 ? std::string("idle")
                                 : std::string(event.pin->name) + " " + std::string(event.edgeName());
    return "event " + std::to_string(event.sequence) + " (" + what + ")";
}

} // namespace port
