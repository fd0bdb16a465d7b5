/*
 * Tests how programs are classified, how agent commands are read from and written to JSON, how
 * commands and settings compare, and what command each preset produces. Most tests work on plain
 * values; the preset command tests use a fixture that points HOME and PATH into a temporary
 * directory and puts them back afterwards. Those variables belong to the whole process, so these
 * tests must not run on threads beside others that read the environment.
 */
#include "agents/agent_command.hpp"
#include "agents/agent_host_settings.hpp"
#include "agents/agent_kind.hpp"
#include "agents/agent_preset.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace vestrel {
namespace {

namespace fs = std::filesystem;

// The whole last path component decides, not a prefix: "zsh5" is a tool although "zsh" is a shell.
// A trailing slash is ignored, so "/usr/local/bin/sh/" is judged as "sh", and a path with no name
// left in it counts as a tool.
TEST(AgentKind, JudgesTheLowerCasedFileName) {
    const std::vector<std::pair<std::string, AgentKind>> cases = {
        {"/bin/ZSH", AgentKind::shell},
        {"/opt/homebrew/bin/Claude", AgentKind::assistant},
        {"Q", AgentKind::assistant},
        {"/usr/bin/python3", AgentKind::tool},
        {"", AgentKind::tool},
        {"/usr/local/bin/", AgentKind::tool},  // last component is "bin"
        {"/usr/local/bin/sh/", AgentKind::shell},
        {"claude-code", AgentKind::tool},
        {"zsh5", AgentKind::tool},
        {"/usr/bin/cursor-agent", AgentKind::assistant},
        {"\xE2\x84\xAAiro", AgentKind::assistant},  // KELVIN SIGN lower-cases to k
        {"/", AgentKind::tool},
    };
    for (const auto& [program, kind] : cases) EXPECT_EQ(agentKind(program), kind) << "program: " << program;
}

TEST(AgentCommandJson, ReadsStrictlyAndDropsUnknownKeys) {
    // The extra "comment" key must be accepted here and be gone from what is written back below.
    const std::string good = R"({"id":"A","name":"N","program":"/bin/echo","arguments":["-n","x"],"folder":"/tmp","comment":"c"})";
    auto decoded = decodeAgentCommands("[" + good + "]");
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ((*decoded)[0], (AgentCommand{"A", "N", "/bin/echo", {"-n", "x"}, "/tmp"}));
    // Compared as parsed JSON, so key order and spacing in the encoder's output don't matter.
    const auto written = nlohmann::json::parse(encodeAgentCommands(*decoded));
    EXPECT_EQ(written, nlohmann::json::parse(R"([{"id":"A","name":"N","program":"/bin/echo","arguments":["-n","x"],"folder":"/tmp"}])"));

    const std::vector<std::string> bad = {
        R"([{"id":"A","name":"N","program":"/bin/echo","arguments":[]}])",                 // folder missing
        R"([{"id":1,"name":"N","program":"/bin/echo","arguments":[],"folder":"/"}])",      // wrong type
        R"([{"id":"A","name":"N","program":"/bin/echo","arguments":"-p","folder":"/"}])",  // not an array
        R"([{"id":"A","name":"N","program":"/bin/echo","arguments":[1],"folder":"/"}])",
        R"([{"id":"A","name":null,"program":"/bin/echo","arguments":[],"folder":"/"}])",
        // The whole list fails when its second element lacks "folder".
        R"([{"id":"A","name":"N","program":"p","arguments":[],"folder":"/"},{"id":"B","name":"M","program":"p","arguments":[]}])",
        R"({"id":"A"})",
        "not json",
        "",
        "[\"\xFF\"]",
    };
    // Every cause, from broken syntax to a single missing field, must give an error with the same
    // phrase in its message.
    for (const auto& text : bad) {
        auto result = decodeAgentCommands(text);
        EXPECT_FALSE(result) << text;
        // EXPECT_FALSE doesn't end the test, so the error is read only if there is one.
        if (!result) {
            EXPECT_NE(result.error().message.find("can't be read"), std::string::npos);
        }
    }
    // An empty list is a valid value, unlike the empty text among the bad inputs.
    auto empty = decodeAgentCommands("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(AgentCommandJson, RoundTripsAndReplacesIllFormedText) {
    // Covers what quoting or splitting could damage: no arguments at all, an empty argument, a
    // space, an apostrophe and non-ASCII text.
    const std::vector<AgentCommand> commands = {
        {"1", "Say", "/bin/echo", {}, "/home/x/Projects/app"},
        {"2", "Caf\xC3\xA9", "/usr/bin/env", {"a b", "it's", ""}, "/"},
    };
    auto back = decodeAgentCommands(encodeAgentCommands(commands));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, commands);

    // The byte 0xFF can't occur in UTF-8. Encoding must still succeed, with U+FFFD (EF BF BD) in
    // place of that byte and the text before it kept.
    auto repaired = decodeAgentCommands(encodeAgentCommands({{"3", "bad\xFF", "/x", {}, "/"}}));
    ASSERT_TRUE(repaired);
    EXPECT_EQ((*repaired)[0].name, "bad\xEF\xBF\xBD");
}

// The same accented letter is written as one code point (C3 A9) and as "e" plus a combining accent
// (CC 81). The bytes differ but the text is canonically equivalent, so the commands must be equal;
// their hashes must then match too, or lookups in unordered containers would miss.
TEST(AgentCommand, EqualityIsCanonicalAndHashAgrees) {
    const AgentCommand composed{"1", "Caf\xC3\xA9", "/bin/echo", {"\xC3\xA9"}, "/"};
    const AgentCommand decomposed{"1", "Cafe\xCC\x81", "/bin/echo", {"e\xCC\x81"}, "/"};
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<AgentCommand>{}(composed), std::hash<AgentCommand>{}(decomposed));
    AgentCommand other = composed;
    other.arguments.push_back("x");
    EXPECT_NE(composed, other);
}

