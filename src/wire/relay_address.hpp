#pragma once
// A relay link split into what the relay client needs. Parsing a pasted link
// lives with the relay client; this is the value and its JSON form.

#include <optional>
#include <string>
#include <tuple>

#include "wire/hashing.hpp"
#include "wire/json_fwd.hpp"

namespace vestrel {

struct RelayAddress {
    std::string url;                 // the link without its fragment
    std::string room;                // this Mac's relay room
    std::optional<std::string> key;  // the fragment, the relay's key: a secret, never logged

    bool operator==(const RelayAddress&) const = default;
    auto fields() const { return std::tie(url, room, key); }
};

void fromWireJson(const Wire::Json& json, RelayAddress& out);
Wire::Json toWireJson(const RelayAddress& value);

}  // namespace vestrel
