/*
 * Checks the autostart entry written into a temporary configuration folder and the escaping of its
 * Exec value, following the entry from missing to registered, replaced and removed.
 */
#include "platform/login_items.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/fixture_folder.hpp"

namespace vestrel {
namespace {

using test::FixtureFolder;

TEST(XdgAutostart, WritesAQuotedEntryAndRemovesIt) {
    FixtureFolder config;
    XdgAutostart autostart(config.path(), "/opt/Vestrel Host/bin/vestrel-host");
    EXPECT_EQ(autostart.status(), LoginItemStatus::notRegistered);
    ASSERT_TRUE(autostart.registerItem().ok());
    EXPECT_EQ(autostart.status(), LoginItemStatus::enabled);
    EXPECT_EQ(autostart.entryPath(), config.path() / "autostart" / "app.quintar.host.desktop");

    std::ifstream in(autostart.entryPath());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    // The path contains a space, so without the quotes it would be split into a program and an
    // argument.
    EXPECT_NE(text.str().find("\nExec=\"/opt/Vestrel Host/bin/vestrel-host\"\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(autostart.entryPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    ASSERT_TRUE(autostart.registerItem().ok());  // again: replaced, not duplicated
    ASSERT_TRUE(autostart.unregisterItem().ok());
    EXPECT_EQ(autostart.status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(autostart.unregisterItem().ok());  // already gone is fine
}

// The two escaping rounds add up: a quote gains one backslash, which the second round doubles, so
// it ends up behind two. A backslash becomes two and then four.
TEST(XdgAutostart, ExecValueEscaping) {
    EXPECT_EQ(*desktopExecValue("/usr/bin/vestrel-host"), "\"/usr/bin/vestrel-host\"");
    // Inside quotes " ` $ \ take a backslash; the value escapes backslashes again; % doubles.
    EXPECT_EQ(*desktopExecValue("/a\"b`c$d\\e%f"), "\"/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f\"");
    // The value must be an absolute path, and a line feed would end the Exec line early.
    EXPECT_FALSE(desktopExecValue("relative/path").ok());
    EXPECT_FALSE(desktopExecValue("/bad\npath").ok());
    XdgAutostart broken(FixtureFolder().path(), "");
    EXPECT_FALSE(broken.registerItem().ok());
}

}  // namespace
}  // namespace vestrel
