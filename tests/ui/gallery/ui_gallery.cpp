// Renders every view (the agent views, the menu window, the pairing request
// and the welcome view) in its main states to PNG files, for people to look
// at: `ui_gallery <folder>`. Nothing is compared; fonts differ between
// machines.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "support/fixture_folder.hpp"
#include "support/model_harness.hpp"
#include "support/qt_application.hpp"
#include "ui/agent_command_editor.hpp"
#include "ui/agents_section.hpp"
#include "ui/desktop_ports.hpp"
#include "ui/menu_content.hpp"
#include "ui/pairing_request_view.hpp"
#include "ui/relay_row.hpp"
#include "ui/ui_style.hpp"
#include "ui/welcome_view.hpp"

namespace vestrel {
namespace {

using namespace std::chrono;
using Reason = AgentFinish::Reason;

// Answers as if the owner had cancelled the chooser, so no file dialog opens to hold up the
// unattended drawing.
class NoChooser final : public FileChooser {
public:
    std::optional<std::string> choose(QWidget*, const FileChoice&) override { return std::nullopt; }
};
class NoRevealer final : public FileRevealer {
public:
    void reveal(const std::string&) override {}
};

// One fixed moment stands for the present in the run records and in the clocks handed to the
// views, so the ages in the pictures don't depend on when the program runs.
const auto kNow = system_clock::time_point(seconds(1'800'000'000));

// Takes the widget as it is now, so a caller can change the model and save the same widget again
// under another name.
void save(QWidget& widget, const std::filesystem::path& folder, const std::string& name) {
    widget.show();
    QApplication::processEvents();
    // The size is fitted only after the first round of events, when pending layout work is done,
    // and the second round lets the new size take effect before the picture is taken.
    if (widget.window()) widget.window()->adjustSize();
    QApplication::processEvents();
    const auto path = folder / (name + ".png");
    widget.grab().save(QString::fromStdString(path.string()));
    std::cout << path.string() << "\n";
}

// Builds a run that began the given number of minutes before kNow. An empty outcome makes a run
// that has not finished; status and message stay empty unless given.
AgentRunRecord run(int minutesAgo, std::string command, std::string device, std::string instruction,
                   std::optional<Reason> outcome, std::optional<int32_t> status = {},
                   std::optional<std::string> message = {}) {
    AgentRunRecord record;
    record.id = Uuid::random();
    record.startedAt = kNow - minutes(minutesAgo);
    record.command = std::move(command);
    record.device = std::move(device);
    record.instruction = std::move(instruction);
    record.outcome = outcome;
    record.status = status;
    record.message = std::move(message);
    return record;
}

// Gives the model three commands and four runs that differ in how they ended: no outcome yet, exit
// status 0, exit status 2, and a refusal that carries a message instead of a status.
void fillAgents(test::ModelHarness& harness, HostModel& model) {
    model.setAgentsEnabled(true);
    model.saveAgentCommand({"1", "Echo", "/bin/echo", {}, "/tmp"});
    model.saveAgentCommand({"2", "Claude Code", "claude", {"-p", "--model", "opus 4"}, "/home/owner/Projects"});
    model.saveAgentCommand({"3", "Shell", "/bin/bash", {"-l", "-c"}, "/home/owner"});
    harness.reportRun(model, run(1, "Claude Code", "Ann's iPhone", "\n\nfix the failing test\nthen push", std::nullopt));
    harness.reportRun(model, run(4, "Echo", "Ann's iPad", "hello", Reason::exited, 0));
    harness.reportRun(model, run(30, "Shell", "Ann's iPhone", "make test", Reason::exited, 2));
    // 60 * 26 is 1560 minutes, so this run began 26 hours before kNow, on an earlier day than the
    // others. The device name holds markup and the instruction is empty.
    harness.reportRun(model, run(60 * 26, "Echo", "<b>Bob</b>", "", Reason::refused, {}, "There's nothing to send."));
}

struct Views {
    std::shared_ptr<AgentCommandPanel> panel = std::make_shared<AgentCommandPanel>(std::make_shared<NoChooser>());
    AgentViewServices agents() {
        return {panel, std::make_shared<NoRevealer>(), "/home/owner/.local/share/Quintar Host/Agent Runs.jsonl",
                [] { return kNow; }};
    }
    MenuServices menu() {
        MenuServices services;
        services.agents = agents();
        // These callbacks do nothing, so a menu that calls them neither asks the system for a
        // permission nor ends the program.
        services.requestScreenRecording = [] {};
        services.requestAccessibility = [] {};
        services.quit = [] {};
        services.appVersion = "1.0.0";
        services.now = [] { return kNow; };
        return services;
    }
};

// Each block builds its own harness and model, so commands, runs and requests from one set of
// pictures don't show up in the next.
int render(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    Views views;

    {  // Agents section: off, on without commands, on with commands and runs.
        test::ModelHarness harness;
        auto model = harness.makeModel();
        AgentsSection off(model, views.agents());
        off.setFixedWidth(Metrics::menuWidth - 32);
        save(off, folder, "agents-off");
        model->setAgentsEnabled(true);
        save(off, folder, "agents-on-empty");
        fillAgents(harness, *model);
        save(off, folder, "agents-on-with-runs");
    }
    {  // The editor: a new blank command, a preset whose program is missing, a shell.
        test::ModelHarness harness;
        auto model = harness.makeModel();
        views.panel->show(model, {"ID", "", "", {}, "/home/owner"}, true);
        save(*views.panel->window(), folder, "editor-new");
        views.panel->show(model, {"ID", "Claude Code", "claude", {"-p"}, "/home/owner"}, true);
        save(*views.panel->window(), folder, "editor-missing-program");
        views.panel->show(model, {"ID", "Shell", "/bin/bash", {"-l", "-c"}, "/home/owner/Projects"}, false);
        save(*views.panel->window(), folder, "editor-shell");
        // The panel is shared through views and outlives this block, so it is closed before the
        // harness behind its model goes.
        views.panel->hide();
    }
    {  // The menu on a desktop: plain, then busy.
        test::ModelHarness harness;
        // Set before makeModel(), so that the model starts with two paired devices; the viewers
        // below connect with the same two keys.
        harness.keyRingIssued = {"k1", "k2"};
        auto model = harness.makeModel();
        MenuContent menu(model, views.menu());
        save(menu, folder, "menu-desktop");
        harness.facts->control = false;
        auto viewer = harness.connect(*model, "Ann's iPhone", "k1");
        viewer->streamDisplay("Built-in Display", true);
        auto other = harness.connect(*model, "<i>Bob</i>'s iPad", "k2");
        other->useAgents();
        harness.runMain();
        fillAgents(harness, *model);
        // The editor has to be open before a draft can be typed. The typed link is one the editor
        // objects to, so the picture includes its message.
        menu.setUpRelay();
        QTest::keyClicks(menu.findChild<QLineEdit*>(QStringLiteral("relayDraft")),
                         QStringLiteral("ws://relay.example.com/#key"));
        save(menu, folder, "menu-desktop-busy");
    }
    {  // The menu on a laptop, with a permission missing.
        test::ModelHarness harness;
        harness.facts->macKind = MacKind::macBookAir;
        harness.facts->symbol = "macbook";
        harness.facts->recordScreen = false;
        auto model = harness.makeModel();
        MenuContent menu(model, views.menu());
        save(menu, folder, "menu-laptop");
    }
    {  // The pairing request: just shown (Allow waits), then armed; a hostile, long name.
        test::ModelHarness harness;
        auto model = harness.makeModel();
        PeerInfo peer;
        peer.deviceID = Uuid::random();
        peer.name = "Ann's iPhone";
        peer.platform = DevicePlatform::iPhone;
        harness.askToPair(*model, Uuid::random(), peer, "482913", [](bool) {});
        // The view is built from the pending request, so askToPair() has to come first, or
        // pairing() would hold nothing to read.
        PairingRequestView view(model, *model->pairing(), harness.timers());
        save(view, folder, "pairing-request-waiting");
        // Moves the harness's clock instead of waiting, which is enough to enable Allow in the
        // view that is already showing.
        harness.advance(PairingRequestView::armDelay);
        save(view, folder, "pairing-request-armed");

        peer.name = "<b>Totally Legit</b> <a href='x'>Owner's</a> iPad &amp; "
                    "<img src='/etc/passwd'> with a name that goes on and on and on and on and on and on";
        peer.platform = DevicePlatform::iPad;
        // The new request takes the place of the pending one in the same view. The code is text,
        // so its leading zeros stay: it shows as 007 007.
        harness.askToPair(*model, Uuid::random(), peer, "007007", [](bool) {});
        save(view, folder, "pairing-request-long-name");

        // Allowed, but the disk is full: the panel says the device couldn't be paired.
        peer.name = "Ann's iPad";
        harness.askToPair(*model, Uuid::random(), peer, "482913", [](bool) {});
        model->answerPairing(true, model->pairing()->id);
        // The failure has to be set up before storeKey(), which is where the key is issued. ENOSPC
        // is what leads to the wording about a full disk.
        harness.keyRing->failIssuing(Error{"No space left on device.", ENOSPC});
        (void)harness.storeKey(peer);
        save(view, folder, "pairing-failed-disk-full");
    }
    {  // The welcome view: nothing allowed yet, then everything allowed.
        test::ModelHarness harness;
        harness.facts->recordScreen = false;
        harness.facts->control = false;
        auto model = harness.makeModel();
        WelcomeView missing(model, true, [] {}, {[] {}, [] {}}, harness.timers());
        save(missing, folder, "welcome-permissions-missing");
    }
    {
        test::ModelHarness harness;
        harness.facts->macKind = MacKind::macBookPro;
        harness.facts->symbol = "macbook";
        auto model = harness.makeModel();
        WelcomeView granted(model, false, [] {}, {[] {}, [] {}}, harness.timers());
        save(granted, folder, "welcome-all-granted");
    }
    return 0;
}

}  // namespace
}  // namespace vestrel

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ui_gallery <folder for the PNG files>\n";
        return 2;
    }
    // The owner's home as the pictures show it ("~/Projects").
    setenv("HOME", "/home/owner", 1);
    // Qt needs its application object before the first widget is made, and the views are built
    // inside render().
    vestrel::test::qtApplication();
    return vestrel::render(argv[1]);
}
