/*
 * Keeps one byte count per budget: charge() adds to it and hands out a ticket, and the destructor
 * of the ticket's shared Charge subtracts through release().
 */
#include "connection/inbound_budget.hpp"

#include <utility>

namespace vestrel {

std::size_t InboundTicket::bytes() const { return charge_ ? charge_->bytes : 0; }

InboundTicket::Charge::~Charge() {
    if (budget) budget->release(bytes);
}

void InboundBudget::setWake(std::function<void()> wake) {
    std::lock_guard guard(lock_);
    wake_ = std::move(wake);
}

InboundTicket InboundBudget::charge(std::size_t bytes) {
    {
        std::lock_guard guard(lock_);
        charged_ += static_cast<std::int64_t>(bytes);
    }
    auto charge = std::make_shared<InboundTicket::Charge>();
    charge->budget = shared_from_this();
    charge->bytes = bytes;
    return InboundTicket(std::move(charge));
}

bool InboundBudget::overLimit() const {
    std::lock_guard guard(lock_);
    return charged_ > limit;
}

std::int64_t InboundBudget::charged() const {
    std::lock_guard guard(lock_);
    return charged_;
}

bool InboundBudget::waitForRoom() {
    // The test and the flag share the lock that release() takes, so a release either comes first
    // and is counted here, or comes later and finds waiting_ set.
    std::lock_guard guard(lock_);
    waiting_ = charged_ > limit;
    return waiting_;
}

void InboundBudget::release(std::size_t bytes) {
    std::function<void()> wake;
    {
        std::lock_guard guard(lock_);
        charged_ -= static_cast<std::int64_t>(bytes);
        if (!waiting_ || charged_ > limit) return;
        // Cleared before waking, so further tickets dropped after this one don't wake the reader a
        // second time.
        waiting_ = false;
        wake = wake_;
    }
    if (wake) wake();
}

}  // namespace vestrel
