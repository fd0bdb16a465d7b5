/*
 * Builds the readiness checklist from a snapshot of facts and derives the count, summary and
 * symbols from it. Each entry carries a three-way ok (true, false or unknown) and a note flag, and
 * the later steps read those two, not the text. checklistItems() makes the list, checklistCount()
 * reduces it to a number, and checklistSummary() words that number. Nothing is stored between
 * calls.
 */
#include "ui/readiness_items.hpp"

namespace vestrel {
namespace {

using Kind = RelayState::Kind;

ChecklistItem powerItem(bool restarts) {
    ChecklistItem item{"power", restarts, restarts ? "Starts up after a power failure" : "Stays off after a power failure",
                       std::nullopt, false, {}};
    if (!restarts) item.detail = "Turn on \u201CStart up automatically after a power failure\u201D.";
    return item;
}

ChecklistItem loginItem(const Readiness& readiness) {
    // Disk encryption is tested first and so decides the entry even when automatic login is set.
    // Its ok stays empty, as this is information and not a failed check.
    if (readiness.fileVaultIsOn == true) {
        return {"login", std::nullopt, "Disk encryption is on",
                "After a restart, someone logs in at this Mac once. Until then, your devices can't reach it.", true,
                {}};
    }
    if (readiness.logsInAutomatically) return {"login", true, "Logs in by itself after a restart", std::nullopt, false, {}};
    // ok is false here, but the note flag keeps the entry out of the count and gives it the info
    // symbol.
    return {"login", false, "Waits for a login after a restart",
            "Until someone logs in here, your devices can't reach it. Automatic login avoids that, but lets anyone "
            "at this Mac in.",
            true, {}};
}

ChecklistItem displayItem(bool hasDisplay) {
    ChecklistItem item{"display", hasDisplay, hasDisplay ? "A display is connected" : "No display connected",
                       std::nullopt, false, {}};
    if (!hasDisplay) item.detail = "Connect one, or an HDMI dummy plug, so there's a screen to show.";
    return item;
}

ChecklistItem relayItem(const std::optional<RelayState>& state) {
    if (!state) return {"relay", false, "No relay yet", "Add one to reach this Mac away from home.", false, "Set Up\u2026"};
    switch (state->kind) {
        case Kind::failed:
        case Kind::refused:
            return {"relay", false, "Relay not reachable", "Details under From Anywhere.", false, "Change\u2026"};
        case Kind::online:
            return {"relay", true, "Reachable from anywhere", std::nullopt, false, "Change\u2026"};
        case Kind::connecting:
            // Connecting shares the return after the switch. Its empty ok keeps a relay that is
            // still being reached from counting as a problem.
            break;
    }
    return {"relay", std::nullopt, "Connecting to the relay\u2026", std::nullopt, false, "Change\u2026"};
}

ChecklistItem permissionsItem(bool canRecordScreen, bool canControl) {
    std::vector<std::string> missing;
    if (!canRecordScreen) missing.emplace_back("Screen Recording");
    if (!canControl) missing.emplace_back("Accessibility");
    if (missing.empty()) return {"permissions", true, "Permissions allowed", std::nullopt, false, {}};
    std::string title = "Needs " + missing.front();
    // The size test matters because front() and back() are the same element when one permission is
    // missing. With both missing the title is "Needs Screen Recording and Accessibility".
    if (missing.size() > 1) title += " and " + missing.back();
    return {"permissions", false, title, std::nullopt, false, {}};
}

}  // namespace

// The order here is the order on screen. Until the first check finishes, one placeholder stands in
// for the power, login and display entries, while relay and permissions appear at once. The power
// entry is left out when its setting is unknown.
std::vector<ChecklistItem> checklistItems(const ReadinessFacts& facts) {
    std::vector<ChecklistItem> items;
    if (!facts.readiness) {
        items.push_back({"checking", std::nullopt, "Checking this Mac's settings\u2026", std::nullopt, false, {}});
    } else {
        const Readiness& readiness = *facts.readiness;
        if (readiness.restartsAfterPowerFailure) items.push_back(powerItem(*readiness.restartsAfterPowerFailure));
        items.push_back(loginItem(readiness));
        items.push_back(displayItem(readiness.hasDisplay));
    }
    items.push_back(relayItem(facts.relayState));
    items.push_back(permissionsItem(facts.canRecordScreen, facts.canControl));
    return items;
}

int checklistCount(const std::vector<ChecklistItem>& items) {
    int count = 0;
    for (const ChecklistItem& item : items) {
        // An empty ok does not equal false, so unknown entries are skipped. No display, no relay
        // and a login note give 2: the first two count, the note does not.
        if (item.ok == false && !item.isNote) ++count;
    }
    return count;
}

ChecklistSummary checklistSummary(int count) {
    if (count > 0) return {std::to_string(count) + " to check", Tone::orange};
    return {"All set", Tone::secondary};
}

ChecklistSymbol checklistSymbol(const ChecklistItem& item) {
    // The note test comes first, so a note with ok false gets the info symbol and not the orange
    // mark. The next line tests whether ok holds a value, which makes the dereference after it
    // valid.
    if (item.isNote) return {"info.circle", Tone::secondary};
    if (!item.ok) return {"ellipsis.circle", Tone::secondary};
    if (*item.ok) return {"checkmark.circle.fill", Tone::green};
    return {"exclamationmark.circle.fill", Tone::orange};
}

}  // namespace vestrel
