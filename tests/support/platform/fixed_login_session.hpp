#pragma once
// FixedLoginSession: the LoginSession double; answers what its fields say.

#include <optional>

#include "platform/login_session.hpp"

namespace vestrel {

class FixedLoginSession final : public LoginSession {
public:
    std::optional<bool> active;
    std::optional<bool> locked;
    std::optional<bool> isActive() override { return active; }
    std::optional<bool> isLocked() override { return locked; }
};

}  // namespace vestrel
