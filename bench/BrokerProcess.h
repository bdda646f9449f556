#pragma once

#include "Spawned.h"

#include <memory>
#include <string>

namespace bench {

// Debian's mosquitto, started here on 127.0.0.1 on a free port, with a configuration of its
// own in folder (its log there too), and ended with this object.
class BrokerProcess
{
public:
    // settings: more lines for its configuration. Returns once the broker's listener accepts;
    // throws std::runtime_error when it does not within 10 s.
    BrokerProcess(const std::string& folder, const std::string& settings);

    int port() const { return listening; }

private:
    int listening = 0;
    std::unique_ptr<Spawned> broker;
};

} // namespace bench
