#include "mac/readiness.hpp"

#include <gtest/gtest.h>

#include "support/fixture_folder.hpp"

namespace vestrel {
namespace {

using test::FixtureFolder;

TEST(Readiness, AutorestartLine) {
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"System-wide power settings:\nCurrently in use:\n standby 1\n autorestart   1\n", true},
        {"\t autorestart\t\t1   \n", true},
        {"autorestart 0\n", false},
        {"autorestart 2\n", true},
        {"autorestart\nautorestart 0\n", false},  // a line with one word does not decide
        {"sleep 1\ndisplaysleep 10\n", std::nullopt},
        {"", std::nullopt},
        {"xautorestart 1\n", std::nullopt},
    };
    for (const auto& [output, expected] : cases) EXPECT_EQ(parseAutorestart(output), expected) << output;
}

TEST(Readiness, FileVaultAnswer) {
    EXPECT_EQ(parseFileVaultActive("true\n"), true);
    EXPECT_EQ(parseFileVaultActive("  false \n"), false);
    EXPECT_EQ(parseFileVaultActive("Error: not permitted\n"), std::nullopt);
    EXPECT_EQ(parseFileVaultActive("TRUE"), std::nullopt);
}

TEST(Readiness, ReadersDriveRealTools) {
    FixtureFolder folder;
    ProcessToolRunner runner;
    auto pmset = folder.script("pmset", "[ \"$1\" = -g ] || exit 3\nprintf ' autorestart  1\\n sleep 0\\n'\n");
    auto fdesetup = folder.script("fdesetup", "[ \"$1\" = isactive ] || exit 3\necho true\nexit 1\n");
    auto complaining = folder.script("fdesetup-error", "echo 'fdesetup: unknown verb' >&2\necho 'no idea'\n");
    auto silent = folder.script("pmset-silent", "exit 0\n");

    EXPECT_EQ(readRestartsAfterPowerFailure(runner, pmset.string()), true);
    EXPECT_EQ(readFileVaultIsOn(runner, fdesetup.string()), true);  // exit status is not used
    EXPECT_EQ(readFileVaultIsOn(runner, complaining.string()), std::nullopt);
    EXPECT_EQ(readRestartsAfterPowerFailure(runner, silent.string()), std::nullopt);
    EXPECT_EQ(readFileVaultIsOn(runner, (folder.path() / "missing").string()), std::nullopt);
}

TEST(Readiness, AHangingToolReadsAsUnknown) {
    FixtureFolder folder;
    ProcessToolRunner runner(std::chrono::milliseconds(300));
    auto hanging = folder.script("pmset", "echo autorestart 1\nexec sleep 30\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readRestartsAfterPowerFailure(runner, hanging.string()), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Readiness, ValueEquality) {
    Readiness a{true, std::nullopt, false, true};
    Readiness b = a;
    EXPECT_EQ(a, b);
    b.fileVaultIsOn = false;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vestrel
