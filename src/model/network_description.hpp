#pragma once
// The network as the host model compares it: the interfaces that carry
// traffic, then their gateways, in one line; none while there is no usable
// network. Only compared, never shown.

#include <optional>
#include <string>

#include "platform/network_path_monitor.hpp"

namespace vestrel {

std::optional<std::string> networkDescription(const NetworkPath& path);

}  // namespace vestrel
