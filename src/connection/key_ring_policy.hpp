#pragma once
// The part of the handshake's policy that the key ring answers: trustKey is
// KeyRing::key and issueKey is KeyRing::issueKey, both called on the
// connection's queue without a hop (the key ring takes its own lock). The
// device's identity is passed on to the lookup, so a key issued to one device
// opens a channel for that device only; account keys open one for any of the
// owner's devices while the owner trusts them.
//
// The policy holds the key ring, so a handshake still running keeps it alive.

#include <memory>

#include "connection/key_ring.hpp"
#include "connection/server_policy.hpp"

namespace vestrel {

// Sets policy.trustKey and policy.issueKey; the other callbacks stay as they are.
void answerKeysWith(ServerPolicy& policy, std::shared_ptr<KeyRing> keyRing);

}  // namespace vestrel
