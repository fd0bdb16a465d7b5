/*
 * Works out the relay row's symbol and wording from a snapshot of facts, with no state of its own.
 * The symbol follows the relay's state alone, while the text looks first for a stored link that
 * can't be used and only then at the state. Small helpers each build one sentence or return none,
 * and joined() puts together those that exist.
 */
#include "ui/relay_row_state.hpp"

#include "connection/relay_link.hpp"

namespace vestrel {
namespace {

using Kind = RelayState::Kind;

bool hasFailed(const std::optional<RelayState>& state) {
    return state && (state->kind == Kind::failed || state->kind == Kind::refused);
}

// None when nobody is named, so that joined() leaves out the sentence and its separator.
std::optional<std::string> setUpByText(const RelayRowFacts& facts) {
    if (!facts.relaySetUpBy) return std::nullopt;
    return "Set up by " + *facts.relaySetUpBy + ".";
}

// Names only the first address, however many there are.
std::optional<std::string> directAddressText(const RelayRowFacts& facts) {
    if (facts.addresses.empty()) return std::nullopt;
    return "Directly at " + facts.addresses.front() + ".";
}

// Puts the separator only between parts that are there: "A.", none and "C." with a space give "A.
// C.", with no double or trailing space.
std::string joined(const std::vector<std::optional<std::string>>& parts, const std::string& separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!part) continue;
        if (!out.empty()) out += separator;
        out += *part;
    }
    return out;
}

std::string relaySentence(const RelayRowFacts& facts) {
    const auto address = makeRelayAddress(facts.relayURL, facts.room);
    // The key is mentioned only if the link parses and carries one.
    if (address && address->key) {
        return "Through " + relayHost(facts) + ", locked with a key and encrypted end to end.";
    }
    return "Through " + relayHost(facts) + ", encrypted end to end.";
}

}  // namespace

std::optional<std::string> storedLinkProblem(const RelayRowFacts& facts) {
    if (facts.relayURL.empty()) return std::nullopt;
    // makeRelayAddress decides whether the link is usable; relayLinkProblem only supplies the
    // words. If it finds nothing to say about a link that doesn't parse, the general sentence
    // below stands in.
    if (makeRelayAddress(facts.relayURL, facts.room)) return std::nullopt;
    if (auto problem = relayLinkProblem(facts.relayURL)) return problem;
    return std::string("This relay link can't be used. Paste a wss:// link.");
}

std::string relayHost(const RelayRowFacts& facts) {
    const auto address = makeRelayAddress(facts.relayURL, facts.room);
    if (!address) return "the relay";
    return relayLinkHost(*address).value_or("the relay");
}

RelayRowStatus relayRowStatus(const RelayRowFacts& facts) {
    RelayRowStatus status;
    const auto& state = facts.relayState;
    if (hasFailed(state)) {
        status.symbol = "exclamationmark.icloud";
        status.symbolTone = Tone::orange;
    } else if (state && state->kind == Kind::online) {
        status.symbol = "globe";
        status.symbolTone = Tone::green;
    } else {
        status.symbol = facts.addresses.empty() ? "wifi" : "network";
        status.symbolTone = Tone::secondary;
    }

    // Returns before the state is looked at, so a bad link hides the state's text but keeps the
    // symbol chosen above. This is also the only case that sets detailIsProblem.
    if (const auto problem = storedLinkProblem(facts)) {
        status.title = "Can't use this relay link";
        status.detail = *problem;
        status.detailIsProblem = true;
        return status;
    }
    if (hasFailed(state)) {
        status.title = "Relay not reachable";
        // hasFailed() is true only when the state holds a value, so it can be read here.
        status.detail = state->message;
    } else if (state && state->kind == Kind::online) {
        status.title = "Reachable from anywhere";
        status.detail = joined({relaySentence(facts), setUpByText(facts), directAddressText(facts)}, " ");
    } else if (state) {
        status.title = "Connecting to the relay\u2026";
        // Host H set up by S reads "H. Set up by S."; without S it is just "H", with no full stop.
        status.detail = joined({relayHost(facts), setUpByText(facts)}, ". ");
    } else {
        status.title = facts.addresses.empty() ? "Local network only" : "Reachable over your VPN";
        status.detail =
            directAddressText(facts).value_or("Add a relay to reach this Mac when you're away from home.");
    }
    return status;
}

std::string relayRowButtonLabel(bool editing, const std::string& relayURL) {
    if (editing) return "Cancel";
    return relayURL.empty() ? "Set Up" : "Change";
}

std::optional<std::string> relayDraftProblem(const std::string& draft) { return relayLinkProblem(draft); }

}  // namespace vestrel
