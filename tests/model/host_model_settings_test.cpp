// The model's settings: what a launch reads, and what each setter tells,
// writes and sets off.

#include <gtest/gtest.h>

#include "support/model_harness.hpp"

namespace vestrel::test {
namespace {

using Property = HostModel::Property;
using Keys = HostModel::Keys;

// Only the keep-awake default depends on the kind: on for desktops and for an unknown kind, off
// for the two laptops. The other settings start the same everywhere. The kind is set before the
// model is made, because the defaults are settled while it is being built.
TEST(HostModelSettings, FirstLaunchFollowsTheKindOfMac) {
    struct Case {
        MacKind kind;
        bool keepsMacAwake;
    };
    for (const Case& c : {Case{MacKind::macMini, true}, Case{MacKind::unknown, true}, Case{MacKind::iMac, true},
                          Case{MacKind::macBookAir, false}, Case{MacKind::macBookPro, false}}) {
        ModelHarness harness;
        harness.facts->macKind = c.kind;
        auto model = harness.makeModel();
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(model->keepsMacAwake(), c.keepsMacAwake);
        EXPECT_TRUE(model->keepAwakeWhileConnected());
        EXPECT_TRUE(model->trustAccountDevices());
        // The model hands the trust setting to the key ring at launch too, not only when the
        // setter runs.
        EXPECT_TRUE(harness.keyRing->trusts());
        EXPECT_FALSE(model->keepsMacAwakeOnPowerOnly());
        EXPECT_FALSE(model->alwaysShowTestPicture());
        EXPECT_EQ(model->agentTimeLimit(), 600);
        EXPECT_FALSE(model->agentsEnabled());
        EXPECT_TRUE(model->agentCommands().empty());
        EXPECT_EQ(model->relayURL(), "");
        EXPECT_FALSE(model->relaySetUpBy());
        // Reading runs no setter: nothing is written and no assertion is taken.
        EXPECT_TRUE(harness.defaults->writes().empty());
        EXPECT_EQ(harness.power->takes(), 0);
    }
}

// Each stored value is the opposite of its default, so neither check can pass by accident: a
// MacBook Pro would start with keep-awake off, and account trust would start on.
TEST(HostModelSettings, StoredValuesWinOverTheKindDefault) {
    ModelHarness harness;
    harness.facts->macKind = MacKind::macBookPro;
    harness.defaults->set(Keys::keepMacAwake, true);
    harness.defaults->set(Keys::trustAccountDevices, false);
    auto model = harness.makeModel();
    EXPECT_TRUE(model->keepsMacAwake());
    EXPECT_FALSE(model->trustAccountDevices());
    EXPECT_FALSE(harness.keyRing->trusts());
}

// Three rules meet here. A missing value or one of the wrong type reads as 600, a number below 10
// is raised to 10, and others are kept. So 5, 0 and -1 all read as 10, while 10 and 11 on either
// side of the edge stay as they are.
TEST(HostModelSettings, AgentTimeLimitIsAtLeastTenSeconds) {
    struct Case {
        std::optional<nlohmann::json> stored;
        std::int64_t reads;
    };
    for (const Case& c : {Case{std::nullopt, 600}, Case{5, 10}, Case{0, 10}, Case{-1, 10}, Case{10, 10}, Case{11, 11},
                          Case{"ten minutes", 600}, Case{nlohmann::json::array(), 600}}) {
        ModelHarness harness;
        if (c.stored) harness.defaults->set(Keys::agentTimeLimit, *c.stored);
        auto model = harness.makeModel();
        EXPECT_EQ(model->agentTimeLimit(), c.reads) << (c.stored ? c.stored->dump() : "absent");
        // A value of the wrong type stays stored as it was.
        if (c.stored) {
            // This holds for numbers below the limit as well: a stored 5 reads as 10 but is still
            // 5 in the defaults, since reading corrects only the model's copy.
            EXPECT_EQ(harness.defaults->object(Keys::agentTimeLimit), c.stored);
        }
    }
}

TEST(HostModelSettings, SettingsOfTheWrongTypeReadAsTheirDefaults) {
    ModelHarness harness;
    harness.defaults->set(Keys::trustAccountDevices, "no");
    // A number is not taken for a boolean. If 0 were read as false, keep-awake would be off;
    // instead the default, on, applies.
    harness.defaults->set(Keys::keepAwake, 0);
    harness.defaults->set(Keys::alwaysShowTestPicture, "yes");
    harness.defaults->set(Keys::relayURL, 42);
    auto model = harness.makeModel();
    EXPECT_TRUE(model->trustAccountDevices());
    EXPECT_TRUE(harness.keyRing->trusts());
    EXPECT_TRUE(model->keepAwakeWhileConnected());
    EXPECT_FALSE(model->alwaysShowTestPicture());
    EXPECT_EQ(model->relayURL(), "");
    EXPECT_EQ(harness.defaults->object(Keys::trustAccountDevices), nlohmann::json("no"));
}

// The name of whoever set up the relay means nothing without a relay link. Stored alone it reads
// as absent; stored beside a link it is read back as it was.
TEST(HostModelSettings, RelaySetUpByIsReadOnlyWithALink) {
    {
        ModelHarness harness;
        harness.defaults->set(Keys::relaySetUpBy, "Anna's iPhone");
        EXPECT_FALSE(harness.makeModel()->relaySetUpBy());
    }
    {
        ModelHarness harness;
        harness.defaults->set(Keys::relayURL, "wss://relay.example.net/#k");
        harness.defaults->set(Keys::relaySetUpBy, "Anna's iPhone");
        auto model = harness.makeModel();
        EXPECT_EQ(model->relayURL(), "wss://relay.example.net/#k");
        EXPECT_EQ(model->relaySetUpBy(), "Anna's iPhone");
    }
}

TEST(HostModelSettings, StoredCommandsAreReadBack) {
    ModelHarness harness;
    AgentCommand command{"A1", "Claude", "/usr/bin/claude", {"-p"}, "/home/owner"};
    // The encoder returns text, and parsing it first stores the list as a JSON array. Stored as
    // plain text it would be a JSON string, a different shape.
    harness.defaults->set(Keys::agentCommands, nlohmann::json::parse(encodeAgentCommands({command})));
    auto model = harness.makeModel();
    ASSERT_EQ(model->agentCommands().size(), 1u);
    EXPECT_EQ(model->agentCommands()[0], command);
}

// Covers three kinds of damage: a string holding cut-off JSON, an array whose entry has only an
// id, and a plain number. In each case the list reads as empty and the original value is copied to
// a second key during launch, before a setter can run.
TEST(HostModelSettings, DamagedCommandListIsKeptAsideBeforeItCanBeOverwritten) {
    for (const nlohmann::json& damaged : {nlohmann::json("[{\"id\": 1"), nlohmann::json::parse(R"([{"id": "x"}])"),
                                          nlohmann::json(17)}) {
        ModelHarness harness;
        harness.defaults->set(Keys::agentCommands, damaged);
        auto model = harness.makeModel();
        EXPECT_TRUE(model->agentCommands().empty());
        EXPECT_EQ(harness.defaults->object(Keys::agentCommandsUnreadable), damaged);
        // A save that follows overwrites the list, never the kept copy.
        model->setAgentsEnabled(true);
        // Changing any agent setting writes the command list along with it. The model's list is
        // empty here, so the damaged value is replaced by an empty array.
        EXPECT_EQ(harness.defaults->object(Keys::agentCommands), nlohmann::json::array());
        EXPECT_EQ(harness.defaults->object(Keys::agentCommandsUnreadable), damaged);
    }
}

// Assigning the current value and then a new one: who is told, what is
// written, and which component hears of it.
TEST(HostModelSettings, SetterTable) {
    struct Row {
        const char* name;
        Property property;
        // With change false it must assign the value the model already has after launch on a Mac
        // mini, and with change true a different one. Settings that start on therefore pass
        // !change, and those that start off pass change.
        std::function<void(HostModel&, bool change)> assign;
        // The rows differ here. The plain switches are written even when the value stays the same,
        // while the relay link and the agent settings are written only on a change.
        std::vector<std::string> writesWhenSame;
        std::vector<std::string> writesWhenChanged;
        bool appliesAgentSettingsWhenChanged = false;
        bool broadcastsWhenChanged = false;
    };
    // The agent settings are saved together, so a change to the switch or to the time limit writes
    // these three keys in this order.
    const std::vector<std::string> agentKeys{Keys::agentsEnabled, Keys::agentTimeLimit, Keys::agentCommands};
    std::vector<Row> rows{
        {"trustAccountDevices", Property::trustAccountDevices,
         [](HostModel& m, bool change) { m.setTrustAccountDevices(change ? false : true); },
         {Keys::trustAccountDevices}, {Keys::trustAccountDevices}},
        {"keepAwakeWhileConnected", Property::keepAwakeWhileConnected,
         [](HostModel& m, bool change) { m.setKeepAwakeWhileConnected(!change); }, {Keys::keepAwake},
         {Keys::keepAwake}},
        {"keepsMacAwake", Property::keepsMacAwake, [](HostModel& m, bool change) { m.setKeepsMacAwake(!change); },
         {Keys::keepMacAwake}, {Keys::keepMacAwake}},
        {"keepsMacAwakeOnPowerOnly", Property::keepsMacAwakeOnPowerOnly,
         [](HostModel& m, bool change) { m.setKeepsMacAwakeOnPowerOnly(change); }, {Keys::keepMacAwakeOnPowerOnly},
         {Keys::keepMacAwakeOnPowerOnly}},
        {"alwaysShowTestPicture", Property::alwaysShowTestPicture,
         [](HostModel& m, bool change) { m.setAlwaysShowTestPicture(change); }, {Keys::alwaysShowTestPicture},
         {Keys::alwaysShowTestPicture}, false, true},
        {"relayURL", Property::relayURL,
         [](HostModel& m, bool change) { m.setRelayURL(change ? "wss://relay.example.net/#key" : ""); },
         {},
         {Keys::relayURL},
         false,
         true},
        {"agentsEnabled", Property::agentsEnabled, [](HostModel& m, bool change) { m.setAgentsEnabled(change); }, {},
         agentKeys, true},
        {"agentTimeLimit", Property::agentTimeLimit,
         [](HostModel& m, bool change) { m.setAgentTimeLimit(change ? 900 : 600); }, {}, agentKeys, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModelHarness harness;
        // A Mac mini starts with keepsMacAwake on, which that row counts as its unchanged value.
        // On a laptop the first assignment would already be a change.
        harness.facts->macKind = MacKind::macMini;
        auto model = harness.makeModel();
        model->refreshPermissions();  // the flags as start leaves them
        harness.runMain();
        auto viewer = harness.connect(*model, "iPad", "key");
        int told = 0;
        auto token = model->observe(row.property, [&told] { ++told; });
        // Launching and connecting may already have applied settings and sent messages. The checks
        // compare against these counts, so only what the assignments cause is measured.
        const auto applied = harness.agentHost->applied().size();
        const auto sent = viewer->sent.size();

        harness.defaults->clearWrites();
        row.assign(*model, false);
        // Observers hear only of real changes, even for the settings that are written again with
        // the same value.
        EXPECT_EQ(told, 0);
        EXPECT_EQ(harness.defaults->writes(), row.writesWhenSame);
        EXPECT_EQ(harness.agentHost->applied().size(), applied);
        EXPECT_EQ(viewer->sent.size(), sent);

        // Cleared a second time, so the list below holds only the writes of the changing
        // assignment.
        harness.defaults->clearWrites();
        row.assign(*model, true);
        EXPECT_EQ(told, 1);
        EXPECT_EQ(harness.defaults->writes(), row.writesWhenChanged);
        EXPECT_EQ(harness.agentHost->applied().size(), applied + (row.appliesAgentSettingsWhenChanged ? 1 : 0));
        EXPECT_EQ(viewer->sent.size(), sent + (row.broadcastsWhenChanged ? 1 : 0));
    }
}

TEST(HostModelSettings, TrustFlagReachesTheKeyRingOnEveryAssignment) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->setTrustAccountDevices(false);
    EXPECT_FALSE(harness.keyRing->trusts());
    model->setTrustAccountDevices(true);
    EXPECT_TRUE(harness.keyRing->trusts());
    EXPECT_EQ(harness.defaults->object(Keys::trustAccountDevices), nlohmann::json(true));
}

TEST(HostModelSettings, TurningAccountTrustOffDisconnectsAccountKeyViewers) {
    ModelHarness harness;
    // Keys named here count as issued by pairing. The other two viewers use keys outside this
    // list, and those are treated as account keys, the older one included.
    harness.keyRingIssued = {"issued-1"};
    auto model = harness.makeModel();
    auto paired = harness.connect(*model, "Paired iPad", "issued-1");
    auto accountA = harness.connect(*model, "Anna's iPhone", "account-key");
    auto accountB = harness.connect(*model, "Anna's iPad", "older-account-key");

    // Trust is already on, so this assignment changes nothing and must not cost anyone their
    // connection.
    model->setTrustAccountDevices(true);
    EXPECT_TRUE(accountA->disconnects.empty());

    // Switching trust off asks both account-key viewers to leave with the same message, whichever
    // account key they used. The paired iPad has a key of its own and stays.
    model->setTrustAccountDevices(false);
    const std::string message = "Studio Mac no longer knows this device. Pair again to use it.";
    EXPECT_TRUE(paired->disconnects.empty());
    ASSERT_EQ(accountA->disconnects.size(), 1u);
    EXPECT_EQ(accountA->disconnects[0], message);
    ASSERT_EQ(accountB->disconnects.size(), 1u);
    EXPECT_EQ(accountB->disconnects[0], message);
    // They leave only when they end.
    EXPECT_EQ(model->sessions().size(), 3u);
}

// Asking to open at login is a request to the system. The call goes out at once, but the model's
// value moves only when the answer is handled on the main actor.
TEST(HostModelSettings, OpenAtLoginFollowsTheSystemsAnswerAndTellsEvenWhenUnchanged) {
    struct Case {
        const char* name;
        LoginItemStatus answer;
        bool opens;
        bool needsApproval;
    };
    const Case cases[] = {
        {"registered", LoginItemStatus::enabled, true, false},
        {"needs approval", LoginItemStatus::requiresApproval, false, true},
        {"refused: the switch goes back", LoginItemStatus::notRegistered, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness harness;
        harness.facts->loginItemAfterSet = c.answer;
        auto model = harness.makeModel();
        int toldOpens = 0, toldApproval = 0;
        auto opens = model->observe(Property::opensAtLogin, [&] { ++toldOpens; });
        auto approval = model->observe(Property::opensAtLoginNeedsApproval, [&] { ++toldApproval; });
        model->setOpensAtLogin(true);
        EXPECT_EQ(harness.facts->openAtLoginCalls, std::vector<bool>{true});
        EXPECT_FALSE(model->opensAtLogin()) << "nothing changes before the answer";
        EXPECT_EQ(toldOpens, 0);

        harness.runMain();
        EXPECT_EQ(model->opensAtLogin(), c.opens);
        EXPECT_EQ(model->opensAtLoginNeedsApproval(), c.needsApproval);
        EXPECT_EQ(toldOpens, 1) << "told after the answer, changed or not";
        EXPECT_EQ(toldApproval, 1);

        harness.facts->refresh();  // a plain reading with the same answer tells nobody
        harness.runMain();
        EXPECT_EQ(toldOpens, 1);
    }
}

// A missing computer name becomes "Mac". The product name comes from the marketing name where
// there is one, and otherwise from the kind, so macStudio gives "Mac Studio".
TEST(HostModelSettings, IdentityFallsBackByKind) {
    ModelHarness harness;
    harness.facts->name.reset();
    harness.facts->macKind = MacKind::macStudio;
    harness.facts->symbol = "macstudio";
    auto model = harness.makeModel();
    EXPECT_EQ(model->macName(), "Mac");
    EXPECT_EQ(model->productName(), "Mac Studio");
    EXPECT_EQ(model->symbol(), "macstudio");

    ModelHarness named;
    named.facts->marketingName = "Framework Laptop 13";
    EXPECT_EQ(named.makeModel()->productName(), "Framework Laptop 13");
}

}  // namespace
}  // namespace vestrel::test
