/*
 * Checks the text rules behind the command editor without building a widget. A stored command is
 * turned into a form of four strings, the form is checked and turned back into a command, and the
 * preview, hint and chooser folders are worked out from the same strings. checkForm yields either
 * a command or a problem, and it needs the command being edited and the whole list, so the fixture
 * keeps both. Paths and program lookups depend on the home that the fixture sets up.
 */
#include "ui/agent_command_form.hpp"

#include <gtest/gtest.h>

#include "agents/command_line_text.hpp"
#include "home_fixture.hpp"

namespace vestrel {
namespace {

// The curly quotes that messages put round the typed text, named so that they can be joined to
// paths known only at run time.
const char* kOpen = "\u201C";
const char* kClose = "\u201D";

// A home with a program on PATH, a plain file and a Projects folder; one
// listed command named "echo" besides the one being edited.
class AgentCommandFormTest : public ::testing::Test {
protected:
    test::HomeFixture home;
    std::string tool = home.program("tools/mytool");
    std::string notes = home.file("notes.txt");
    std::string projects = home.folder("Projects");
    AgentCommand original{"EDITED", "Old", tool, {}, home.home};
    // The list holds the edited command as well, as it does in real use. A name clash must
    // therefore be judged by id too, or a command could not be saved under its own name.
    std::vector<AgentCommand> listed{{"OTHER", "echo", "/bin/echo", {}, "/"}, original};

