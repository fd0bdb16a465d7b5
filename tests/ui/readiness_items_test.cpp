/*
 * Checks how a reading of the Mac's settings, a relay state and two permission flags become the
 * rows of a checklist. Tests build a Readiness, pass it through checklistItems, then feed the rows
 * to checklistSymbol and checklistCount, whose number checklistSummary turns into a sentence.
 * Unknown values are expected to drop a row or leave it undecided, so they don't read as failures.
 * No state is shared: each test starts from its own values, mostly a modified copy of fine().
 */
#include "ui/readiness_items.hpp"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

using State = RelayState;

// Comparing whole id lists pins the order of the rows and shows that no extra row slipped in.
std::vector<std::string> ids(const std::vector<ChecklistItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

// Returns a reference into the vector passed in. Called on a temporary checklist, the result must
// be copied or used within the same statement, as the tests below do; a reference kept longer
// would dangle.
const ChecklistItem& item(const std::vector<ChecklistItem>& items, const std::string& id) {
    for (const auto& candidate : items) {
        if (candidate.id == id) return candidate;
    }
    // GoogleTest reports the exception as a failure of the running test, so a missing row can't
    // pass unnoticed.
    throw std::runtime_error("no item " + id);
}

// Positional order matters: restarts after a power failure, disk encryption on, logs in
// automatically, display present. Encryption is the one value that has to be false here.
Readiness fine() { return Readiness{true, false, true, true}; }

TEST(ReadinessChecklist, BeforeTheFirstCheckOnlyCheckingRelayAndPermissionsShow) {
    const auto items = checklistItems({std::nullopt, std::nullopt, true, true});
    EXPECT_EQ(ids(items), (std::vector<std::string>{"checking", "relay", "permissions"}));
    EXPECT_EQ(items[0].title, "Checking this Mac's settings\u2026");
    EXPECT_EQ(checklistSymbol(items[0]), (ChecklistSymbol{"ellipsis.circle", Tone::secondary}));
    // The "checking" row has no verdict yet and adds nothing; the permissions are granted, so the
    // missing relay makes up the 1.
    EXPECT_EQ(checklistCount(items), 1);  // no relay yet
}

TEST(ReadinessChecklist, EverythingFineIsAllSet) {
    const auto items = checklistItems({fine(), State::online(), true, true});
    EXPECT_EQ(ids(items), (std::vector<std::string>{"power", "login", "display", "relay", "permissions"}));
    EXPECT_EQ(checklistCount(items), 0);
    EXPECT_EQ(checklistSummary(0).text, "All set");
    EXPECT_EQ(checklistSummary(0).tone, Tone::secondary);
    EXPECT_EQ(item(items, "power").title, "Starts up after a power failure");
    EXPECT_EQ(item(items, "permissions").title, "Permissions allowed");
    for (const auto& entry : items) {
        EXPECT_EQ(checklistSymbol(entry), (ChecklistSymbol{"checkmark.circle.fill", Tone::green})) << entry.id;
    }
}

TEST(ReadinessChecklist, NoRelayAndBothPermissionsMissingCountTwo) {
    const auto items = checklistItems({fine(), std::nullopt, false, false});
    // Two permissions are missing but share one row: relay 1 + permissions 1 = 2, not 3.
    EXPECT_EQ(checklistCount(items), 2);
    EXPECT_EQ(checklistSummary(2).text, "2 to check");
    EXPECT_EQ(checklistSummary(2).tone, Tone::orange);
    EXPECT_EQ(item(items, "relay"), (ChecklistItem{"relay", false, "No relay yet",
                                                   "Add one to reach this Mac away from home.", false, "Set Up\u2026"}));
    EXPECT_EQ(item(items, "permissions").title, "Needs Screen Recording and Accessibility");
    EXPECT_EQ(item(items, "permissions").button, "");  // no settings pane to open here
    EXPECT_EQ(item(checklistItems({fine(), std::nullopt, true, false}), "permissions").title, "Needs Accessibility");
}

TEST(ReadinessChecklist, LoginEntryIsANoteWhenItCannotBeFixedHere) {
    Readiness encrypted = fine();
    encrypted.fileVaultIsOn = true;
    encrypted.logsInAutomatically = false;
    const auto login = item(checklistItems({encrypted, State::online(), true, true}), "login");
    EXPECT_TRUE(login.isNote);
    // With encryption on, the row has no verdict at all, unlike the manual login below, where ok
    // is false and only isNote keeps it out of the count.
    EXPECT_EQ(login.ok, std::nullopt);
    EXPECT_EQ(login.title, "Disk encryption is on");
    EXPECT_EQ(login.button, "");
    EXPECT_EQ(checklistSymbol(login), (ChecklistSymbol{"info.circle", Tone::secondary}));

    Readiness manual = fine();
    manual.logsInAutomatically = false;
    const auto items = checklistItems({manual, State::online(), true, true});
    EXPECT_EQ(item(items, "login").title, "Waits for a login after a restart");
    EXPECT_TRUE(item(items, "login").isNote);
    EXPECT_EQ(item(items, "login").ok, false);
    EXPECT_EQ(checklistCount(items), 0);  // a note never counts
}

TEST(ReadinessChecklist, UnknownPowerIsLeftOutAndMissingDisplayCounts) {
    Readiness headless{std::nullopt, std::nullopt, true, false};
    // An unknown power setting removes its row, while unknown encryption still leaves a login row,
    // since automatic login is known to be on. The display is the only failure, hence a count of
    // 1.
    const auto items = checklistItems({headless, State::online(), true, true});
    EXPECT_EQ(ids(items), (std::vector<std::string>{"login", "display", "relay", "permissions"}));
    EXPECT_EQ(item(items, "display").detail, "Connect one, or an HDMI dummy plug, so there's a screen to show.");
    EXPECT_EQ(checklistCount(items), 1);

    Readiness noRestart = fine();
    noRestart.restartsAfterPowerFailure = false;
    EXPECT_EQ(item(checklistItems({noRestart, State::online(), true, true}), "power").detail,
              "Turn on \u201CStart up automatically after a power failure\u201D.");
}

TEST(ReadinessChecklist, RelayEntryFollowsTheRelayState) {
    const auto connecting = item(checklistItems({fine(), State::connecting(), true, true}), "relay");
    EXPECT_EQ(connecting.ok, std::nullopt);
    EXPECT_EQ(connecting.title, "Connecting to the relay\u2026");
    EXPECT_EQ(connecting.button, "Change\u2026");
    // Both failures give the same row, and their own texts "x" and "y" must not appear in it.
    for (const State& failed : {State::failed("x"), State::refused("y")}) {
        const auto relay = item(checklistItems({fine(), failed, true, true}), "relay");
        EXPECT_EQ(relay, (ChecklistItem{"relay", false, "Relay not reachable", "Details under From Anywhere.", false,
                                        "Change\u2026"}));
    }
}

}  // namespace
}  // namespace vestrel
