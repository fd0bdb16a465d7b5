#pragma once
// The real computer's reads (src/mac) over the environment the owner built.
// Give it an environment whose display server keeps its connection
// (X11DisplayServer::Connection::kept): it is asked every few seconds.

#include <memory>

#include "mac/computer_reads.hpp"
#include "mac/mac_environment.hpp"

namespace vestrel {

std::shared_ptr<ComputerReads> makeSystemComputerReads(MacEnvironment environment);

}  // namespace vestrel
