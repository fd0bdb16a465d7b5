#include "mac/keep_awake.hpp"

namespace vestrel {

KeepAwake::KeepAwake(std::string type, std::string reason, std::shared_ptr<PowerInhibitor> inhibitor)
    : type_(std::move(type)), reason_(std::move(reason)), inhibitor_(std::move(inhibitor)) {}

void KeepAwake::set(bool on) {
    std::unique_ptr<PowerHold> released;
    {
        std::lock_guard lock(lock_);
        // A queued take that failed holds nothing: true takes again.
        if (on && (!assertion_ || assertion_->failed())) {
            assertion_ = inhibitor_->take(type_, reason_);
        } else if (!on && assertion_) {
            released = std::move(assertion_);
        }
    }
    // Released outside the lock: closing the hold may talk to the system.
}

bool KeepAwake::isHeld() const {
    std::lock_guard lock(lock_);
    return assertion_ != nullptr && !assertion_->failed();
}

}  // namespace vestrel
