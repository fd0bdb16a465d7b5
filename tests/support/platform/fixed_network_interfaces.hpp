#pragma once
// FixedNetworkInterfaces: the NetworkInterfaces double; answers a fixed list.

#include <vector>

#include "platform/network_interfaces.hpp"

namespace vestrel {

class FixedNetworkInterfaces final : public NetworkInterfaces {
public:
    explicit FixedNetworkInterfaces(std::vector<InterfaceAddress> list) : list_(std::move(list)) {}
    std::vector<InterfaceAddress> addresses() const override { return list_; }

private:
    std::vector<InterfaceAddress> list_;
};

}  // namespace vestrel
