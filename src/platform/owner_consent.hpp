#pragma once
// OwnerConsent: the owner's recorded consent to let viewers see the screen
// (screen recording) and post input (accessibility). Nothing on an X desktop
// gates either, so the host asks the owner and remembers the answer; a viewer
// can never grant either. Kept in the user defaults.

#include <memory>

#include "platform/user_defaults.hpp"

namespace vestrel {

enum class Permission { screenRecording, accessibility };

class OwnerConsent {
public:
    static constexpr const char* kScreenRecordingKey = "ownerAllowsScreenRecording";
    static constexpr const char* kAccessibilityKey = "ownerAllowsAccessibility";

    explicit OwnerConsent(std::shared_ptr<UserDefaults> defaults);

    bool has(Permission permission) const;
    void record(Permission permission);

private:
    std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace vestrel
