#pragma once

#include "port/access/Port.h"

#include <memory>

namespace port {

// A port used through an interface that owns it, by one that must not: every call goes to
// the port lent, which must outlive this one.
class BorrowedPort final : public Port
{
public:
    explicit BorrowedPort(Port& lent) : lent(lent) {}

    std::uint8_t read(Register r) override { return lent.read(r); }
    void write(Register r, std::uint8_t value) override { lent.write(r, value); }
    std::uint8_t update(Register r, std::uint8_t mask, std::uint8_t bits) override
    {
        return lent.update(r, mask, bits);
    }
    bool controlReadsBack() const override { return lent.controlReadsBack(); }
    void yieldToOthers() override { lent.yieldToOthers(); }
    std::string_view via() const override { return lent.via(); }
    bool served() const override { return lent.served(); }
    RegisterReader registerReader() override { return lent.registerReader(); }
    std::unique_ptr<TriggerLine> triggerLine() override { return lent.triggerLine(); }

private:
    Port& lent;
};

inline std::unique_ptr<Port> borrowPort(Port& lent)
{
    return std::make_unique<BorrowedPort>(lent);
}

} // namespace port
