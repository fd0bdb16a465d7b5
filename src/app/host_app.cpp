#include "app/host_app.hpp"

#include "app/quit_path.hpp"
#include "app/single_instance.hpp"
#include "base/log.hpp"

namespace vestrel {

HostApp::HostApp(Parts parts)
    : parts_(std::move(parts)),
      welcome_(parts_.defaults, parts_.permissions, MainActorTimers{parts_.scheduler, parts_.mainActor}) {
    const bool hasTray = parts_.desktopHasTray ? parts_.desktopHasTray() : TrayIcon::desktopHasTray();
    buildMenu(hasTray);
    if (!parts_.desktopHasTray)
        trayFollower_ = std::make_unique<TrayFollower>([this](bool present) { followTray(present); });
}

void HostApp::buildMenu(bool hasTray) {
    // The icon refers to the menu window: it goes first.
    tray_.reset();
    if (menu_) menu_->hide();
    // A window's kind (popup or not) is fixed when it is made, so the menu is made anew.
    menu_ = std::make_unique<MenuWindow>(hasTray);
    menu_->makeContent = [this]() -> QWidget* {
        if (!parts_.model) return nullptr;
        return new MenuContent(parts_.model, parts_.menu);
    };
    if (hasTray) tray_ = std::make_unique<TrayIcon>(parts_.model, *menu_);
}

void HostApp::followTray(bool present) {
    if (quitting_ || present == (tray_ != nullptr)) return;
    buildMenu(present);
    if (present) {
        hostLog().info("A tray appeared: the menu opens from its icon");
    } else {
        hostLog().info("The tray went away: the menu opens as a window");
        menu_->showWindow();
    }
}

HostApp::~HostApp() = default;

void HostApp::finishLaunching() {
    // Without a tray the menu window is the host's one surface, shown at start.
    if (!tray_) {
        hostLog().info("This desktop shows no tray icons: the menu opens as a window");
        menu_->showWindow();
    }
    if (parts_.refreshDisplayNames) parts_.refreshDisplayNames();
    std::vector<ProcessEntry> copies = terminateOlderCopies(*parts_.processes);
    if (copies.empty()) {
        startModel();
        return;
    }
    const MainActorTimers timers{parts_.scheduler, parts_.mainActor};
    OlderCopiesWait::start(
        *parts_.processes, std::move(copies),
        [this, timers](Duration delay, std::function<void()> job) {
            // One poll waits at a time: the next is asked for only once this one ran.
            olderCopiesPoll_ = timers.once(delay, std::move(job));
        },
        [this] { startModel(); });
}

void HostApp::startModel() {
    if (started_ || quitting_) return;
    started_ = true;
    parts_.model->start();
    const bool didWelcome = parts_.defaults->boolValue(HostModel::Keys::didWelcome);
    if (shouldShowWelcome(didWelcome, parts_.model->canRecordScreen(), parts_.model->canControl()))
        welcome_.show(parts_.model);
}

void HostApp::quit() {
    if (quitting_) return;
    quitting_ = true;
    // First what makes work on the worker threads, so that what follows,
    // and the threads' end after it, waits for nothing new.
    if (parts_.model) parts_.model->stop();
    if (parts_.stopServing) parts_.stopServing();
    // A save that fails was logged by its store.
    if (parts_.defaults) (void)parts_.defaults->flush();
    if (parts_.cloud) (void)parts_.cloud->flush();
    if (parts_.agents) stopAgentRunsForQuit(*parts_.agents);
    // The runs that ended have their last records written before the threads stop.
    if (parts_.runLog) parts_.runLog->queue().sync([] {});
}

}  // namespace vestrel
