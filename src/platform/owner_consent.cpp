/*
 * A consent is a true value under its permission's own key; record and has meet only in the store,
 * and a second record changes nothing.
 */
#include "platform/owner_consent.hpp"

#include <nlohmann/json.hpp>

namespace vestrel {
namespace {

// Both record and has take the key from here, so they can't disagree about it.
const char* keyFor(Permission permission) {
    return permission == Permission::screenRecording ? OwnerConsent::kScreenRecordingKey
                                                      : OwnerConsent::kAccessibilityKey;
}

}  // namespace

OwnerConsent::OwnerConsent(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {}

bool OwnerConsent::has(Permission permission) const { return defaults_->boolValue(keyFor(permission)); }

void OwnerConsent::record(Permission permission) { defaults_->set(keyFor(permission), true); }

}  // namespace vestrel
