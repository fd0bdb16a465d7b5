#pragma once
// The four presets from which the owner starts a new command, in the order
// the "Add Command" menu offers them.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "agents/agent_command.hpp"

namespace vestrel {

class AgentPreset {
public:
    enum Case { claude, codex, shell, echo };

    static constexpr std::array<Case, 4> allCases = {claude, codex, shell, echo};

    constexpr AgentPreset(Case value) : value_(value) {}  // NOLINT: a preset is its case

    // Exactly "claude", "codex", "shell" or "echo" (case-sensitive), else none.
    static std::optional<AgentPreset> fromRawValue(std::string_view text);

    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    Case value() const { return value_; }

    // A new command for this preset working in `folder`: a fresh id, the
    // preset's name and arguments, and its program resolved now (an absolute
    // path when found, else the looked-up text unchanged, e.g. "claude").
    AgentCommand command(const std::string& folder) const;

    friend constexpr bool operator==(AgentPreset a, AgentPreset b) { return a.value_ == b.value_; }

private:
    Case value_;
};

}  // namespace vestrel

template <>
struct std::hash<vestrel::AgentPreset> {
    size_t operator()(vestrel::AgentPreset preset) const noexcept {
        return std::hash<std::string_view>{}(preset.rawValue());
    }
};
