#include "mac/permissions.hpp"

#include <gtest/gtest.h>

#include "mac/host_flags.hpp"
#include "mac/mac_environment.hpp"
#include "mac/mac_state.hpp"
#include "platform/owner_consent.hpp"

namespace vestrel {
namespace {

struct Doubles {
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<RecordingSettingsOpener> opener = std::make_shared<RecordingSettingsOpener>();
    std::shared_ptr<FakeDisplayServer> displays = std::make_shared<FakeDisplayServer>();
    std::shared_ptr<MemoryLoginItems> loginItems = std::make_shared<MemoryLoginItems>();
    std::shared_ptr<FixedLoginSession> session = std::make_shared<FixedLoginSession>();

    Doubles() {
        MacEnvironment environment;
        environment.defaults = defaults;
        environment.settings = opener;
        environment.displays = displays;
        environment.loginItems = loginItems;
        environment.session = session;
        installMacEnvironment(environment);
    }
    ~Doubles() { installMacEnvironment(systemMacEnvironment()); }
};

TEST(Permissions, FirstRequestRecordsConsentSecondOpensThePane) {
    Doubles d;
    EXPECT_FALSE(canRecordScreen());
    requestScreenRecording();
    EXPECT_TRUE(d.defaults->boolValue(kAskedForScreenRecording));
    EXPECT_TRUE(canRecordScreen());
    EXPECT_TRUE(d.opener->opened().empty());

    requestScreenRecording();
    EXPECT_EQ(d.opener->opened(), std::vector<std::string>{
                                       "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"});
    EXPECT_FALSE(canControl());  // the two are separate

    requestAccessibility();
    requestAccessibility();
    EXPECT_TRUE(canControl());
    EXPECT_EQ(d.opener->opened().back(),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

TEST(Permissions, ConsentNeedsADisplayThatCanDoIt) {
    Doubles d;
    OwnerConsent consent(d.defaults);
    consent.record(Permission::screenRecording);
    consent.record(Permission::accessibility);
    d.displays->capture = false;
    d.displays->postInput = false;
    EXPECT_FALSE(canRecordScreen());
    EXPECT_FALSE(canControl());
    d.displays->capture = true;
    d.displays->postInput = true;
    EXPECT_TRUE(canRecordScreen());
    EXPECT_TRUE(canControl());
}

TEST(Permissions, InvalidPaneLinksAreIgnored) {
    Doubles d;
    openSystemSettings("com.apple.preference.displays");
    openSystemSettings("bad pane\n");
    EXPECT_EQ(d.opener->opened(), std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.displays"});
}

TEST(Permissions, OpenAtLoginRegistersRemovesAndOpensLoginItemsWhenApprovalIsNeeded) {
    Doubles d;
    setOpenAtLogin(true);
    EXPECT_TRUE(opensAtLogin());
    setOpenAtLogin(false);
    EXPECT_FALSE(opensAtLogin());
    EXPECT_TRUE(d.opener->opened().empty());

    d.loginItems->afterRegister = LoginItemStatus::requiresApproval;
    setOpenAtLogin(true);
    ASSERT_EQ(d.opener->opened().size(), 1u);
    EXPECT_NE(d.opener->opened()[0].find("LoginItems"), std::string::npos);

    d.loginItems->failure = makeError("disk full");
    setOpenAtLogin(false);  // logged, not thrown
    EXPECT_EQ(d.loginItems->unregisters, 2);
}

TEST(MacState, DefaultsWhereTheSystemCantTellAndTheStatusSnapshot) {
    Doubles d;
    EXPECT_TRUE(isOnConsole());
    EXPECT_FALSE(isScreenLocked());
    d.session->active = false;
    d.session->locked = true;
    EXPECT_FALSE(isOnConsole());
    EXPECT_TRUE(isScreenLocked());

    d.displays->front = FrontApplication{"Firefox", "org.mozilla.firefox"};
    d.displays->asleep = true;
    MacStatus status = currentMacStatus();
    EXPECT_EQ(status.frontApp, "Firefox");
    EXPECT_EQ(status.frontAppBundleID, "org.mozilla.firefox");
    EXPECT_TRUE(status.isLocked);
    EXPECT_TRUE(status.isDisplayAsleep);
    EXPECT_EQ(status.nowPlaying, std::nullopt);

    d.displays->wakeResult = 7;
    wakeDisplayForViewer();  // logs, never fails the caller
    EXPECT_EQ(d.displays->wakes, 1);
}

TEST(HostFlags, StartFalseAndHoldWhatIsSet) {
    HostFlags flags;
    EXPECT_FALSE(flags.testPicture());
    EXPECT_FALSE(flags.canControl());
    flags.setTestPicture(true);
    flags.setCanControl(true);
    EXPECT_TRUE(flags.testPicture());
    EXPECT_TRUE(flags.canControl());
}

}  // namespace
}  // namespace vestrel
