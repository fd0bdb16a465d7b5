/*
 * Counts each call before looking at failure, so failed calls count too, but they leave current
 * unchanged.
 */
#include "support/platform/memory_login_items.hpp"

namespace vestrel {

Result<void> MemoryLoginItems::registerItem() {
    ++registers;
    if (failure) return *failure;
    current = afterRegister;
    return {};
}

Result<void> MemoryLoginItems::unregisterItem() {
    ++unregisters;
    if (failure) return *failure;
    current = LoginItemStatus::notRegistered;
    return {};
}

}  // namespace vestrel
