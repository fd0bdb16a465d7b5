#pragma once
// Everything a viewer and this host exchange, as values with their exact JSON
// or binary form.

#include "wire/agent_messages.hpp"
#include "wire/base64.hpp"
#include "wire/host_payloads.hpp"
#include "wire/json_codec.hpp"
#include "wire/kind.hpp"
#include "wire/media_packets.hpp"
#include "wire/peer_info.hpp"
#include "wire/relay_address.hpp"
#include "wire/uuid.hpp"
