#pragma once
// The readiness checklist's entries as a plain function of the model's
// facts, and what each entry's symbol and the header's count say.
//
// Buttons whose only action would be to open a settings pane are left out:
// this desktop has no such panes. The relay entry's button opens the relay
// link editor.

#include <optional>
#include <string>
#include <vector>

#include "model/model_states.hpp"
#include "mac/readiness.hpp"
#include "ui/view_tone.hpp"

namespace vestrel {

struct ChecklistItem {
    std::string id;          // "checking", "power", "login", "display", "relay", "permissions"
    std::optional<bool> ok;  // true fine, false needs attention, none neither
    std::string title;
    std::optional<std::string> detail;
    bool isNote = false;  // informs, never counted
    std::string button;   // empty: no button
    bool operator==(const ChecklistItem&) const = default;
};

struct ReadinessFacts {
    std::optional<Readiness> readiness;  // none until the first check finished
    std::optional<RelayState> relayState;
    bool canRecordScreen = false;
    bool canControl = false;
};

std::vector<ChecklistItem> checklistItems(const ReadinessFacts& facts);

// Entries that need attention: ok false and not a note.
int checklistCount(const std::vector<ChecklistItem>& items);

// "2 to check" in orange, or "All set" in the secondary tone.
struct ChecklistSummary {
    std::string text;
    Tone tone;
};
ChecklistSummary checklistSummary(int count);

struct ChecklistSymbol {
    std::string symbol;
    Tone tone;
    bool operator==(const ChecklistSymbol&) const = default;
};
ChecklistSymbol checklistSymbol(const ChecklistItem& item);

inline constexpr const char* kChecklistTitle = "Ready for remote use";

}  // namespace vestrel