TEST(AgentHostSettings, EqualityDependsOnOrder) {
    const AgentCommand a{"A", "A", "/bin/echo", {}, "/"};
    const AgentCommand b{"B", "B", "/bin/echo", {}, "/"};
    const AgentHostSettings defaults;
    EXPECT_FALSE(defaults.enabled);
    EXPECT_TRUE(defaults.commands.empty());
    EXPECT_EQ(defaults.timeLimit, 600);
    EXPECT_EQ((AgentHostSettings{true, {a, b}, 600}), (AgentHostSettings{true, {a, b}, 600}));
    // The same two commands in another order make different settings; the next line changes only
    // the time limit.
    EXPECT_NE((AgentHostSettings{true, {a, b}, 600}), (AgentHostSettings{true, {b, a}, 600}));
    EXPECT_NE((AgentHostSettings{true, {a}, 600}), (AgentHostSettings{true, {a}, 60}));
}

TEST(AgentPreset, RawValuesAndOrder) {
    // Raw values match case-sensitively, so a capital first letter gives none.
    EXPECT_EQ(AgentPreset::fromRawValue("Claude"), std::nullopt);
    EXPECT_EQ(AgentPreset::fromRawValue("echo"), AgentPreset(AgentPreset::echo));
    std::vector<std::string_view> raw;
    for (AgentPreset preset : AgentPreset::allCases) raw.push_back(preset.rawValue());
    EXPECT_EQ(raw, (std::vector<std::string_view>{"claude", "codex", "shell", "echo"}));
    // The hash is that of the raw text, not of the preset's position in allCases.
    EXPECT_EQ(std::hash<AgentPreset>{}(AgentPreset::codex), std::hash<std::string_view>{}("codex"));
}

// Presets resolve their programs in a temporary home with a controlled PATH.
class AgentPresetCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this must be a writable array rather than a
        // pointer to a literal.
        char pattern[] = "/tmp/vestrel-preset-XXXXXX";
        root_ = mkdtemp(pattern);
        // Both values are saved before either is replaced, since TearDown restores from saved_.
        // The new directories don't exist yet, so nothing can be found in them until a test calls
        // makeExecutable.
        saveEnv("HOME");
        saveEnv("PATH");
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("PATH", (root_ / "path").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            // A variable that was unset is removed again rather than set to an empty string, which
            // programs can tell apart.
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        fs::remove_all(root_);
    }
    void saveEnv(const char* name) {
        const char* value = std::getenv(name);
        // The value is copied into a string because a later setenv may invalidate the pointer that
        // getenv returned.
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    fs::path makeExecutable(const fs::path& path) {
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before its mode changes.
        std::ofstream(path) << "#!/bin/sh\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(AgentPresetCommand, FillsTheTableRowAndResolvesWhenItCan) {
    struct Case {
        AgentPreset preset;
        std::string name;
        std::string program;
        std::vector<std::string> arguments;
    };
    // Nothing installed in the fixture: bare names stay as typed; absolute paths stay as typed
    // whether or not they exist on this machine.
    const std::vector<Case> missing = {
        {AgentPreset::claude, "Claude Code", "claude", {"-p"}},
        {AgentPreset::codex, "Codex", "codex", {"exec"}},
        {AgentPreset::shell, "Shell", "/bin/zsh", {"-l", "-c"}},
        {AgentPreset::echo, "Echo", "/bin/echo", {}},
    };
    // This loop must run before the executables are created below, as it expects the bare names to
    // stay unresolved.
    for (const auto& c : missing) {
        const AgentCommand command = c.preset.command("/work/folder");
        EXPECT_EQ(command.name, c.name);
        EXPECT_EQ(command.program, c.program);
        EXPECT_EQ(command.arguments, c.arguments);
        EXPECT_EQ(command.folder, "/work/folder");
        // 36 characters is the length of a UUID's text form.
        EXPECT_EQ(command.id.size(), 36u);
    }
    // One program goes under the home directory and the other into the PATH directory. The first
    // isn't on PATH, so resolving it shows that .local/bin in the home is searched as well.
    const auto claude = makeExecutable(root_ / "home/.local/bin/claude");
    makeExecutable(root_ / "path/codex");
    EXPECT_EQ(AgentPreset(AgentPreset::claude).command("/").program, claude.string());
    EXPECT_EQ(AgentPreset(AgentPreset::codex).command("/").program, (root_ / "path/codex").string());
}

// Two commands from the same preset must not share an id. The letter check rejects only a to z, so
// digits and hyphens pass.
TEST_F(AgentPresetCommand, EachChoiceGetsAFreshUpperCaseId) {
    const AgentCommand first = AgentPreset(AgentPreset::echo).command("/");
    const AgentCommand second = AgentPreset(AgentPreset::echo).command("/");
    EXPECT_NE(first.id, second.id);
    for (char c : first.id) EXPECT_FALSE(c >= 'a' && c <= 'z') << first.id;
}

}  // namespace
}  // namespace vestrel
