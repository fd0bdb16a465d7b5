/*
 * Exercises the way from a program's name to the path of a runnable file: the folders searched and
 * their order, what counts as runnable, and how ~ is expanded and abbreviated. The fixture builds
 * a temporary folder tree on the real file system and points HOME at it; tests that depend on PATH
 * set their own. HOME, PATH and the current folder belong to the whole process, so these tests
 * can't share a process with others running at the same time.
 */
#include "agents/program_resolution.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vestrel {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied before the change, since setenv may invalidate the pointer getenv gave. An empty
        // old_ means the variable was unset, which the destructor restores with unsetenv and not
        // with an empty value.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A temporary home and PATH folders holding small files.
class ProgramResolution : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/vestrel-resolve-XXXXXX";
        root_ = mkdtemp(pattern);
        home_ = root_ / "home";
        fs::create_directories(home_);
        homeEnv_.emplace("HOME", home_.c_str());
    }
    void TearDown() override {
        homeEnv_.reset();
        fs::remove_all(root_);
    }

    // Creates missing parent folders. The stream is a temporary, closed at the end of its
    // statement, so the text is written before chmod, which sets the mode outright whatever the
    // umask is.
    fs::path makeFile(const fs::path& path, bool executable) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        chmod(path.c_str(), executable ? 0755 : 0644);
        return path;
    }

    fs::path root_;
    fs::path home_;
    // Optional because the value is known only once SetUp has made the folder, and so that
    // TearDown can restore HOME before removing it.
    std::optional<ScopedEnv> homeEnv_;
};

TEST_F(ProgramResolution, SearchPathStartsWithTheFixedEntriesThenPathWithoutRepeats) {
    const std::string home = home_.string();
    ScopedEnv path("PATH", "/usr/bin::/opt/homebrew/bin:/custom");
    // Nine fixed entries come first, then PATH in its own order, then the system folders not yet
    // listed. The empty PATH entry is dropped, /opt/homebrew/bin is already among the nine, and
    // /usr/bin isn't added again at the end: 9 + 2 + 3 = 14.
    const std::vector<std::string> expected = {
        home + "/.local/bin", home + "/.claude/local", "/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin",
        home + "/.bun/bin",   home + "/.cargo/bin",    home + "/.npm-global/bin", home + "/bin",
        "/usr/bin",           "/custom",               "/bin",                    "/usr/sbin",   "/sbin",
    };
    EXPECT_EQ(agentSearchPath(), expected);
}

TEST_F(ProgramResolution, SearchPathWithoutPathHasThirteenEntries) {
    ScopedEnv path("PATH", nullptr);
    const auto entries = agentSearchPath();
    // Nine fixed entries and all four system folders, which take indexes 9 to 12.
    ASSERT_EQ(entries.size(), 13u);
    EXPECT_EQ(entries[9], "/usr/bin");
    EXPECT_EQ(entries[12], "/sbin");
}

TEST_F(ProgramResolution, SearchPathKeepsTheFixedNineEvenWhenEqual) {
    // Destroyed at the end of the test body, before TearDown, so HOME goes back to the fixture's
    // folder first and to the original value after that.
    ScopedEnv home("HOME", "/opt/homebrew");  // <home>/bin equals fixed entry 3
    ScopedEnv path("PATH", "/usr/bin/:/usr/bin");
    const auto entries = agentSearchPath();
    // The nine, both spellings from PATH, and the three system folders still absent. Repeats are
    // dropped only among the entries after the nine.
    ASSERT_EQ(entries.size(), 14u);
    EXPECT_EQ(entries[2], "/opt/homebrew/bin");
    EXPECT_EQ(entries[8], "/opt/homebrew/bin");
    EXPECT_EQ(entries[9], "/usr/bin/");  // whole-text comparison: a different entry
    EXPECT_EQ(entries[10], "/usr/bin");
}

