/*
 * Hands out spare keycodes through leases and carries out the table's decisions on one X
 * connection. A lease's keyFor goes to take, which learns the empty keycodes if needed, asks the
 * table and binds on the server before returning. Ending the lease releases its keycodes and arms
 * a timer, which later empties them once typing has paused. The table, the connection and the
 * timer flag change only under lock_.
 */
#include "session/input/spare_keys.hpp"

namespace vestrel {

namespace {
constexpr std::uint32_t kNoKeysym = 0;  // NoSymbol: the keycode types nothing
}  // namespace

std::shared_ptr<SpareKeys> SpareKeys::make(std::shared_ptr<Scheduler> scheduler,
                                           std::function<std::shared_ptr<InputExecutor>()> openMapping, Duration hold) {
    if (!openMapping) openMapping = [] { return makeX11InputExecutor(); };
    // The constructor is private, so make_shared can't reach it; shared ownership is required
    // because lease() and the timer use shared_from_this and weak_from_this.
    return std::shared_ptr<SpareKeys>(
        new SpareKeys(requireScheduler(std::move(scheduler), "SpareKeys"), std::move(openMapping), hold));
}

SpareKeys::SpareKeys(std::shared_ptr<Scheduler> scheduler, std::function<std::shared_ptr<InputExecutor>()> openMapping,
                     Duration hold)
    : scheduler_(std::move(scheduler)), openMapping_(std::move(openMapping)), table_(hold) {}

SpareKeys::~SpareKeys() { restoreAllAndClose(); }

SpareKeys::Lease::Key SpareKeys::Lease::keyFor(std::uint32_t keysym) {
    auto taken = keys_->take(keysym);
    switch (taken.outcome) {
    case input::SpareKeyTable::Take::Outcome::granted:
        // Recorded once per take: a keysym asked for twice puts its keycode here twice, matching
        // the table's count.
        taken_.push_back(taken.keycode);
        return Key{taken.keycode, std::nullopt};
    case input::SpareKeyTable::Take::Outcome::wait:
        // The clock has moved since take read it, so a retryAt just passed becomes a zero wait,
        // not a negative one.
        return Key{std::nullopt, std::max(Duration::zero(), taken.retryAt - keys_->scheduler_->monotonicNow())};
    case input::SpareKeyTable::Take::Outcome::none: break;
    }
    return Key{};
}

void SpareKeys::Lease::end() {
    if (taken_.empty()) return;
    keys_->release(taken_);
    taken_.clear();
}

input::SpareKeyTable::Take SpareKeys::take(std::uint32_t keysym) {
    std::lock_guard guard(lock_);
    if (!table_.knowsKeycodes()) {
        auto* map = mapping();
        table_.setKeycodes(map ? map->emptyKeycodes() : std::vector<std::uint8_t>{});
    }
    auto taken = table_.take(keysym, scheduler_->monotonicNow());
    if (taken.outcome == input::SpareKeyTable::Take::Outcome::granted && taken.bind) {
        // Bound under the lock and synced: a key typed with it, on whichever
        // connection, reaches the server after the new binding.
        if (auto* map = mapping()) {
            map->mapKeycode(taken.keycode, keysym);
            map->sync();
        }
    }
    return taken;
}

void SpareKeys::release(const std::vector<std::uint8_t>& keycodes) {
    std::lock_guard guard(lock_);
    const auto now = scheduler_->monotonicNow();
    for (std::uint8_t keycode : keycodes) table_.release(keycode, now);
    armIdleRestore();
}

bool SpareKeys::isSpare(std::uint8_t keycode) {
    std::lock_guard guard(lock_);
    return table_.isSpare(keycode);
}

void SpareKeys::restoreAllAndClose() {
    std::lock_guard guard(lock_);
    restoreJob_.cancel();
    unbind(table_.restoreAllAndClose());
    mapping_.reset();
}

// With a hold of 1 s, a release at 10.0 s sets the timer for 11.0. Another release at 10.6 leaves
// it alone; at 11.0 nothing is due, and it is armed again for 0.6 s.
void SpareKeys::armIdleRestore() {
    // One timer at a time; when it fires early (typing went on) it arms itself again.
    if (restoreArmed_) return;
    auto at = table_.idleRestoreAt();
    if (!at) return;
    restoreArmed_ = true;
    const auto delay = std::max(Duration::zero(), *at - scheduler_->monotonicNow());
    restoreJob_ = scheduler_->after(queue_, delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->restoreIfIdle();
    });
}

void SpareKeys::restoreIfIdle() {
    VESTREL_ASSERT_ON(queue_);
    std::lock_guard guard(lock_);
    restoreArmed_ = false;
    unbind(table_.restoreIfIdle(scheduler_->monotonicNow()));
    // Typing went on, or a keycode is taken now (its release arms the timer).
    armIdleRestore();
}

void SpareKeys::unbind(const std::vector<std::uint8_t>& keycodes) {
    // Returning before mapping() keeps a restore with nothing bound from opening a connection.
    if (keycodes.empty()) return;
    auto* map = mapping();
    if (!map) return;
    for (std::uint8_t keycode : keycodes) map->mapKeycode(keycode, kNoKeysym);
    map->sync();
}

// Call with lock_ held. The connection is opened at most once: after a failed open or the close at
// quit, this returns null.
InputExecutor* SpareKeys::mapping() {
    if (!mappingOpened_) {
        mappingOpened_ = true;
        mapping_ = openMapping_();
    }
    return mapping_ && mapping_->isConnected() ? mapping_.get() : nullptr;
}

}  // namespace vestrel
