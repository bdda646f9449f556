#include "cli/Context.h"
#include "port/basics/Error.h"
#include "port/basics/Values.h"
#include "port/mqtt/Bridge.h"
#include "port/mqtt/BridgeConfig.h"
#include "port/mqtt/HomeAssistant.h"
#include "port/owning/LastingPort.h"
#include "port/timing/StopSignals.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace cli {

namespace {

struct MqttRequest
{
    std::string file = "/etc/voltarix/mqtt.conf";
    bool check = false;
};

void logLine(const std::string& line)
{
    std::fprintf(stderr, "voltarix-port: mqtt: %s\n", line.c_str());
    std::fflush(stderr);
}

// The password: password_file's first line, else VOLTARIX_MQTT_PASSWORD; never an argument,
// which every user of the machine could read in the process list.
std::string password(const port::BrokerSettings& broker)
{
    if (broker.passwordFile.empty()) {
        const char* fromEnvironment = std::getenv("VOLTARIX_MQTT_PASSWORD");
        return fromEnvironment ? fromEnvironment : "";
    }
    std::ifstream in(broker.passwordFile);
    std::string line;
    if (!in || !std::getline(in, line))
        throw port::Error(port::ExitCode::Usage,
                          "cannot read the password in " + port::quoted(broker.passwordFile),
                          "put the password alone on the file's first line, readable by the bridge's user");
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void runMqtt(Context& context, const MqttRequest& request)
{
    port::BridgeConfig config = port::readBridgeConfig(request.file);
    if (config.broker.username.empty())
        if (const char* user = std::getenv("VOLTARIX_MQTT_USERNAME"))
            config.broker.username = user;
    if (config.broker.clientId.empty())
        config.broker.clientId = "voltarix_" + port::discoveryNode(config);
    const std::string secret = password(config.broker);
    if (request.check) {
        std::printf("%s: %zu lines under %s, broker %s://%s:%d\n", request.file.c_str(), config.lines.size(),
                    config.prefix.c_str(), config.broker.tls ? "mqtts" : "mqtt", config.broker.host.c_str(),
                    config.broker.port);
        return;
    }
    if (context.portText.empty())
        context.portText = config.portText;
    port::StopSignals stopSignals;
    port::OwnerSettings settings; // the bridge follows its own owner's subscription: it must serve
    port::LastingPort lasting(context.openWhole(), context.portText, context.via, settings);
    port::Bridge bridge(std::move(config), lasting, context.portName(), logLine);
    bridge.run(secret, [] { return port::stopSignal() != 0; });
}

} // namespace

void addMqttCommand(CLI::App& app, Context& context)
{
    auto request = std::make_shared<MqttRequest>();
    CLI::App* mqtt = app.add_subcommand(
        "mqtt",
        "Bridge the port to an MQTT broker, as a file says (docs/mqtt.md): each line's state retained on "
        "PREFIX/NAME, commands on PREFIX/NAME/set (ON/OFF, 1/0, true/false or the line's payloads), "
        "PREFIX/NAME/pulse (a width) and PREFIX/NAME/hold (a duration), availability on PREFIX/status "
        "(online/offline, the last will), Home Assistant discovery. The bridge owns the port where nobody "
        "does and serves the others meanwhile. Without the broker for the file's lease (30s), outputs go to "
        "their safe state; it connects again with backoff. The password comes from password_file or "
        "VOLTARIX_MQTT_PASSWORD, never the command line. Exit 2: a mistake in the file, before connecting; "
        "3: "
        "the broker refused the credentials or its certificate is not trusted. Ctrl-C or SIGTERM ends it "
        "(exit 0), outputs left as they are");
    mqtt->add_option("file", request->file, "the bridge's file")
        ->type_name("FILE")
        ->default_str("/etc/voltarix/mqtt.conf");
    mqtt->add_flag("--check", request->check,
                   "read the file and say what is wrong, or that it is fine; connect to nothing");
    mqtt->callback([&context, request] { runMqtt(context, *request); });
}

} // namespace cli
