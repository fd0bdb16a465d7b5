/*
 * Checks the host's permission, login item and state functions against doubles for the system
 * services. The functions get their environment from MacDoubles and act on its defaults, settings,
 * displays, session and login items, and the tests then read what those hold. Consent is stored in
 * the defaults, and a permission also needs a display server able to do the job. The doubles keep
 * their state through a test, so repeated calls build on earlier ones.
 */
#include "mac/permissions.hpp"

#include <gtest/gtest.h>

#include "mac/host_flags.hpp"
#include "mac/mac_environment.hpp"
#include "support/mac_doubles.hpp"
#include "mac/mac_state.hpp"
#include "platform/owner_consent.hpp"

namespace vestrel {
namespace {

using Doubles = test::MacDoubles;

TEST(Permissions, FirstRequestRecordsConsentSecondOpensThePane) {
    Doubles d;
    EXPECT_FALSE(canRecordScreen(d.environment));
    // The first request opens no pane: it notes that it asked and stores the consent, which is
    // enough here because the display double can capture.
    requestScreenRecording(d.environment);
    EXPECT_TRUE(d.defaults->boolValue(kAskedForScreenRecording));
    EXPECT_TRUE(canRecordScreen(d.environment));
    EXPECT_TRUE(d.settings->opened().empty());

    requestScreenRecording(d.environment);
    EXPECT_EQ(d.settings->opened(), std::vector<std::string>{
                                       "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"});
    EXPECT_FALSE(canControl(d.environment));  // the two are separate

    requestAccessibility(d.environment);
    // The second call is the one that opens the pane, so the last link is now the accessibility
    // one.
    requestAccessibility(d.environment);
    EXPECT_TRUE(canControl(d.environment));
    EXPECT_EQ(d.settings->opened().back(),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

TEST(Permissions, ConsentNeedsADisplayThatCanDoIt) {
    Doubles d;
    OwnerConsent consent(d.defaults);
    consent.record(Permission::screenRecording);
    consent.record(Permission::accessibility);
    // The consent stays on record while the display can't act, so both permissions come back
    // without a new request once it can.
    d.displays->capture = false;
    d.displays->postInput = false;
    EXPECT_FALSE(canRecordScreen(d.environment));
    EXPECT_FALSE(canControl(d.environment));
    d.displays->capture = true;
    d.displays->postInput = true;
    EXPECT_TRUE(canRecordScreen(d.environment));
    EXPECT_TRUE(canControl(d.environment));
}

TEST(Permissions, InvalidPaneLinksAreIgnored) {
    Doubles d;
    openSystemSettings(d.environment, "com.apple.preference.displays");
    // The space and the newline make this no valid link, so the earlier pane stays the only one
    // opened.
    openSystemSettings(d.environment, "bad pane\n");
    EXPECT_EQ(d.settings->opened(), std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.displays"});
}

TEST(Permissions, OpenAtLoginRegistersRemovesAndOpensLoginItemsWhenApprovalIsNeeded) {
    Doubles d;
    setOpenAtLogin(d.environment, true);
    EXPECT_TRUE(opensAtLogin(d.environment));
    setOpenAtLogin(d.environment, false);
    EXPECT_FALSE(opensAtLogin(d.environment));
    EXPECT_TRUE(d.settings->opened().empty());

    // A registration that still needs approval leads to the login items pane, where the plain one
    // above opened nothing.
    d.loginItems->afterRegister = LoginItemStatus::requiresApproval;
    setOpenAtLogin(d.environment, true);
    ASSERT_EQ(d.settings->opened().size(), 1u);
    EXPECT_NE(d.settings->opened()[0].find("LoginItems"), std::string::npos);

    d.loginItems->failure = makeError("disk full");
    setOpenAtLogin(d.environment, false);  // logged, not thrown
    // One removal from the earlier call and one from this, which the double counts although it
    // fails.
    EXPECT_EQ(d.loginItems->unregisters, 2);
}

TEST(MacState, DefaultsWhereTheSystemCantTellAndTheStatusSnapshot) {
    Doubles d;
    // Nothing has been set on the session yet, so these are the defaults: on the console and not
    // locked.
    EXPECT_TRUE(isOnConsole(d.environment));
    EXPECT_FALSE(isScreenLocked(d.environment));
    d.session->active = false;
    d.session->locked = true;
    EXPECT_FALSE(isOnConsole(d.environment));
    EXPECT_TRUE(isScreenLocked(d.environment));

    d.displays->front = FrontApplication{"Firefox", "org.mozilla.firefox"};
    d.displays->asleep = true;
    // The snapshot gathers the session's lock state and the display's front application and sleep
    // state in one value.
    MacStatus status = currentMacStatus(d.environment);
    EXPECT_EQ(status.frontApp, "Firefox");
    EXPECT_EQ(status.frontAppBundleID, "org.mozilla.firefox");
    EXPECT_TRUE(status.isLocked);
    EXPECT_TRUE(status.isDisplayAsleep);
    EXPECT_EQ(status.nowPlaying, std::nullopt);

    d.displays->wakeResult = 7;
    wakeDisplayForViewer(d.environment);  // logs, never fails the caller
    EXPECT_EQ(d.displays->wakes, 1);
}

TEST(HostFlags, StartFalseAndHoldWhatIsSet) {
    HostFlags flags;
    // Until a setter runs, neither the test picture nor control may appear to be on.
    EXPECT_FALSE(flags.testPicture());
    EXPECT_FALSE(flags.canControl());
    flags.setTestPicture(true);
    flags.setCanControl(true);
    EXPECT_TRUE(flags.testPicture());
    EXPECT_TRUE(flags.canControl());
}

}  // namespace
}  // namespace vestrel
