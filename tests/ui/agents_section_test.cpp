/*
 * Builds the agents section over a real model and checks that the two follow each other. Changes
 * go both ways: clicks on the switch, the time limit and a running row reach the model or the
 * agent host, while changes made directly to the model or reported by the harness must show up in
 * the widgets. Editing happens in a shared panel beside the section, and the log button goes to a
 * recording revealer. A final test checks that the symbols named by these views exist in the
 * catalogue.
 */
#include "ui/agents_section.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "home_fixture.hpp"
#include "support/model_harness.hpp"
#include "support/qt_application.hpp"
#include "ui/agent_command_editor.hpp"
#include "ui/agent_row_widgets.hpp"
#include "ui/agent_rows.hpp"
#include "ui/labels.hpp"
#include "ui/symbol_catalog.hpp"
#include "ui/switch_button.hpp"
#include "ui_doubles.hpp"
#include "widget_lookup.hpp"

namespace vestrel {
namespace {

using namespace std::chrono;
using Reason = AgentFinish::Reason;

class AgentsSectionTest : public ::testing::Test {
protected:
    AgentsSectionTest() { test::qtApplication(); }

    test::HomeFixture home;
    test::ModelHarness harness;
    // The section and the tests share this model, so a test can change it behind the section's
    // back.
    std::shared_ptr<HostModel> model = harness.makeModel();
    std::shared_ptr<test::RecordingFileChooser> chooser = std::make_shared<test::RecordingFileChooser>();
    std::shared_ptr<test::RecordingFileRevealer> revealer = std::make_shared<test::RecordingFileRevealer>();
    std::shared_ptr<AgentCommandPanel> panel = std::make_shared<AgentCommandPanel>(chooser);
    // A fixed clock, which the section reads through a callback, keeps the relative times of runs
    // from depending on when the test runs.
    system_clock::time_point now = system_clock::time_point(seconds(1'800'000'000));
    // Declared last so that it is destroyed first: its clock callback reads now through this
    // fixture. It stays null until make() is called.
    std::unique_ptr<AgentsSection> section;

    // Called by the tests rather than the constructor, so that a test can first put the model in a
    // state and check what a newly built section shows.
    AgentsSection& make() {
        section = std::make_unique<AgentsSection>(
            model, AgentViewServices{panel, revealer, "/data/Quintar Host/Agent Runs.jsonl", [this] { return now; }});
        return *section;
    }
    template <class T = QWidget>
    T* child(const char* name) {
        return test::named<T>(section.get(), name);
    }
    // Asks whether the widget itself is hidden, because make() never shows the section as a window
    // and isVisible would be false throughout. A child that is not hidden itself counts as shown
    // even when its parent is hidden.
    bool shows(const char* name) {
        QWidget* widget = child(name);
        return widget && !widget->isHidden();
    }
    AgentRunRecord run(int minutesAgo, std::optional<Reason> outcome, std::optional<int32_t> status = {}) {
        AgentRunRecord record;
        // A fresh id makes each record a run of its own; a later record with the same id replaces
        // the earlier one.
        record.id = Uuid::random();
        record.startedAt = now - minutes(minutesAgo);
        record.command = "Echo";
        record.device = "Ann's iPhone";
        record.instruction = "hello " + std::to_string(minutesAgo);
        record.outcome = outcome;
        record.status = status;
        return record;
    }
};

TEST_F(AgentsSectionTest, AgentsOffShowsOnlyTheSwitchAndTheRecentRuns) {
    make();
    EXPECT_FALSE(child<SwitchButton>("agentsEnabled")->isChecked());
    EXPECT_FALSE(shows("agentsOn"));
    EXPECT_FALSE(shows("recentRuns"));

    // Runs are shown even while agents are off, so the history stays within reach after the switch
    // is turned back.
    harness.reportRun(*model, run(3, Reason::exited, 0));
    EXPECT_TRUE(shows("recentRuns"));
    EXPECT_FALSE(shows("agentsOn"));
}

TEST_F(AgentsSectionTest, TheSwitchWritesTheModelAndFollowsIt) {
    make();
    child<SwitchButton>("agentsEnabled")->click();
    EXPECT_TRUE(model->agentsEnabled());
    EXPECT_TRUE(shows("agentsOn"));
    EXPECT_TRUE(shows("noCommandsHint"));
    EXPECT_TRUE(test::shown<AgentCommandRow>(section.get(), "agentCommandRow").empty());

    model->setAgentsEnabled(false);  // changed elsewhere
    EXPECT_FALSE(child<SwitchButton>("agentsEnabled")->isChecked());
    EXPECT_FALSE(shows("agentsOn"));
}

TEST_F(AgentsSectionTest, CommandRowsFollowTheListAndFlagMissingPrograms) {
    model->setAgentsEnabled(true);
    make();
    const std::string tool = home.program("tools/mytool");
    model->saveAgentCommand({"A", "Mine", tool, {"hello world"}, home.home + "/Projects"});
    // The name holds markup on purpose: it must appear letter for letter, not as bold text.
    model->saveAgentCommand({"B", "<b>Claude</b>", "claude", {"-p"}, home.home});
    auto commandRows = test::shown<AgentCommandRow>(section.get(), "agentCommandRow");
    ASSERT_EQ(commandRows.size(), 2u);
    EXPECT_FALSE(shows("noCommandsHint"));
    EXPECT_EQ(test::named<ElidedLabel>(commandRows[0], "detail")->text(),
              QString::fromUtf8("mytool 'hello world' \u00B7 ~/Projects"));
    // A row whose program is found has no warning widget at all, rather than a hidden one.
    EXPECT_EQ(test::named<QWidget>(commandRows[0], "missingProgram"), nullptr);
    EXPECT_EQ(test::named<ElidedLabel>(commandRows[1], "name")->text(), QStringLiteral("<b>Claude</b>"));
    ASSERT_NE(test::named<QWidget>(commandRows[1], "missingProgram"), nullptr);
    EXPECT_TRUE(test::named<QWidget>(commandRows[1], "missingProgram")->toolTip().contains("Can't find claude"));

    model->removeAgentCommand("A");
    EXPECT_EQ(test::shown<AgentCommandRow>(section.get(), "agentCommandRow").size(), 1u);
}

TEST_F(AgentsSectionTest, ARowOpensTheEditorForThatCommand) {
    model->setAgentsEnabled(true);
    model->saveAgentCommand({"A", "Echo", "/bin/echo", {}, home.home});
    make();
    test::shown<AgentCommandRow>(section.get(), "agentCommandRow").front()->click();
    ASSERT_TRUE(panel->isVisible());
    AgentCommandEditor* editor = panel->editor();
    EXPECT_EQ(editor->form().name, "Echo");
    EXPECT_EQ(test::named<PlainLabel>(editor, "title")->text(), QStringLiteral("Edit Command"));
    EXPECT_NE(test::named<QPushButton>(editor, "remove"), nullptr);
}

TEST_F(AgentsSectionTest, AddCommandOpensTheEditorWithoutChangingTheList) {
    model->setAgentsEnabled(true);
    make();
    // Triggers the menu's action directly, which does the same as choosing it without opening the
    // menu.
    section->findChild<QAction*>("other")->trigger();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->editor()->form(), (AgentCommandForm{"", "", "", "~"}));
    // The empty program is no problem yet: a blank command opens without a message, and a save is
    // what would complain.
    EXPECT_EQ(panel->editor()->problem(), std::nullopt);
    EXPECT_EQ(test::named<QPushButton>(panel->editor(), "remove"), nullptr);
    EXPECT_TRUE(model->agentCommands().empty());

    // The panel is still open from the first action, so this also shows that a new choice replaces
    // the draft.
    section->findChild<QAction*>("preset-echo")->trigger();
    EXPECT_EQ(panel->editor()->form(), (AgentCommandForm{"Echo", "/bin/echo", "", "~"}));
    EXPECT_TRUE(model->agentCommands().empty());
}

TEST_F(AgentsSectionTest, StopAfterShowsTheStoredLimitAndWritesOnlyTheOwnersChoice) {
    model->setAgentsEnabled(true);
    model->setAgentTimeLimit(600);
    make();
    // The pointer is kept through the changes below, so the section has to update this combo box
    // and not build another.
    auto* picker = child<QComboBox>("timeLimit");
    EXPECT_EQ(picker->currentText(), QStringLiteral("10 minutes"));
    EXPECT_EQ(picker->count(), 6);

    // Counts what the agent host has been given so far. The change below must add exactly one; if
    // the picker wrote the value back, there would be two.
    const auto applied = harness.agentHost->applied().size();
    model->setAgentTimeLimit(90);  // from elsewhere: shown, not written back
    EXPECT_EQ(picker->currentText(), QStringLiteral("90 seconds"));
    EXPECT_EQ(harness.agentHost->applied().size(), applied + 1);
    EXPECT_EQ(model->agentTimeLimit(), 90);

    // Looked up while the 90 second entry is present, since that entry pushes the later ones down
    // by one: 1 hour is at index 5 instead of 4.
    const int hour = picker->findText(QStringLiteral("1 hour"));
    picker->setCurrentIndex(hour);
    // Setting the index in code does not emit activated, which Qt keeps for the user's own choice,
    // so the test emits it.
    emit picker->activated(hour);
    EXPECT_EQ(model->agentTimeLimit(), 3600);
    EXPECT_EQ(picker->currentText(), QStringLiteral("1 hour"));
    // The odd entry goes once its value is no longer the stored one, which brings the seven
    // choices back to six.
    EXPECT_EQ(picker->count(), 6);
}

TEST_F(AgentsSectionTest, RecentRunsShowFourRowsWithStopOnlyWhileRunning) {
    make();
    const AgentRunRecord running = run(1, std::nullopt);
    harness.reportRun(*model, running);
    // Five runs are reported but four rows appear. They are ordered by start, newest first, and
    // not by arrival: the running one came in first and stays on top, while the one from five
    // minutes ago is left out.
    for (int i = 2; i <= 5; ++i) harness.reportRun(*model, run(i, Reason::exited, i == 2 ? 0 : 2));
    auto runRows = test::shown<AgentRunRow>(section.get(), "agentRunRow");
    ASSERT_EQ(runRows.size(), 4u);
    EXPECT_NE(test::named<QWidget>(runRows[0], "running"), nullptr);
    EXPECT_TRUE(test::named<ElidedLabel>(runRows[0], "time")->text().endsWith(QStringLiteral("Running")));
    EXPECT_TRUE(test::named<ElidedLabel>(runRows[1], "time")->text().endsWith(QStringLiteral("Done")));
    EXPECT_TRUE(test::named<ElidedLabel>(runRows[2], "time")->text().endsWith(QStringLiteral("Exit 2")));
    for (std::size_t i = 1; i < runRows.size(); ++i) EXPECT_EQ(test::named<QPushButton>(runRows[i], "stop"), nullptr);

    test::named<QPushButton>(runRows[0], "stop")->click();
    EXPECT_EQ(harness.agentHost->stoppedFromMac(), std::vector<Uuid>{running.id});
    // Pressing Stop changes nothing by itself; the finished record replaces the row.
    EXPECT_NE(test::named<QPushButton>(test::shown<AgentRunRow>(section.get(), "agentRunRow")[0], "stop"), nullptr);
    // The copy keeps the id, so the report updates the running row instead of adding another. The
    // rows are then looked up again, as the earlier pointers may belong to replaced widgets.
    AgentRunRecord stopped = running;
    stopped.outcome = Reason::stopped;
    harness.reportRun(*model, stopped);
    EXPECT_EQ(test::named<QPushButton>(test::shown<AgentRunRow>(section.get(), "agentRunRow")[0], "stop"), nullptr);
}

TEST_F(AgentsSectionTest, RunRowsShowWhatTheDeviceSentAsPlainText) {
    make();
    AgentRunRecord refused = run(1, Reason::refused);
    refused.device = "<i>Evil</i>";
    // The row shows the first line that isn't empty: the two leading breaks are skipped and the
    // last line is left out, with the tags kept as text.
    refused.instruction = "\n\n<b>rm</b> -rf\nmore";
    refused.message = "There's nothing to send.";
    harness.reportRun(*model, refused);
    auto* row = test::shown<AgentRunRow>(section.get(), "agentRunRow").front();
    EXPECT_EQ(test::named<ElidedLabel>(row, "title")->text(), QString::fromUtf8("Echo \u00B7 <i>Evil</i>"));
    EXPECT_EQ(test::named<ElidedLabel>(row, "instruction")->text(), QStringLiteral("<b>rm</b> -rf"));
    // The tooltip may hold the apostrophe escaped or plain, and both forms are accepted.
    EXPECT_TRUE(row->toolTip().contains(QStringLiteral("There&#x27;s nothing to send.")) ||
                row->toolTip().contains(QStringLiteral("There's nothing to send.")));
    EXPECT_TRUE(test::named<ElidedLabel>(row, "time")->text().endsWith(
        QStringLiteral("Refused: There's nothing to send.")));
}

TEST_F(AgentsSectionTest, ShowLogRevealsTheRunLogFile) {
    make();
    harness.reportRun(*model, run(1, Reason::exited, 0));
    child<QPushButton>("showLog")->click();
    EXPECT_EQ(revealer->revealed, std::vector<std::string>{"/data/Quintar Host/Agent Runs.jsonl"});
}

}  // namespace
}  // namespace vestrel

namespace vestrel {
namespace {

TEST(AgentViewSymbols, EverySymbolTheAgentViewsNameHasAnIcon) {
    std::vector<std::string> symbols = {kOtherCommandSymbol, "chevron.right", "exclamationmark.triangle.fill"};
    for (const auto& item : addCommandPresetItems()) symbols.push_back(item.symbol);
    for (AgentKind kind : {AgentKind::assistant, AgentKind::shell, AgentKind::tool}) {
        symbols.push_back(agentKindSymbol(kind));
    }
    // Walks the reasons by number, which needs them to run from 0 without gaps and unknown to stay
    // last. A reason added after unknown would not be covered.
    for (int reason = 0; reason <= static_cast<int>(AgentFinish::Reason::unknown); ++reason) {
        AgentRunRecord record;
        record.outcome = static_cast<AgentFinish::Reason>(reason);
        // The icon of an exited run depends on its status, so no status, success and failure are
        // all tried.
        for (std::optional<int32_t> status : {std::optional<int32_t>{}, std::optional<int32_t>{0}, std::optional<int32_t>{1}}) {
            record.status = status;
            // The optional can be read directly because the outcome is set in every round; a run
            // without one has no symbol.
            symbols.push_back(*runStatusIcon(record).symbol);
        }
    }
    for (const auto& symbol : symbols) EXPECT_TRUE(SymbolCatalog::knows(symbol)) << symbol;
}

}  // namespace
}  // namespace vestrel
