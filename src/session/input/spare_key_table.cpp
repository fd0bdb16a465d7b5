#include "session/input/spare_key_table.hpp"

#include <algorithm>

namespace vestrel::input {

SpareKeyTable::SpareKeyTable(Duration hold) : hold_(hold) {}

void SpareKeyTable::setKeycodes(const std::vector<std::uint8_t>& keycodes) {
    // Called only while nothing is bound: nothing of the old slots is lost.
    slots_.clear();
    for (std::uint8_t keycode : keycodes) {
        slots_.push_back(Slot{keycode, std::nullopt, std::nullopt, 0});
        everSpare_.insert(keycode);
    }
    knowsKeycodes_ = true;
}

bool SpareKeyTable::free(const Slot& slot, MonotonicTime now) const {
    return slot.taken == 0 && (!slot.lastUse || now >= *slot.lastUse + hold_);
}

SpareKeyTable::Take SpareKeyTable::take(std::uint32_t keysym, MonotonicTime now) {
    Take result;
    if (closed_ || slots_.empty()) return result;
    auto bound = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.keysym == keysym; });
    if (bound != slots_.end()) {
        ++bound->taken;
        result.outcome = Take::Outcome::granted;
        result.keycode = bound->keycode;
        return result;
    }
    // Least recently used first; a keycode not used since it was learned is the least recent.
    Slot* chosen = nullptr;
    for (auto& slot : slots_) {
        if (!free(slot, now)) continue;
        if (!chosen || (chosen->lastUse && (!slot.lastUse || *slot.lastUse < *chosen->lastUse))) chosen = &slot;
    }
    if (chosen) {
        chosen->keysym = keysym;
        ++chosen->taken;
        result.outcome = Take::Outcome::granted;
        result.keycode = chosen->keycode;
        result.bind = true;
        return result;
    }
    // Every keycode is held. A taken one starts its hold when it is released,
    // a moment from now: a hold from now is when it may be free at the earliest.
    result.outcome = Take::Outcome::wait;
    result.retryAt = now + hold_;
    for (const auto& slot : slots_) {
        if (slot.taken == 0 && slot.lastUse) result.retryAt = std::min(result.retryAt, *slot.lastUse + hold_);
    }
    return result;
}

void SpareKeyTable::release(std::uint8_t keycode, MonotonicTime now) {
    auto slot = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.keycode == keycode; });
    if (slot == slots_.end() || slot->taken == 0) return;
    --slot->taken;
    slot->lastUse = slot->lastUse ? std::max(*slot->lastUse, now) : now;
}

std::optional<MonotonicTime> SpareKeyTable::idleRestoreAt() const {
    std::optional<MonotonicTime> lastUse;
    for (const auto& slot : slots_) {
        if (slot.taken > 0) return std::nullopt;
        if (slot.keysym && slot.lastUse && (!lastUse || *slot.lastUse > *lastUse)) lastUse = slot.lastUse;
    }
    if (!lastUse) return std::nullopt;
    return *lastUse + hold_;
}

std::vector<std::uint8_t> SpareKeyTable::restoreIfIdle(MonotonicTime now) {
    auto due = idleRestoreAt();
    if (!due || now < *due) return {};
    // Learned again at the next take: the keyboard map may have changed meanwhile.
    knowsKeycodes_ = false;
    return unbindAll();
}

std::vector<std::uint8_t> SpareKeyTable::restoreAllAndClose() {
    closed_ = true;
    return unbindAll();
}

std::vector<std::uint8_t> SpareKeyTable::unbindAll() {
    std::vector<std::uint8_t> keycodes;
    for (auto& slot : slots_) {
        if (slot.keysym) keycodes.push_back(slot.keycode);
        slot.keysym.reset();
        slot.lastUse.reset();
    }
    return keycodes;
}

}  // namespace vestrel::input
