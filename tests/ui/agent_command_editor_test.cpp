/*
 * Drives the command editor with clicks and key presses on its real widgets, inside the panel that
 * hosts it, and checks both the fields and the model's list of commands. A test opens a command
 * through the fixture, types into fields found by object name, then clicks a button and looks at
 * what was stored. A recording chooser stands in for the file dialogs and hands back queued
 * answers. The editor holds a draft: the list changes when a save succeeds, and model changes made
 * meanwhile leave the draft alone.
 */
#include "ui/agent_command_editor.hpp"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "home_fixture.hpp"
#include "support/model_harness.hpp"
#include "support/qt_application.hpp"
#include "ui/labels.hpp"
#include "ui/symbol_tile.hpp"
#include "ui_doubles.hpp"
#include "widget_lookup.hpp"

namespace vestrel {
namespace {

class AgentCommandEditorTest : public ::testing::Test {
protected:
    AgentCommandEditorTest() { test::qtApplication(); }

    // Must come before tool and projects: members are initialised in declaration order, and those
    // two make their entries inside this home.
    test::HomeFixture home;
    std::string tool = home.program("tools/mytool");
    std::string projects = home.folder("Projects");
    test::ModelHarness harness;
    std::shared_ptr<HostModel> model = harness.makeModel();
    std::shared_ptr<test::RecordingFileChooser> chooser = std::make_shared<test::RecordingFileChooser>();
    AgentCommandPanel panel{chooser};

