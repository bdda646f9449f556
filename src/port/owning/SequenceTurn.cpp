#include "port/owning/SequenceTurn.h"

#include "port/basics/Error.h"
#include "port/owning/LastingPort.h"

#include <chrono>
#include <thread>
#include <unistd.h>

namespace port {

namespace {

// How often a queued sequence asks again: a step's lateness is not at stake while it waits.
constexpr auto askAgainEvery = std::chrono::milliseconds(20);

} // namespace

SequenceTurn::Way SequenceTurn::of(Port& port, Owner* owner)
{
    if (owner) {
        const long self = static_cast<long>(getpid());
        return {[owner, self](std::string* playing) { return owner->takeSequence(self, playing); },
                [owner, self] { owner->endSequence(self); }};
    }
    if (auto* lasting = dynamic_cast<LastingPort*>(&port))
        return {[lasting](std::string* playing) { return lasting->beginSequence(playing); },
                [lasting] { lasting->endSequence(); }};
    return {[](std::string*) { return true; }, [] {}};
}

SequenceTurn::SequenceTurn(Way taking, const SequenceWait& how) : way(std::move(taking))
{
    std::string playing;
    bool told = false;
    while (!(held = way.take(&playing))) {
        if (!how.queue)
            throw Error(ExitCode::NoAccess, playing, how.queueHint);
        if (!told && how.waiting)
            how.waiting(playing);
        told = true;
        if (how.stopRequested && how.stopRequested())
            return;
        std::this_thread::sleep_for(askAgainEvery);
    }
}

SequenceTurn::~SequenceTurn()
{
    if (!held)
        return;
    try {
        way.end();
    } catch (const std::exception&) {
        // The owner went away meanwhile: its sequence went with it.
    }
}

} // namespace port
