/*
 * Most tests here write a small script into a fixture folder and run it as a real process, so
 * pipes, helpers and time limits behave as they do in use. A run is an error when the tool can't
 * be started or outlasts its limit, while a non-zero exit status is not. Output comes back capped
 * in size and as valid UTF-8.
 */
#include "platform/tool_runner.hpp"

#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixture_folder.hpp"
#include "support/wait_for.hpp"

namespace vestrel {
namespace {

using test::FixtureFolder;

TEST(ToolRunner, CapturesStandardOutputOnlyWhateverTheExitStatus) {
    FixtureFolder folder;
    // A count of 2 in the output shows that the space in "a b" split nothing. The line on standard
    // error and the status 4 must leave no trace in the result.
    auto tool = folder.script("tool", "echo \"args:$#:$1:$2\"\necho noise >&2\nexit 4\n");
    ProcessToolRunner runner;
    auto output = runner.run(tool.string(), {"a b", "$HOME;ls"});
    ASSERT_TRUE(output.ok()) << output.error().message;
    EXPECT_EQ(*output, "args:2:a b:$HOME;ls\n");  // no shell saw the arguments
}

TEST(ToolRunner, MissingOrRelativeToolsAreErrors) {
    ProcessToolRunner runner;
    EXPECT_FALSE(runner.run("/nonexistent/vestrel/tool", {}).ok());
    // A shell is normally found by this name through PATH, so an error here shows that no such
    // search is made.
    EXPECT_FALSE(runner.run("sh", {"-c", "true"}).ok());
    EXPECT_FALSE(runner.run("", {}).ok());
}

TEST(ToolRunner, AHangingToolAndItsHelpersAreKilledAfterTheTimeout) {
    FixtureFolder folder;
    auto pidFile = folder.path() / "helper.pid";
    // The helper keeps the output pipe open after the tool itself exits.
    auto tool = folder.script("tool", "sleep 30 &\necho $! > '" + pidFile.string() + "'\necho started\n");
    ProcessToolRunner runner(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    auto output = runner.run(tool.string(), {});
    EXPECT_FALSE(output.ok());
    // Generous for a slow machine against the 300 ms limit, yet well short of the 30 s for which
    // the helper would hold the pipe.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    pid_t helper = 0;
    std::ifstream(pidFile) >> helper;
    ASSERT_GT(helper, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. A killed process keeps
    // its pid until it is reaped, hence the wait instead of a single check.
    EXPECT_TRUE(test::waitFor([&] { return ::kill(helper, 0) != 0; }, std::chrono::seconds(2)))
        << "the helper process outlived the timeout";
}

TEST(ToolRunner, ATimeLimitCoversAToolThatClosesItsOutputAndKeepsRunning) {
    FixtureFolder folder;
    // Output first, then the pipe closed, then a long life without it.
    auto tool = folder.script("tool", "echo partial\nexec >&-\nexec sleep 30\n");
    ProcessToolRunner runner(std::chrono::milliseconds(300));
    auto output = runner.run(tool.string(), {});
    ASSERT_FALSE(output.ok()) << "returned \"" << *output << "\" after the tool's whole life";
    EXPECT_NE(output.error().message.find("did not finish"), std::string::npos) << output.error().message;
}

TEST(ToolRunner, OutputIsCappedAndMadeValidUtf8) {
    FixtureFolder folder;
    // Zero bytes are valid UTF-8, so making the text valid changes no length and the size shows
    // the cap alone.
    auto tool = folder.script("tool", "head -c 2000000 /dev/zero\n");
    ProcessToolRunner runner;
    auto output = runner.run(tool.string(), {});
    ASSERT_TRUE(output.ok());
    EXPECT_EQ(output->size(), ProcessToolRunner::kMaxOutput);
    // The whole two-byte character stays, FF becomes one replacement character, and the cut-off E2
    // 82 becomes two, one for each byte.
    EXPECT_EQ(withValidUtf8("ok \xC3\xA9 \xFF \xE2\x82"), "ok \xC3\xA9 \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vestrel