    AgentCommandEditor& open(const AgentCommand& command, bool isNew) {
        panel.show(model, command, isNew);
        return *panel.editor();
    }
    // Looks the field up anew at each call, because a second show replaces the editor's contents.
    // A name that matches nothing gives null.
    QLineEdit* field(const char* name) { return panel.editor()->findChild<QLineEdit*>(QString::fromLatin1(name)); }
    QPushButton* button(const char* name) {
        return panel.editor()->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Clears first so that the text replaces a preset value instead of joining it. Key clicks
    // reach the field as a user's edits do; setText would not, since Qt emits textEdited for user
    // edits alone.
    void type(const char* name, const QString& text) {
        field(name)->clear();
        QTest::keyClicks(field(name), text);
    }
    QString problemText() { return test::named<PlainLabel>(panel.editor(), "problem")->text(); }
};

TEST_F(AgentCommandEditorTest, AddingSavesThroughTheModelAndHidesThePanel) {
    open({"NEW-ID", "", "", {}, home.home}, true);
    EXPECT_EQ(button("remove"), nullptr);
    EXPECT_EQ(button("save")->text(), QStringLiteral("Add"));
    type("name", "My Tool");
    type("program", "mytool");
    type("arguments", "-p 'two words'");
    type("folder", "~/Projects");
    button("save")->click();
    ASSERT_EQ(model->agentCommands().size(), 1u);
    // What is stored is the resolved form of the typed text: mytool becomes its full path, the
    // quoted words stay one argument without their quotes, and ~ becomes the home folder.
    EXPECT_EQ(model->agentCommands()[0], (AgentCommand{"NEW-ID", "My Tool", tool, {"-p", "two words"}, projects}));
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(AgentCommandEditorTest, AFailedSaveShowsTheProblemAndChangesNothing) {
    open({"NEW-ID", "", "", {}, home.home}, true);
    // The name is filled in so that the name check passes and the missing program is what stops
    // the save.
    type("name", "Thing");
    type("program", "nosuchtool");
    button("save")->click();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(model->agentCommands().empty());
    EXPECT_EQ(problemText(), QString::fromUtf8("Can't find \u201Cnosuchtool\u201D. Use its full path, such as "
                                               "/usr/local/bin/claude."));
    EXPECT_FALSE(test::named<QWidget>(panel.editor(), "problemRow")->isHidden());
    type("program", "mytool");  // typing keeps the problem until the next save
    EXPECT_EQ(panel.editor()->problem().has_value(), true);
}

TEST_F(AgentCommandEditorTest, EditingShowsTheStoredCommandAndRemoveTakesItOut) {
    const AgentCommand stored{"ID", "Say", tool, {"a b", "it's"}, projects};
    model->saveAgentCommand(stored);
    open(stored, false);
    // An apostrophe can't stand inside single quotes, so the word is closed, an escaped apostrophe
    // follows, and the quotes open again for the s.
    EXPECT_EQ(field("arguments")->text(), QStringLiteral("'a b' 'it'\\''s'"));
    EXPECT_EQ(field("folder")->text(), QStringLiteral("~/Projects"));
    EXPECT_EQ(button("save")->text(), QStringLiteral("Save"));
    button("save")->click();  // unchanged, same name under the same id: saves
    EXPECT_EQ(model->agentCommands(), std::vector<AgentCommand>{stored});

    open(stored, false);
    button("remove")->click();
    EXPECT_TRUE(model->agentCommands().empty());
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(AgentCommandEditorTest, AMissingPresetProgramIsReportedAtOnceAndChoosingItClearsIt) {
    open({"ID", "", "claude", {"-p"}, home.home}, true);
    EXPECT_EQ(problemText(),
              QString::fromUtf8("Can't find \u201C" "claude\u201D on this Mac. Install it, or choose the program."));
    // The answer is queued before the click that uses it, as the fields are checked straight
    // after.
    chooser->answers.push_back(home.program("tools/codex"));
    button("chooseProgram")->click();
    // The program field keeps the full path, where the folder field shortens home to ~.
    EXPECT_EQ(field("program")->text().toStdString(), home.home + "/tools/codex");
    EXPECT_EQ(field("name")->text(), QStringLiteral("Codex"));  // the name was empty
    EXPECT_EQ(panel.editor()->problem(), std::nullopt);
    ASSERT_EQ(chooser->asked.size(), 1u);
    EXPECT_EQ(chooser->asked[0].kind, FileChoice::Kind::file);
}

TEST_F(AgentCommandEditorTest, ChoosersKeepTheNameAndCancelChangesNothing) {
    open({"ID", "  ", "", {}, home.home}, true);
    chooser->answers.push_back(tool);
    button("chooseProgram")->click();
    EXPECT_EQ(field("name")->text(), QStringLiteral("  "));  // only an exactly empty name is filled

    // An empty optional is a cancelled chooser: the folder field stays as it was.
    chooser->answers.push_back(std::nullopt);
    button("chooseFolder")->click();
    EXPECT_EQ(field("folder")->text(), QStringLiteral("~"));
    EXPECT_EQ(chooser->asked.back().startFolder, home.home);
    chooser->answers.push_back(projects);
    button("chooseFolder")->click();
    EXPECT_EQ(field("folder")->text(), QStringLiteral("~/Projects"));
}

TEST_F(AgentCommandEditorTest, PreviewIconAndHintFollowTheProgramAsTyped) {
    open({"ID", "", "", {}, home.home}, true);
    auto preview = [&] { return test::named<QLabel>(panel.editor(), "preview")->text(); };
    EXPECT_EQ(preview(), QString::fromUtf8("program \u201Cwhat you type\u201D\nin ~"));
    type("program", "/bin/zsh");
    type("arguments", "-l -c");
    EXPECT_EQ(preview(), QString::fromUtf8("zsh -l -c \u201Cwhat you type\u201D\nin ~"));
    EXPECT_EQ(test::named<SymbolTile>(panel.editor(), "kindTile")->symbol(), "terminal");
    EXPECT_TRUE(test::named<PlainLabel>(panel.editor(), "hint")->text().startsWith(QStringLiteral("This is a shell")));
}

TEST_F(AgentCommandEditorTest, AModelChangeWhileTypingKeepsTheDraft) {
    model->setAgentsEnabled(true);
    open({"ID", "", "", {}, home.home}, true);
    type("name", "Half typed");
    type("arguments", "--flag");
    model->saveAgentCommand({"OTHER", "Other", tool, {}, home.home});
    model->setAgentTimeLimit(60);
    // The clock moves one heartbeat on and the main queue is then run, so changes that arrive
    // later are covered as well as those made by the calls above.
    harness.scheduler->advance(HostModel::kHeartbeatInterval);
    harness.runMain();
    EXPECT_EQ(field("name")->text(), QStringLiteral("Half typed"));
    EXPECT_EQ(field("arguments")->text(), QStringLiteral("--flag"));
}

TEST_F(AgentCommandEditorTest, ASecondShowReplacesTheEditorAndWhatWasTyped) {
    open({"ID", "", "", {}, home.home}, true);
    type("name", "Typed");
    QWidget* first = panel.window();
    open({"ID2", "Echo", "/bin/echo", {}, home.home}, true);
    EXPECT_EQ(panel.window(), first);  // one panel for the process
    EXPECT_EQ(field("name")->text(), QStringLiteral("Echo"));
}

TEST_F(AgentCommandEditorTest, ReturnSavesAndEscapeCancels) {
    if (!test::onXServer()) GTEST_SKIP() << "keyboard focus needs an X server";
    open({"ID", "", "", {}, home.home}, true);
    // Asserted rather than expected, because the key presses below depend on the window having the
    // focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.window()));
    type("name", "Keyed");
    type("program", "mytool");
    // Name and program are both valid by now, so an empty list shows that Escape dropped the
    // draft, not that a save failed.
    QTest::keyClick(field("name"), Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(model->agentCommands().empty());

    open({"ID", "", "", {}, home.home}, true);
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.window()));
    type("name", "Keyed");
    type("program", "mytool");
    QTest::keyClick(field("arguments"), Qt::Key_Return);
    ASSERT_EQ(model->agentCommands().size(), 1u);
    EXPECT_EQ(model->agentCommands()[0].name, "Keyed");
    EXPECT_FALSE(panel.isVisible());
}

}  // namespace
}  // namespace vestrel
