#pragma once

#include "port/mqtt/BridgeConfig.h"

#include <string>
#include <string_view>
#include <vector>

namespace port {

// Home Assistant's MQTT discovery: each line announced, retained, on
// DISCOVERY_PREFIX/COMPONENT/NODE/NAME/config as the entity it is, all under one device.
struct Announcement
{
    std::string topic;
    std::string payload; // JSON
};

// The bridge's node id in discovery topics and unique ids: its prefix, '/' made '_'.
std::string discoveryNode(const BridgeConfig& config);
// portName: the port as the device's model shows it (sim, parport0, 0x378).
std::vector<Announcement> announcements(const BridgeConfig& config, const std::string& portName);
// The topic that every announcement of this bridge matches, for finding those of lines gone.
std::string announcementPattern(const BridgeConfig& config);
// A retained announcement found on the broker under this bridge's node that the file no longer
// makes (a line removed or of another kind now): to be cleared with an empty retained message.
bool staleAnnouncement(std::string_view topic, const std::vector<Announcement>& current);

} // namespace port
