#pragma once
// The JSON value type, only declared: enough for a message header to declare
// its coders (fromWireJson / toWireJson) without every includer parsing the
// whole JSON library. Code that reads or writes JSON includes
// wire/json_codec.hpp instead.

#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vestrel::Wire {

using Json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

}  // namespace vestrel::Wire
