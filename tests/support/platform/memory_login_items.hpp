#pragma once
// MemoryLoginItems: the LoginItems double.

#include <optional>

#include "platform/login_items.hpp"

namespace vestrel {

class MemoryLoginItems final : public LoginItems {
public:
    LoginItemStatus current = LoginItemStatus::notRegistered;
    LoginItemStatus afterRegister = LoginItemStatus::enabled;
    std::optional<Error> failure;  // every call fails with it when set
    int registers = 0;
    int unregisters = 0;

    Result<void> registerItem() override;
    Result<void> unregisterItem() override;
    LoginItemStatus status() const override { return current; }
};

}  // namespace vestrel
