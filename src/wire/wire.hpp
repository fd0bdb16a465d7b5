#pragma once
// Everything a viewer and this host exchange, as values with their exact JSON
// or binary form.

#include "wire/agent_messages.hpp"
#include "wire/base64.hpp"
#include "wire/coders.hpp"
#include "wire/control_message.hpp"
#include "wire/handshake.hpp"
#include "wire/host_payloads.hpp"
#include "wire/input_event.hpp"
#include "wire/kind.hpp"
#include "wire/media_packets.hpp"
#include "wire/peer_info.hpp"
#include "wire/relay_address.hpp"
#include "wire/stream_payloads.hpp"
#include "wire/string_enum.hpp"
#include "wire/tagged_union.hpp"
#include "wire/uuid.hpp"
