#pragma once
// The real computer's facts (src/mac) over the environment the owner built,
// as the host model reads them.

#include <memory>

#include "mac/mac_environment.hpp"
#include "model/computer_facts.hpp"

namespace vestrel {

std::shared_ptr<ComputerFacts> makeSystemComputerFacts(MacEnvironment environment);

}  // namespace vestrel
