/*
 * Checks that absolute paths are looked up beneath a chosen folder rather than the machine's own
 * root, and that file text becomes a number only when it is a plain non-negative integer.
 */
#include "platform/root_folder.hpp"

#include <gtest/gtest.h>

#include "support/fixture_folder.hpp"

namespace vestrel {
namespace {

TEST(RootFolder, ReadsBelowItsRootOnly) {
    test::FixtureFolder fixture;
    fixture.write("/etc/hostname", "box\n");
    RootFolder root(fixture.path());
    EXPECT_EQ(root.read("/etc/hostname"), "box\n");
    EXPECT_EQ(root.read("/etc/missing"), std::nullopt);
    EXPECT_EQ(root.read("/etc"), std::nullopt);  // a folder is not a file
    EXPECT_EQ(root.list("/etc"), std::vector<std::string>{"hostname"});
    EXPECT_TRUE(root.list("/nowhere").empty());
    // The second argument caps the bytes returned: of the four in "box\n" the first two come back,
    // and a longer file is no error.
    EXPECT_EQ(root.read("/etc/hostname", 2), "bo");
}

TEST(RootFolder, SysfsNumbers) {
    // The case of four NULs passes its length because the literal alone would stop at the first
    // NUL and repeat the empty case.
    const std::pair<std::optional<std::string>, std::optional<long long>> cases[] = {
        {"42\n", 42},
        {" 7 ", 7},
        {"0", 0},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {std::string("\0\0\0\0", 4), std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.5", std::nullopt},
        {"12abc", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"N/A", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseSysfsNumber(text), expected) << text.value_or("(none)");
}

}  // namespace
}  // namespace vestrel
