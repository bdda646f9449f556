#pragma once

#include "port/basics/Error.h"
#include "port/basics/Registers.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace port {

// What a client asks the program that owns a port: one JSON object a line, one answer a line.
//   {"op":"hello"}                                      ->
//   {"ok":true,"port":..,"via":..,"control_readback":..,"pid":..,"command":..[,"plug":..]}
//   {"op":"read","register":"data"}                     -> {"ok":true,"value":N}
//   {"op":"write","register":"data","value":N}          -> {"ok":true,"value":N}
//   {"op":"update","register":"control","mask":M,"bits":B} -> {"ok":true,"value":N} (atomic)
// A failure: {"ok":false,"code":E,"error":"...","fix":"..."|null}, E the exit code it stands for.
struct Request
{
    enum class Op { Hello, Read, Write, Update };
    Op op = Op::Hello;
    Register reg = Register::Data;
    std::uint8_t value = 0; // write
    std::uint8_t mask = 0;  // update: the bits that change...
    std::uint8_t bits = 0;  // ...and what they become
};

// The longest line either side sends, its newline not counted; a longer one is refused.
inline constexpr std::size_t maxLineLength = 4096;

// One line (without its newline). Throws Error(Usage) saying what is wrong with it.
Request parseRequest(std::string_view line);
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
};

std::string greetingReply(const PortGreeting& greeting);
std::string valueReply(std::uint8_t value);
std::string errorReply(const Error& error);

// An answer as the client reads it: a value or a greeting, or the owner's Error thrown.
struct Reply
{
    std::optional<std::uint8_t> value;
    std::optional<PortGreeting> greeting;
};
// Throws the Error the line carries, or Error(Failed) for a line that is no answer.
Reply parseReply(std::string_view line);

} // namespace port
