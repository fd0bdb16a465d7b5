/*
 * Joins the message types to the JSON codec. Encoding builds the JSON and dumps it to bytes inside
 * one try block, so an exception from either step becomes an empty result and at most one log line
 * per message case. Decoding hands the payload to decodeAs. The set of cases already logged is the
 * only shared state, and a mutex guards it.
 */
#include "wire/coders.hpp"

#include <mutex>
#include <set>
#include <string>

#include "base/log.hpp"
#include "wire/control_message.hpp"
#include "wire/handshake.hpp"
#include "wire/input_event.hpp"
#include "wire/json_codec.hpp"

namespace vestrel::Wire {
namespace {

// Logs the first encoding failure of each message case, so a producer that
// keeps making a bad value can't flood the log.
void logFailureOnce(std::string_view type, std::string_view caseName, const char* reason) {
    static std::mutex mutex;
    static std::set<std::string> logged;
    std::string key = std::string(type) + "." + std::string(caseName);
    {
        // The insert tests and records in one step under the lock, so two threads failing on the
        // same case log it once. The lock is released before the log call.
        std::lock_guard lock(mutex);
        if (!logged.insert(key).second) return;
    }
    wireLog().warn("Couldn't encode a {} message \"{}\" ({}); it was not sent. Later failures of this message "
                   "are not logged.",
                   type, caseName, reason);
}

template <class Message>
std::optional<std::vector<uint8_t>> encodeMessage(const Message& message, std::string_view type) {
    try {
        return dumpPayload(toWireJson(message));
    } catch (const std::exception& e) {
        logFailureOnce(type, message.caseName(), e.what());
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::vector<uint8_t>> encode(const Handshake& message) { return encodeMessage(message, "handshake"); }
std::optional<std::vector<uint8_t>> encode(const ControlMessage& message) {
    return encodeMessage(message, "control");
}
std::optional<std::vector<uint8_t>> encode(const InputEvent& message) { return encodeMessage(message, "input"); }

template <JsonMessage T>
Result<T> decode(std::span<const uint8_t> payload) {
    return decodeAs<T>(payload);
}

// The template's body is in this file only, so a type added to JsonMessage also needs a line here
// or its callers won't link.
template Result<Handshake> decode<Handshake>(std::span<const uint8_t> payload);
template Result<ControlMessage> decode<ControlMessage>(std::span<const uint8_t> payload);
template Result<InputEvent> decode<InputEvent>(std::span<const uint8_t> payload);

}  // namespace vestrel::Wire
