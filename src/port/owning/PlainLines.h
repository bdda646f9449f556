#pragma once

#include "port/owning/Protocol.h"

#include <optional>
#include <string_view>

namespace port {

// The lines read most often, in the very form this library writes them (requestLine(),
// changeLine()), read without building a JSON document: a read, write, update, trigger, hello
// or holds request; a subscription's change line. Nothing for any other line, or for one whose
// fields the JSON reading would refuse: that reading then decides, with its own words. What is
// read here is what the JSON reading gives for the same line (tests/fuzz/fuzz_protocol.cpp).
std::optional<Request> plainRequest(std::string_view line);
std::optional<SubscriptionLine> plainChangeLine(std::string_view line);

} // namespace port
