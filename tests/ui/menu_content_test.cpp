/*
 * Drives the menu's column against a model whose system facts, connections, server and stored
 * settings are test doubles. A test sets the facts it cares about on the harness, calls make() to
 * build the model and the menu from them, then changes the model or clicks a child found by its
 * object name. Results show up in the widgets and in what the doubles and the fixture's counters
 * recorded. Work that the harness has queued runs in runMain(), so changes that arrive from
 * connections, the server or the login item are checked after it.
 */
#include "ui/menu_content.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "home_fixture.hpp"
#include "support/model_harness.hpp"
#include "support/qt_application.hpp"
#include "ui/agent_command_editor.hpp"
#include "ui/agent_row_widgets.hpp"
#include "ui/labels.hpp"
#include "ui/menu_rows.hpp"
#include "ui/readiness_section.hpp"
#include "ui/relay_row.hpp"
#include "ui/switch_button.hpp"
#include "ui_doubles.hpp"
#include "widget_lookup.hpp"

namespace vestrel {
namespace {

using namespace std::chrono;

// Members are destroyed in reverse order, so the menu goes before the model and the harness it
// uses, and the temporary home folder goes last.
class MenuContentTest : public ::testing::Test {
protected:
    // The members already exist when this body runs, so none of them may create a widget when
    // constructed; the menu is made later, in make().
    MenuContentTest() { test::qtApplication(); }

    test::HomeFixture home;
    test::ModelHarness harness;
    std::shared_ptr<HostModel> model;
    std::unique_ptr<MenuContent> menu;
    int screenRecordingRequests = 0;
    int accessibilityRequests = 0;
    int quits = 0;

