#pragma once

#include "port/access/Port.h"
#include "port/system/PortChoice.h"

#include <memory>
#include <string>

namespace port {

// A port opened for use, and which port it is.
struct OpenedPort
{
    std::unique_ptr<Port> port;
    PortChoice choice;
};

// Opens the port a -p text names ("" for the first found, "sim", "parport1", "0x378"...)
// through the way asked ("", "ppdev" or "direct"; "" picks the way that can work).
// Throws Error with the exit code to leave with: a refused access carries doctor's why
// and fix. Every privilege is given up once the port is open.
OpenedPort openPort(const std::string& portText, const std::string& via);

} // namespace port
