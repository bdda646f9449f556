#include "port/mqtt/HomeAssistant.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace port {

namespace {

const char* component(LineKind kind)
{
    switch (kind) {
    case LineKind::Input:
        return "binary_sensor";
    case LineKind::Output:
        return "switch";
    case LineKind::Pulse:
    case LineKind::Trigger:
        return "button";
    case LineKind::Number:
        return "number";
    }
    return "sensor";
}

nlohmann::json entity(const BridgeConfig& config, const BridgeLine& line, const nlohmann::json& device)
{
    const std::string node = discoveryNode(config);
    const std::string base = config.prefix + "/" + line.name;
    nlohmann::json out{{"name", line.title},
                       {"unique_id", node + "_" + line.name},
                       {"object_id", node + "_" + line.name},
                       {"availability_topic", config.prefix + "/status"},
                       {"payload_available", "online"},
                       {"payload_not_available", "offline"},
                       {"device", device}};
    if (!line.deviceClass.empty())
        out["device_class"] = line.deviceClass;
    switch (line.kind) {
    case LineKind::Input:
    case LineKind::Output:
        out["state_topic"] = base;
        out["payload_on"] = line.payloadOn;
        out["payload_off"] = line.payloadOff;
        if (config.json)
            out["value_template"] = "{{ value_json.state }}";
        if (line.kind == LineKind::Output) {
            out["command_topic"] = base + "/set";
            out["qos"] = 1;
        }
        break;
    case LineKind::Pulse:
    case LineKind::Trigger:
        out["command_topic"] = base + "/pulse";
        out["payload_press"] = "PRESS";
        out["qos"] = 1;
        break;
    case LineKind::Number:
        out["state_topic"] = base;
        out["command_topic"] = base + "/set";
        out["min"] = 0;
        out["max"] = 255;
        out["step"] = 1;
        out["mode"] = "box";
        out["qos"] = 1;
        if (config.json)
            out["value_template"] = "{{ value_json.value }}";
        break;
    }
    return out;
}

} // namespace

std::string discoveryNode(const BridgeConfig& config)
{
    std::string node = config.prefix;
    for (char& c : node)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-'))
            c = '_';
    return node;
}

std::vector<Announcement> announcements(const BridgeConfig& config, const std::string& portName)
{
    const nlohmann::json device{{"identifiers", nlohmann::json::array({"voltarix_" + discoveryNode(config)})},
                                {"name", config.deviceName},
                                {"manufacturer", "voltarix"},
                                {"model", "parallel port " + portName}};
    std::vector<Announcement> out;
    for (const BridgeLine& line : config.lines)
        out.push_back(
            {config.discoveryPrefix + "/" + component(line.kind) + "/" + discoveryNode(config) + "/" +
                 line.name + "/config",
             entity(config, line, device).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    return out;
}

std::string announcementPattern(const BridgeConfig& config)
{
    return config.discoveryPrefix + "/+/" + discoveryNode(config) + "/+/config";
}

bool staleAnnouncement(std::string_view topic, const std::vector<Announcement>& current)
{
    return std::none_of(current.begin(), current.end(),
                        [&](const Announcement& each) { return each.topic == topic; });
}

} // namespace port
