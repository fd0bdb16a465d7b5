/*
 * A small state machine that answers each request or finished step with the next thing to do.
 * Requests go through want, which either acts at once or stores the wish; started and stopped
 * settle the phase and then act on what was stored.
 */
#include "session/viewer/stream_requests.hpp"

#include <utility>

namespace vestrel {

StreamRequests::Step StreamRequests::startStream(const StreamRequest& request) {
    kept_ = request;
    return want(request);
}

StreamRequests::Step StreamRequests::stopStream() { return want(std::nullopt); }

StreamRequests::Step StreamRequests::want(Wish wish) {
    if (busy()) {
        // The newest wish overwrites the older one. An empty pending_ means nothing was asked,
        // while one holding an empty wish means a stop was asked.
        pending_ = std::move(wish);
        return Wait{};
    }
    return act(wish);
}

StreamRequests::Step StreamRequests::act(const Wish& wish) {
    switch (phase_) {
        case Phase::idle:
            if (!wish) return Wait{};
            phase_ = Phase::starting;
            return Start{*wish};
        case Phase::running:
            phase_ = Phase::stopping;
            // The new stream starts once this one has let go of the display.
            if (wish) pending_ = wish;
            return Stop{wish.has_value()};
        case Phase::starting:
        case Phase::stopping:
            break;
    }
    return Wait{};
}

StreamRequests::Step StreamRequests::started(bool running) {
    if (phase_ != Phase::starting) return Wait{};
    phase_ = running ? Phase::running : Phase::idle;
    if (!pending_) return Wait{};
    auto wish = std::move(*pending_);
    // Cleared before act, which may store the wish again when a running source has to stop first.
    pending_.reset();
    return act(wish);
}

StreamRequests::Step StreamRequests::stopped() {
    if (phase_ != Phase::stopping) return Wait{};
    phase_ = Phase::idle;
    // No pending wish and a pending stop both become "no stream" here.
    auto wish = pending_.value_or(std::nullopt);
    pending_.reset();
    if (!wish) return Ended{};
    return act(wish);
}

}  // namespace vestrel