TEST_F(ProgramResolution, RunnableFileNeedsAnAbsoluteExecutableNonFolder) {
    const auto tool = makeFile(root_ / "tool", true);
    const auto plain = makeFile(root_ / "plain", false);
    // Links are followed: the one to the tool is runnable, the one to a missing file isn't.
    fs::create_symlink(tool, root_ / "link");
    fs::create_symlink(root_ / "missing", root_ / "broken");
    EXPECT_TRUE(isRunnableFile(tool.string()));
    EXPECT_TRUE(isRunnableFile((root_ / "link").string()));
    EXPECT_FALSE(isRunnableFile((root_ / "broken").string()));
    EXPECT_FALSE(isRunnableFile("/bin"));
    EXPECT_FALSE(isRunnableFile(root_.string()));
    EXPECT_FALSE(isRunnableFile(""));
    // Root may read anything, but a file with no execute bit is still not runnable.
    EXPECT_FALSE(isRunnableFile(plain.string()));
    const fs::path previous = fs::current_path();
    // Moves to where the tool exists, so that only its relative path can make the check fail.
    fs::current_path(root_);
    EXPECT_FALSE(isRunnableFile("tool"));
    fs::current_path(previous);
}

TEST_F(ProgramResolution, ResolvesPathsAndBareNames) {
    makeFile(home_ / ".local/bin/claude", true);
    makeFile(root_ / "late/claude", true);
    makeFile(root_ / "early/gemini", false);
    makeFile(root_ / "late/gemini", true);
    makeFile(home_ / "bin/tool", true);
    makeFile(root_ / "cwd/bin/tool", true);
    // The relative entry must not be searched, and the slash after late must not be doubled in the
    // resolved path.
    const std::string path = (root_ / "early").string() + ":relative:" + (root_ / "late").string() + "/";
    ScopedEnv pathEnv("PATH", path.c_str());

    const fs::path previous = fs::current_path();
    // bin/tool exists below this folder, so the two relative cases fail by rule and not for want
    // of a file.
    fs::current_path(root_ / "cwd");
    struct Case {
        std::string program;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"  claude\n", (home_ / ".local/bin/claude").string()},  // first folder wins; text trimmed
        {"gemini", (root_ / "late/gemini").string()},             // non-executable early file passed over
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"/bin", std::nullopt},
        {"/bin/sh", "/bin/sh"},
        {"~/bin/tool", (home_ / "bin/tool").string()},
        {"bin/tool", std::nullopt},  // a relative path is never resolved, even in the current folder
        {"./bin/tool", std::nullopt},
        {"nothing-by-this-name", std::nullopt},
        {"~", std::nullopt},  // a bare name
    };
    for (const auto& c : cases) EXPECT_EQ(resolveProgram(c.program), c.expected) << "program: " << c.program;
    // The current folder lies inside the tree that TearDown removes, so it is left first. The
    // EXPECT above doesn't return on failure, so this line is still reached.
    fs::current_path(previous);
}

TEST_F(ProgramResolution, TildeExpansionAndAbbreviation) {
    const std::string home = home_.string();
    EXPECT_EQ(expandingTilde("~"), home);
    EXPECT_EQ(expandingTilde("~/x/y"), home + "/x/y");
    EXPECT_EQ(expandingTilde("/a/~"), "/a/~");
    // A named user's home comes from the system, so this needs a machine where root's is /root. An
    // unknown user leaves the text as it was.
    EXPECT_EQ(expandingTilde("~root/x"), "/root/x");
    EXPECT_EQ(expandingTilde("~no-such-user-here/x"), "~no-such-user-here/x");

    EXPECT_EQ(abbreviatingWithTilde(home), "~");
    EXPECT_EQ(abbreviatingWithTilde(home + "/Projects/app"), "~/Projects/app");
    // A sibling folder whose name merely begins with the home's: the match has to end at a slash
    // or at the end of the text.
    EXPECT_EQ(abbreviatingWithTilde(home + "x/app"), home + "x/app");
    EXPECT_EQ(abbreviatingWithTilde("/elsewhere"), "/elsewhere");
}

TEST(LastPathComponent, IgnoresTrailingSlashes) {
    EXPECT_EQ(lastPathComponent("/usr/local/bin/"), "bin");
    EXPECT_EQ(lastPathComponent("/bin/zsh"), "zsh");
    EXPECT_EQ(lastPathComponent("zsh"), "zsh");
    // Nothing but slashes: one is kept, not trimmed away to an empty name.
    EXPECT_EQ(lastPathComponent("/"), "/");
    EXPECT_EQ(lastPathComponent(""), "");
}

}  // namespace
}  // namespace vestrel
