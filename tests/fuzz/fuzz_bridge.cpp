// The MQTT bridge's outside input: its configuration file, and the command payloads any
// client of the broker may send. The first byte picks which.
#include "port/basics/Error.h"
#include "port/mqtt/BridgeCommand.h"
#include "port/mqtt/BridgeConfig.h"
#include "port/mqtt/HomeAssistant.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

const port::BridgeConfig& lines()
{
    static const port::BridgeConfig config = port::parseBridgeConfig(
        "[broker]\nurl = mqtt://127.0.0.1\n[output relay]\npin = D0 D1\npayload_on = up\n"
        "payload_off = down\n[number data]\n[pulse bell]\npin = nStrobe\nwidth = 1ms\n"
        "[input door]\npin = nAck\n[trigger cam]\ncode = 7\nwidth = 2ms\n",
        "fuzz.conf");
    return config;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (data[0] & 1) {
            const port::BridgeConfig config = port::parseBridgeConfig(text, "fuzz.conf");
            port::announcements(config, "sim");
        } else {
            const port::BridgeConfig& config = lines();
            const port::BridgeLine& line = config.lines[(data[0] >> 1) % config.lines.size()];
            const auto topic = static_cast<port::CommandTopic>((data[0] >> 4) % 3);
            const port::PortChange change = port::bridgeCommand(line, topic, text);
            if ((change.bits & ~change.mask) != 0)
                __builtin_trap(); // a command never touches a bit outside its line
        }
    } catch (const port::Error&) {
    }
    return 0;
}
