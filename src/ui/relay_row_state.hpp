#pragma once
// What the relay row says about how this Mac is reached, as a plain function
// of the model's relay facts: symbol, tone, title, detail, the button label,
// and the problem of a link being typed.

#include <optional>
#include <string>
#include <vector>

#include "model/model_states.hpp"
#include "ui/view_tone.hpp"

namespace vestrel {

struct RelayRowFacts {
    std::string relayURL;  // empty: no relay link
    std::optional<RelayState> relayState;
    std::optional<std::string> relaySetUpBy;
    std::vector<std::string> addresses;
    std::string room;
};

struct RelayRowStatus {
    std::string symbol;
    Tone symbolTone = Tone::secondary;
    std::string title;
    std::string detail;
    bool detailIsProblem = false;  // shown in orange
    bool operator==(const RelayRowStatus&) const = default;
};

// Why the stored link can't be used, or none (also when there is no link).
std::optional<std::string> storedLinkProblem(const RelayRowFacts& facts);

// The host of the stored link, or "the relay" when it has none that reads.
std::string relayHost(const RelayRowFacts& facts);

RelayRowStatus relayRowStatus(const RelayRowFacts& facts);

// "Cancel" while editing, else "Change" with a link, else "Set Up".
std::string relayRowButtonLabel(bool editing, const std::string& relayURL);

// The problem of a typed link, re-checked on every keystroke; none means Save
// may hand it to the model (an empty link removes the relay).
std::optional<std::string> relayDraftProblem(const std::string& draft);

namespace RelayRowText {
inline constexpr const char* placeholder = "wss://relay.example.com/#key";
inline constexpr const char* explanation =
    "Paste the relay's whole link, with its key after # if it has one. The relay only passes along "
    "encrypted data: it can't see your screen or what you type.";
}  // namespace RelayRowText

}  // namespace vestrel
