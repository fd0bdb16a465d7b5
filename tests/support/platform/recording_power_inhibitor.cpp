/*
 * Hands out holds and counts attempts, takes and releases in a Counters block shared by the
 * inhibitor and its holds. A hold reports its release by being destroyed.
 */
#include "support/platform/recording_power_inhibitor.hpp"

namespace vestrel {

// Shared ownership lets a hold that outlives the inhibitor still lock the mutex and count its
// release.
struct RecordingPowerInhibitor::Counters {
    mutable std::mutex mutex;
    bool failing = false;
    int takes = 0;
    int attempts = 0;
    int releases = 0;
    std::vector<std::string> reasons;
};

class RecordingPowerInhibitor::Hold final : public PowerHold {
public:
    explicit Hold(std::shared_ptr<Counters> counters) : counters_(std::move(counters)) {}
    ~Hold() override {
        std::lock_guard lock(counters_->mutex);
        ++counters_->releases;
    }

private:
    std::shared_ptr<Counters> counters_;
};

RecordingPowerInhibitor::RecordingPowerInhibitor() : counters_(std::make_shared<Counters>()) {}

std::unique_ptr<PowerHold> RecordingPowerInhibitor::take(const std::string& type, const std::string& reason) {
    std::lock_guard lock(counters_->mutex);
    // Counted before the failing check: a refused take raises attempts but not takes, and leaves
    // no hold to raise releases later.
    ++counters_->attempts;
    if (counters_->failing) return nullptr;
    ++counters_->takes;
    counters_->reasons.push_back(type + ": " + reason);
    return std::make_unique<Hold>(counters_);
}

// Affects later takes only; holds already given out stay and count their release as usual.
void RecordingPowerInhibitor::setFailing(bool failing) {
    std::lock_guard lock(counters_->mutex);
    counters_->failing = failing;
}

int RecordingPowerInhibitor::takes() const {
    std::lock_guard lock(counters_->mutex);
    return counters_->takes;
}

int RecordingPowerInhibitor::attempts() const {
    std::lock_guard lock(counters_->mutex);
    return counters_->attempts;
}

int RecordingPowerInhibitor::releases() const {
    std::lock_guard lock(counters_->mutex);
    return counters_->releases;
}

std::vector<std::string> RecordingPowerInhibitor::reasons() const {
    std::lock_guard lock(counters_->mutex);
    return counters_->reasons;
}

}  // namespace vestrel