    // Keeps a model the test has already set, else makes one from the harness. Facts and issued
    // keys therefore have to be in place before the first call.
    MenuContent& make() {
        if (!model) model = harness.makeModel();
        MenuServices services;
        services.agents = {std::make_shared<AgentCommandPanel>(std::make_shared<test::RecordingFileChooser>()),
                           std::make_shared<test::RecordingFileRevealer>(), "/tmp/Agent Runs.jsonl"};
        services.requestScreenRecording = [this] { ++screenRecordingRequests; };
        services.requestAccessibility = [this] { ++accessibilityRequests; };
        services.quit = [this] { ++quits; };
        services.appVersion = "1.0.0";
        menu = std::make_unique<MenuContent>(model, services);
        return *menu;
    }
    template <class T = QWidget>
    T* child(const char* name) {
        // Gives null when the menu has no such child, which tests use to show that a control was
        // never made, not just hidden.
        return test::named<T>(menu.get(), name);
    }
    bool shows(const char* name) {
        QWidget* widget = child(name);
        // isVisible() would be false for every child while the menu itself hasn't been shown, and
        // many tests never show it. isHidden() looks only at the widget itself, so a widget in a
        // hidden parent can still count as shown.
        return widget && !widget->isHidden();
    }
    // The top-level parts of the column, in order, by object name.
    std::vector<std::string> partOrder() {
        std::vector<std::string> names;
        for (int i = 0; i < menu->layout()->count(); ++i) {
            QWidget* widget = menu->layout()->itemAt(i)->widget();
            // Spacers and nested layouts have no widget, and parts without an object name are left
            // out, so the expected lists hold only named parts that aren't hidden.
            if (widget && !widget->isHidden() && !widget->objectName().isEmpty()) {
                names.push_back(widget->objectName().toStdString());
            }
        }
        return names;
    }
};

TEST_F(MenuContentTest, SectionsComeAndGoWithTheModel) {
    make();
    EXPECT_EQ(partOrder(), (std::vector<std::string>{"hostHeader", "readinessSection", "fromAnywhere", "agents",
                                                     "settings"}));

    auto first = harness.connect(*model, "Ann's iPhone", "k1");
    auto second = harness.connect(*model, "<b>Bob</b>'s iPad", "k2");
    first->streamDisplay("Built-in");
    second->useAgents();
    harness.runMain();
    auto rows = test::shown<ViewerRow>(menu.get(), "viewerRow");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(shows("connected"));
    EXPECT_EQ(test::named<ElidedLabel>(rows[0], "name")->text(), QStringLiteral("Ann's iPhone"));
    EXPECT_EQ(test::named<ElidedLabel>(rows[1], "name")->text(), QStringLiteral("<b>Bob</b>'s iPad"));
    EXPECT_EQ(test::named<ElidedLabel>(rows[1], "detail")->text(), QStringLiteral("Agents"));

    // The click only asks the connection to close. The section goes once both connections have
    // ended and runMain() has passed that on.
    test::named<QToolButton>(rows[0], "disconnect")->click();
    EXPECT_EQ(first->disconnects.size(), 1u);
    first->end();
    second->end();
    harness.runMain();
    EXPECT_FALSE(shows("connected"));
}

TEST_F(MenuContentTest, PermissionRowsShowOnlyWhatIsMissing) {
    harness.facts->recordScreen = true;
    harness.facts->control = false;
    make();
    EXPECT_TRUE(shows("needsYourOK"));
    EXPECT_FALSE(shows("screenRecordingRow"));
    ASSERT_TRUE(shows("accessibilityRow"));
    test::named<QPushButton>(child("accessibilityRow"), "allow")->click();
    EXPECT_EQ(accessibilityRequests, 1);
    EXPECT_EQ(screenRecordingRequests, 0);
}

TEST_F(MenuContentTest, BothPermissionsGrantedHideTheSection) {
    make();
    EXPECT_FALSE(shows("needsYourOK"));
}

TEST_F(MenuContentTest, ALaptopHasTheChecklistBelowAndCollapsedAndAPicker) {
    harness.facts->macKind = MacKind::macBookAir;
    harness.facts->symbol = "macbook";
    make();
    EXPECT_EQ(partOrder(), (std::vector<std::string>{"hostHeader", "fromAnywhere", "readinessSection", "agents",
                                                     "settings"}));
    EXPECT_FALSE(child<ReadinessSection>("readinessSection")->isExpanded());
    EXPECT_EQ(child("keepMacAwake"), nullptr);
    ASSERT_NE(child<QComboBox>("laptopKeepAwake"), nullptr);
}

TEST_F(MenuContentTest, ADesktopHasTheChecklistAboveAndExpandedAndASwitch) {
    harness.facts->macKind = MacKind::unknown;
    make();
    EXPECT_TRUE(child<ReadinessSection>("readinessSection")->isExpanded());
    EXPECT_EQ(child("laptopKeepAwake"), nullptr);
    auto* keep = child<SwitchButton>("keepMacAwake");
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(keep->isChecked(), model->keepsMacAwake());
    // The state is compared with the model before and after the click, so the test holds whichever
    // setting the model starts with.
    keep->click();
    EXPECT_EQ(keep->isChecked(), model->keepsMacAwake());
}

TEST_F(MenuContentTest, SettingsFollowTheModelWithoutWritingBack) {
    make();
    auto* trust = child<SwitchButton>("trustAccountDevices");
    EXPECT_TRUE(trust->isChecked());
    // Taken just before the change, so the difference is what the change caused: from n writes to
    // n + 1. A switch that saved again while following the model would make it n + 2.
    const auto writes = harness.defaults->writes().size();
    model->setTrustAccountDevices(false);  // from elsewhere
    EXPECT_FALSE(trust->isChecked());
    EXPECT_EQ(harness.defaults->writes().size(), writes + 1);  // only the model's own write

    auto* login = child<SwitchButton>("openAtLogin");
    EXPECT_FALSE(login->isChecked());
    login->click();
    // The request goes out at the click, but the switch settles only when runMain() delivers the
    // reported status.
    EXPECT_EQ(harness.facts->openAtLoginCalls, std::vector<bool>{true});
    harness.runMain();
    EXPECT_TRUE(login->isChecked());  // what the system reports after the change

    // A change the system refuses: the switch goes back to what it reports,
    // though the model's value never changed.
    login->click();
    harness.runMain();
    ASSERT_FALSE(login->isChecked());
    // The system will report notRegistered after the next request. The third click asks for true,
    // the switch shows on for a moment, then the report turns it off again, so the recorded calls
    // are true, false, true.
    harness.facts->loginItemAfterSet = LoginItemStatus::notRegistered;
    login->click();
    EXPECT_TRUE(login->isChecked()) << "the click flips it until the answer comes";
    harness.runMain();
    EXPECT_FALSE(login->isChecked());
    EXPECT_EQ(harness.facts->openAtLoginCalls, (std::vector<bool>{true, false, true}));
}

TEST_F(MenuContentTest, PairedDevicesShowWhenPairedOrLastUsedAndForgetAtOnce) {
    harness.keyRingIssued = {"k1"};
    make();
    auto rows = test::shown<PairedDeviceRow>(menu.get(), "pairedDeviceRow");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(test::named<ElidedLabel>(rows[0], "caption")->text().startsWith(QStringLiteral("Paired ")));
    test::named<QPushButton>(rows[0], "forget")->click();
    // The key is gone and the section hidden right after the click, with no runMain() in between
    // and no question asked first.
    EXPECT_EQ(harness.keyRing->removed(), std::vector<std::string>{"k1"});
    EXPECT_FALSE(shows("pairedDevices"));
}

TEST_F(MenuContentTest, FooterGainsThePortWhenTheListenerIsReady) {
    make();
    EXPECT_EQ(child<QLabel>("footer")->text(), QStringLiteral("Vestrel Host 1.0.0"));
    model->start();
    harness.server->onState(ServerReady{51515});
    harness.runMain();
    EXPECT_EQ(child<QLabel>("footer")->text(), QString::fromUtf8("Vestrel Host 1.0.0 \u00B7 port 51515"));
    child<QPushButton>("quit")->click();
    EXPECT_EQ(quits, 1);
}

// The checklist's header counts what is left to fix whether or not the
// entries show, and a click on it opens or closes them.
TEST_F(MenuContentTest, TheChecklistHeaderCountsAndOpensOrClosesTheEntries) {
    // A laptop starts with the checklist closed, so the count can be checked first without the
    // entries showing.
    harness.facts->macKind = MacKind::macBookPro;
    make();
    auto* section = child<ReadinessSection>("readinessSection");
    auto* summary = child<PlainLabel>("checklistSummary");
    // Before the first check: "checking" never counts, no relay does.
    EXPECT_EQ(summary->text(), QStringLiteral("1 to check"));
    EXPECT_TRUE(child("checklistRows")->isHidden());
    auto* header = child<QAbstractButton>("checklistHeader");
    header->click();
    EXPECT_TRUE(section->isExpanded());
    EXPECT_FALSE(child("checklistRows")->isHidden());
    EXPECT_NE(child("checklist-checking"), nullptr);
    header->click();
    EXPECT_FALSE(section->isExpanded());
    EXPECT_TRUE(child("checklistRows")->isHidden());
    EXPECT_EQ(summary->text(), QStringLiteral("1 to check"));
}

TEST_F(MenuContentTest, TheChecklistsRelayButtonOpensTheRelayEditor) {
    make();
    auto* relay = child<RelayRow>("relayRow");
    EXPECT_FALSE(relay->isEditing());
    auto* relayItem = child("checklist-relay");
    ASSERT_NE(relayItem, nullptr);
    test::named<QPushButton>(relayItem, "button")->click();
    EXPECT_TRUE(relay->isEditing());
    EXPECT_FALSE(child("relayEditor")->isHidden());
}

TEST_F(MenuContentTest, TheRelayEditorRefusesAProblemLinkAndKeepsTheDraftThroughChanges) {
    make();
    auto* relay = child<RelayRow>("relayRow");
    relay->setEditing(true);
    auto* draft = child<QLineEdit>("relayDraft");
    QTest::keyClicks(draft, QStringLiteral("ws://relay.example.com/#k"));
    EXPECT_FALSE(child<QPushButton>("relaySave")->isEnabled());
    EXPECT_FALSE(child("relayDraftProblem")->isHidden());
    // Return must not get round the disabled Save button: the editor stays open and nothing is
    // stored.
    QTest::keyClick(draft, Qt::Key_Return);
    EXPECT_TRUE(relay->isEditing());
    EXPECT_EQ(model->relayURL(), "");

    // A relay report or an address change while typing keeps the draft.
    model->start();
    // The address and the server state change while the draft is unsaved. A row that refilled
    // itself from the model on such an update would wipe what was typed.
    harness.facts->addresses = {"100.64.0.9"};
    harness.server->onState(ServerReady{51515});
    harness.runMain();
    EXPECT_EQ(draft->text(), QStringLiteral("ws://relay.example.com/#k"));

    // Cancel drops the draft; the next opening starts from the stored link.
    child<QPushButton>("relayToggle")->click();
    EXPECT_FALSE(relay->isEditing());
    relay->setEditing(true);
    EXPECT_EQ(draft->text(), QStringLiteral(""));
}

// A full menu keeps its width, and every row gets the height it asks for:
// nothing is laid over anything else, however much the sections hold.
TEST_F(MenuContentTest, AFullMenuKeepsItsWidthAndNoRowOverlapsAnother) {
    harness.keyRingIssued = {"k1", "k2"};
    make();
    // The checks below need real sizes and positions, and the layout gives them only once the menu
    // is on screen.
    menu->show();
    auto viewer = harness.connect(*model, "Ann's iPhone", "k1");
    viewer->streamDisplay("Built-in Display", true);
    harness.runMain();
    model->setAgentsEnabled(true);
    model->saveAgentCommand({"1", "Echo", "/bin/echo", {}, "/tmp"});
    model->saveAgentCommand({"2", "Claude Code", "claude", {"-p", "--model", "opus 4"}, "/tmp"});
    for (int i = 0; i < 4; ++i) {
        AgentRunRecord record;
        record.id = Uuid::random();
        record.startedAt = system_clock::now() - minutes(i);
        record.command = "Echo";
        record.device = "Ann's iPhone";
        record.instruction = "a long instruction that goes on well past the width of the menu window";
        // The first record, i = 0, keeps an empty outcome and so stands for a run still going; the
        // other three have exited.
        if (i > 0) record.outcome = AgentFinish::Reason::exited;
        record.status = 0;
        harness.reportRun(*model, record);
    }
    menu->setUpRelay();
    QTest::keyClicks(child<QLineEdit>("relayDraft"), QStringLiteral("ws://relay.example.com/#key"));
    ASSERT_FALSE(child("relayDraftProblem")->isHidden());

    // The column fits itself to its content once the rows have settled.
    const bool fitted = QTest::qWaitFor(
        [&] { return menu->width() == 340 && menu->height() >= menu->layout()->totalHeightForWidth(340); }, 2000);
    // The height depends on the width because text wraps, so the wait asks for the height needed
    // at 340. It gives the pending layout work up to two seconds and stops as soon as both sizes
    // fit.
    EXPECT_TRUE(fitted) << menu->width() << " x " << menu->height();
    auto runs = test::shown<AgentRunRow>(menu.get(), "agentRunRow");
    ASSERT_EQ(runs.size(), 4u);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_GE(runs[i]->height(), runs[i]->minimumSizeHint().height()) << i;
        EXPECT_LE(runs[i]->geometry().right(), runs[i]->parentWidget()->width()) << i;
        if (i > 0) {
            // Both values are in the parent's coordinates. A row at y 0 that is 40 high has
            // bottom() 39, since QRect counts the last pixel inside, so a next row at y 20 would
            // fail.
            EXPECT_GE(runs[i]->y(), runs[i - 1]->geometry().bottom()) << i;
        }
    }
}

}  // namespace
}  // namespace vestrel