    FormCheck check(AgentCommandForm form) { return checkForm(form, original, listed); }
};

TEST_F(AgentCommandFormTest, SaveChecksRunInOrderAndTheFirstFailureIsShown) {
    struct Case {
        AgentCommandForm form;
        std::string problem;
    };
    // The first row breaks several rules at once, and the name is what gets reported. Names are
    // compared trimmed and without regard to case, so both Echo and ECHO clash with echo. An empty
    // program and one of two spaces get different messages. The notes file exists but can't be
    // run, and Projects exists in the home but is refused because the folder must be absolute or
    // start with ~.
    const std::vector<Case> cases = {
        {{" \t\n", "", "", "~/nowhere"}, "Give it a name, like Claude Code."},
        {{"  Echo ", "", "", ""}, "There's already a command called Echo."},
        {{"ECHO", "mytool", "", ""}, "There's already a command called ECHO."},
        {{"New", "", "", ""}, "Choose the program to run."},
        {{"New", "  ", "", ""}, std::string("Can't find ") + kOpen + "  " + kClose +
                                   ". Use its full path, such as /usr/local/bin/claude."},
        {{"New", "nosuchtool", "", ""}, std::string("Can't find ") + kOpen + "nosuchtool" + kClose +
                                           ". Use its full path, such as /usr/local/bin/claude."},
        {{"New", "bin/mytool", "", ""}, std::string("Can't find ") + kOpen + "bin/mytool" + kClose +
                                           ". Use its full path, such as /usr/local/bin/claude."},
        {{"New", notes, "", ""}, std::string("Can't find ") + kOpen + notes + kClose +
                                    ". Use its full path, such as /usr/local/bin/claude."},
        {{"New", "mytool", "", "Projects"}, std::string("Can't find the folder ") + kOpen + "Projects" + kClose + "."},
        {{"New", "mytool", "", "~/notes.txt"},
         std::string("Can't find the folder ") + kOpen + "~/notes.txt" + kClose + "."},
        {{"New", "mytool", "", "~/missing"}, std::string("Can't find the folder ") + kOpen + "~/missing" + kClose + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form.name + "|" + c.form.program + "|" + c.form.folder);
        const FormCheck result = check(c.form);
        EXPECT_EQ(result.command, std::nullopt);
        EXPECT_EQ(result.problem, c.problem);
    }
}

TEST_F(AgentCommandFormTest, ASaveStoresTheResolvedProgramSplitArgumentsAndAbsoluteFolder) {
    // The raw string keeps its backslash, so the splitter sees four words: -p, two words, it's and
    // an empty one. The empty pair of quotes has to survive as an argument of its own.
    const FormCheck result = check({"  My Tool ", " mytool\n", R"(-p  "two words" it\'s '')", "  ~/Projects "});
    ASSERT_TRUE(result.command) << result.problem.value_or("");
    EXPECT_EQ(*result.command, (AgentCommand{"EDITED", "My Tool", tool, {"-p", "two words", "it's", ""}, projects}));

    const FormCheck emptyFolder = check({"Old", tool, "", ""});
    ASSERT_TRUE(emptyFolder.command) << emptyFolder.problem.value_or("");
    EXPECT_EQ(emptyFolder.command->folder, home.home);  // its own name may be kept: same id
}

TEST_F(AgentCommandFormTest, LoadingShowsQuotedArgumentsThatSaveBackUnchanged) {
    // Each argument here would be lost or split if it were joined with plain spaces: one with a
    // space, one with an apostrophe, an empty one, one with a double quote and one with a tab.
    const AgentCommand stored{"EDITED", "Say", tool, {"a b", "it's", "", "x\"y", "tab\there"}, projects};
    const AgentCommandForm form = formForCommand(stored);
    EXPECT_EQ(form.folder, "~/Projects");
    EXPECT_EQ(form.arguments, shellQuoted(stored.arguments));
    EXPECT_EQ(loadProblem(form), std::nullopt);
    // The round trip is the real proof of the quoting, since the check above compares with
    // shellQuoted itself.
    const FormCheck saved = check(form);
    ASSERT_TRUE(saved.command);
    EXPECT_EQ(*saved.command, stored);
}

TEST_F(AgentCommandFormTest, LoadingAMissingProgramSaysSoAtOnce) {
    EXPECT_EQ(loadProblem({"Claude Code", "claude", "-p", "~"}),
              std::string("Can't find ") + kOpen + "claude" + kClose + " on this Mac. Install it, or choose the program.");
    EXPECT_EQ(loadProblem({"", "", "", "~"}), std::nullopt);  // a blank command opens without a message
}

TEST_F(AgentCommandFormTest, PreviewShowsTheCommandLineAsItWillRun) {
    const std::string typed = std::string(" ") + kOpen + "what you type" + kClose;
    // An empty program shows a placeholder word, and an empty folder adds no second line.
    EXPECT_EQ(commandPreview({"", "", "", ""}), "program" + typed);
    // The arguments are split and quoted again rather than copied, so three spaces shrink to one
    // here, and the escaped apostrophe in the next case comes out in the quoted style.
    EXPECT_EQ(commandPreview({"", "/usr/local/bin/claude", "-p   --model x", ""}), "claude -p --model x" + typed);
    EXPECT_EQ(commandPreview({"", "say", "'hello world' it\\'s", ""}), "say 'hello world' 'it'\\''s'" + typed);
    EXPECT_EQ(commandPreview({"", "tool", "", "  ~/Projects \n"}), "tool" + typed + "\nin ~/Projects");
    EXPECT_EQ(commandPreview({"", "tool", "", home.home + "/Projects"}), "tool" + typed + "\nin ~/Projects");
    // The preview shows a relative folder as typed, although a save would refuse it.
    EXPECT_EQ(commandPreview({"", "tool", "", "relative"}), "tool" + typed + "\nin relative");
}

TEST_F(AgentCommandFormTest, HintWarnsAboutShells) {
    EXPECT_EQ(kindHint("/bin/zsh").tone, Tone::orange);
    EXPECT_EQ(kindHint("/bin/zsh").text, "This is a shell: what you type runs as a script, as you, in this folder.");
    // The shell is recognised by the last part of the path, whatever its case.
    EXPECT_EQ(kindHint("BASH").tone, Tone::orange);
    EXPECT_EQ(kindHint("claude").tone, Tone::secondary);
    EXPECT_EQ(kindHint("").text, "What you type is passed as one argument, exactly as typed. No shell reads it.");
}

TEST_F(AgentCommandFormTest, ChoosersStartWhereTheFieldsPoint) {
    EXPECT_EQ(programChooserFolder("mytool"), home.home + "/tools");
    const std::string fallback = programChooserFolder("nosuchtool");
    // Either folder is accepted, so the test does not fix which of them a given machine yields.
    EXPECT_TRUE(fallback == "/usr/local/bin" || fallback == "/usr/bin") << fallback;

    EXPECT_EQ(folderChooserFolder(" ~/Projects "), projects);
    EXPECT_EQ(folderChooserFolder(""), home.home);
    EXPECT_EQ(folderChooserFolder("Projects"), home.home);  // relative: home
    EXPECT_EQ(folderChooserFolder(notes), home.home);       // a file: home
    EXPECT_EQ(folderFieldText(projects), "~/Projects");
}

TEST(AgentCommandFormNames, ChosenFileNamesAreCapitalisedWordByWord) {
    EXPECT_EQ(capitalisedWords("codex"), "Codex");
    // The rest of a word is lowered, not just its first letter raised.
    EXPECT_EQ(capitalisedWords("CLAUDE code"), "Claude Code");
    // Words are parted by white space, which is kept as it was; a hyphen does not start a new
    // word.
    EXPECT_EQ(capitalisedWords("my-tool\tx2"), "My-tool\tX2");
    // Letters beyond ASCII are raised as well, so the work can't be done byte by byte.
    EXPECT_EQ(capitalisedWords("\u00E9clair"), "\u00C9clair");
    EXPECT_EQ(capitalisedWords(""), "");
}

}  // namespace
}  // namespace vestrel
