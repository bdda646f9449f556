#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace port {

// The three registers of a standard parallel port, at base, base+1 and base+2.
enum class Register : std::uint8_t { Data = 0, Status = 1, Control = 2 };

inline constexpr std::array<Register, 3> allRegisters{Register::Data, Register::Status, Register::Control};

constexpr std::uint16_t offsetOf(Register r)
{
    return static_cast<std::uint16_t>(r);
}

constexpr std::string_view registerName(Register r)
{
    switch (r) {
    case Register::Data:
        return "data";
    case Register::Status:
        return "status";
    case Register::Control:
        return "control";
    }
    return "?";
}

// "data", "status" or "control", exactly; anything else is not a register.
constexpr std::optional<Register> registerNamed(std::string_view name)
{
    for (Register r : allRegisters)
        if (registerName(r) == name)
            return r;
    return std::nullopt;
}

} // namespace port
