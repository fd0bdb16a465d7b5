/*
 * Logs publishes and withdrawals under one mutex and tracks whether a service is live.
 */
#include "support/platform/recording_mdns_advertiser.hpp"

namespace vestrel {

void RecordingMdnsAdvertiser::publish(const MdnsService& service) {
    std::lock_guard guard(lock_);
    published_.push_back(service);
    live_ = true;
}

// Counts each call, even with nothing published. The published list is kept, so it is a history
// and not the current state.
void RecordingMdnsAdvertiser::withdraw() {
    std::lock_guard guard(lock_);
    ++withdrawals_;
    live_ = false;
}

std::vector<MdnsService> RecordingMdnsAdvertiser::published() const {
    std::lock_guard guard(lock_);
    return published_;
}

int RecordingMdnsAdvertiser::withdrawals() const {
    std::lock_guard guard(lock_);
    return withdrawals_;
}

bool RecordingMdnsAdvertiser::isPublished() const {
    std::lock_guard guard(lock_);
    return live_;
}

}  // namespace vestrel
