#include "port/owning/OwnedWatch.h"

namespace port {

void sampleOwned(Owner& owner, WatchLog& log)
{
    Owner::FollowedChanges followed(owner);
    WatchPlan sharing = log.plan();
    sharing.told = &followed.changes;
    sharing.othersWaiting = &owner.othersWaiting();
    if (sharing.interval.count() == 0)
        sharing.betweenBatches = [&owner] { owner.letOthersIn(); };
    else
        sharing.betweenSamples = [&owner](const std::function<bool()>& wait) {
            return owner.letOthersInWhile(wait);
        };
    owner.withPort([&](Port& own) { log.sample(own, sharing); });
}

WatchSummary watchAsOwner(Owner& owner, const WatchPlan& plan, ChangeSink& sink)
{
    WatchLog log(plan, sink);
    sampleOwned(owner, log);
    return log.finish(false);
}

} // namespace port
