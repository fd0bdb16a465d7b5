// Readiness: one background check at a time of what remote use needs of this
// computer. A probe that hangs past the time limit gives unknown facts, so the
// check is never stuck; its late answer is dropped.

#include "base/log.hpp"
#include "model/host_model.hpp"

namespace vestrel {

void HostModel::checkReadiness() {
    assertOnMainActor();
    if (checkingReadiness_) return;  // a run is in progress: not queued, not repeated
    store(checkingReadiness_, true, Property::checkingReadiness);
    std::uint64_t run = ++readinessRun_;

    readinessLimit_ = MainActorTimer::once(services_.scheduler, services_.mainActor, kReadinessTimeLimit,
                                           [weak = weak_from_this(), run] {
                                               auto model = weak.lock();
                                               if (!model || model->readinessRun_ != run) return;
                                               hostLog().warn("The readiness check took longer than {} s; its "
                                                              "facts are shown as unknown",
                                                              kReadinessTimeLimit.count());
                                               model->finishReadiness(run, Readiness{});
                                           });
    auto finish = hop<Readiness>([run](HostModel& model, Readiness facts) { model.finishReadiness(run, facts); });
    services_.background([facts = services_.facts, finish = std::move(finish)] { finish(facts->probeReadiness()); });
}

void HostModel::finishReadiness(std::uint64_t run, const Readiness& facts) {
    if (run != readinessRun_ || !checkingReadiness_) return;  // the answer of a run that ran out of time
    readinessLimit_.reset();
    store(readiness_, std::optional<Readiness>(facts), Property::readiness);
    store(checkingReadiness_, false, Property::checkingReadiness);
}

}  // namespace vestrel
