// Readiness: what remote use needs of this computer, probed by the
// computer's status component, one probe at a time. A probe that hangs keeps
// the facts unknown (the checklist shows it still checking, or the previous
// answer); its answer is taken whenever it comes.

#include "model/host_model.hpp"

namespace vestrel {

void HostModel::checkReadiness() {
    assertOnMainActor();
    if (checkingReadiness_) return;  // a probe is running: not queued, not repeated
    store(checkingReadiness_, true, Property::checkingReadiness);
    services_.status->checkReadiness();
}

void HostModel::finishReadiness(const Readiness& facts) {
    assertOnMainActor();
    store(readiness_, std::optional<Readiness>(facts), Property::readiness);
    store(checkingReadiness_, false, Property::checkingReadiness);
}

}  // namespace vestrel
