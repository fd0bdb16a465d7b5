/*
 * Checks the pure functions behind the relay row: its status, the host name it shows, its button
 * label and the verdict on a pasted link. Facts about the link, connection state, who set it up
 * and direct addresses go in, and finished texts come out, so tables of cases cover them without
 * any widget. The stored link and the draft are judged separately, yet share the same wording for
 * the same problem.
 */
#include "ui/relay_row_state.hpp"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

using State = RelayState;

// Defaults stand for the plain case: nobody recorded as having set the relay up and no direct
// addresses. The last field is the same in every case.
RelayRowFacts facts(std::string url, std::optional<State> state, std::optional<std::string> setUpBy = std::nullopt,
                    std::vector<std::string> addresses = {}) {
    return {std::move(url), std::move(state), std::move(setUpBy), std::move(addresses), "room1"};
}

struct StatusCase {
    std::string name;
    RelayRowFacts facts;
    RelayRowStatus status;
};

TEST(RelayRowStatusTable, SymbolTitleAndDetailFollowTheRelayFacts) {
    const std::string unencrypted =
        "A ws:// link would send the relay's key unencrypted, so it only works for a relay on your own network. "
        "Use wss://.";
    // Details worth keeping when adding cases: only the first of several direct addresses is
    // named; an address turns the "wifi" symbol into "network" while there is no connection; the
    // connecting detail leaves the address out; an empty fragment after # counts as no key. A
    // percent-encoded line break in the key makes the whole link unusable.
    const std::vector<StatusCase> cases = {
        {"nothing", facts("", std::nullopt),
         {"wifi", Tone::secondary, "Local network only", "Add a relay to reach this Mac when you're away from home.",
          false}},
        {"vpn", facts("", std::nullopt, std::nullopt, {"100.64.1.2:51515", "[fd00::1]:51515"}),
         {"network", Tone::secondary, "Reachable over your VPN", "Directly at 100.64.1.2:51515.", false}},
        {"online with key", facts("wss://relay.example.com/#secret", State::online(), "Ann's iPad", {"100.64.1.2:1"}),
         {"globe", Tone::green, "Reachable from anywhere",
          "Through relay.example.com, locked with a key and encrypted end to end. Set up by Ann's iPad. "
          "Directly at 100.64.1.2:1.",
          false}},
        {"online without key", facts("wss://relay.example.com/", State::online()),
         {"globe", Tone::green, "Reachable from anywhere", "Through relay.example.com, encrypted end to end.", false}},
        {"online, empty fragment", facts("wss://relay.example.com/#", State::online()),
         {"globe", Tone::green, "Reachable from anywhere", "Through relay.example.com, encrypted end to end.", false}},
        {"connecting", facts("wss://relay.example.com/#k", State::connecting()),
         {"wifi", Tone::secondary, "Connecting to the relay\u2026", "relay.example.com", false}},
        {"connecting, set up by", facts("wss://relay.example.com/#k", State::connecting(), "Ann's iPad", {"1.2.3.4:5"}),
         {"network", Tone::secondary, "Connecting to the relay\u2026", "relay.example.com. Set up by Ann's iPad.",
          false}},
        {"failed", facts("wss://relay.example.com/#k", State::failed("The relay can't be reached.")),
         {"exclamationmark.icloud", Tone::orange, "Relay not reachable", "The relay can't be reached.", false}},
        {"refused", facts("wss://relay.example.com/", State::refused("This relay is locked.")),
         {"exclamationmark.icloud", Tone::orange, "Relay not reachable", "This relay is locked.", false}},
        {"unusable link wins over online", facts("ws://relay.example.com/#k", State::online()),
         {"globe", Tone::green, "Can't use this relay link", unencrypted, true}},
        {"unusable link wins over failed", facts("ftp://relay.example.com/", State::failed("x")),
         {"exclamationmark.icloud", Tone::orange, "Can't use this relay link",
          "That isn't a relay link. It starts with wss://, as in wss://relay.example.com/#key.", true}},
        {"a key with a line break", facts("wss://relay.example.com/#k%0AX-Evil:%201", std::nullopt),
         {"wifi", Tone::secondary, "Can't use this relay link", "This relay link can't be used. Paste a wss:// link.",
          true}},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure, since the comparison alone wouldn't tell which row of
        // the table broke.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(relayRowStatus(c.facts), c.status);
    }
}

// Scheme, port, path and key are all stripped from the host. Text without a host, empty or not,
// gives words that still fit into a sentence.
TEST(RelayRowStatusTable, HostFallsBackToTheRelay) {
    EXPECT_EQ(relayHost(facts("wss://relay.example.com:8443/path#k", std::nullopt)), "relay.example.com");
    EXPECT_EQ(relayHost(facts("", std::nullopt)), "the relay");
    EXPECT_EQ(relayHost(facts("nonsense", std::nullopt)), "the relay");
}

// Editing wins over the link, so an open editor offers "Cancel" even when a relay is already set.
// These labels carry no ellipsis, unlike the checklist buttons for the same action.
TEST(RelayRowStatusTable, ButtonLabelFollowsEditingAndTheLink) {
    EXPECT_EQ(relayRowButtonLabel(true, "wss://x/"), "Cancel");
    EXPECT_EQ(relayRowButtonLabel(false, "wss://x/"), "Change");
    EXPECT_EQ(relayRowButtonLabel(false, ""), "Set Up");
}

// No value means there is nothing to complain about, which covers a blank draft as well as a
// usable link; callers can't take it as proof that a link was entered.
TEST(RelayDraft, PastedLinksAreJudgedBeforeAnythingIsSaved) {
    const std::string notALink = "That isn't a relay link. It starts with wss://, as in wss://relay.example.com/#key.";
    const std::string unencrypted =
        "A ws:// link would send the relay's key unencrypted, so it only works for a relay on your own network. "
        "Use wss://.";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", std::nullopt},
        {"  \n\t ", std::nullopt},
        {"  wss://relay.example.com/#key \n", std::nullopt},
        {"wss://relay.example.com/", std::nullopt},
        {"https://relay.example.com/", std::nullopt},
        {"ws://192.168.1.5:8080/#k", std::nullopt},
        {"ws://relay.example.com/#k", unencrypted},
        {"http://relay.example.com/", unencrypted},
        {"relay.example.com", notALink},
        {"wss://", notALink},
        {"wss://relay.example.com/\nwss://other.example.com/", notALink},
        {"mailto:ann@example.com", notALink},
        {std::string(10000, 'x'), notALink},
        {"wss://" + std::string(10000, 'a') + ".com/<b>", notALink},
    };
    for (const auto& [draft, problem] : cases) {
        // Two drafts are over 10,000 characters long, so the trace shows just the start. Shorter
        // drafts, even the empty one, are fine for substr from position 0.
        SCOPED_TRACE(draft.substr(0, 60));
        EXPECT_EQ(relayDraftProblem(draft), problem);
    }
}

}  // namespace
}  // namespace vestrel
