#pragma once
// HostApp: what the application does around its model. It gives the menu
// window its content (a fresh MenuContent over the model on every show). At
// launch it shows the tray icon (or, on a desktop without a tray, the menu
// window; a tray that comes or goes later is followed), rebuilds the display
// names, asks older copies of itself to quit
// and, at once or once they are gone, starts the model and shows the welcome
// window unless the welcome was completed and both permissions are granted.
// At quit, in this order: what makes new work stops (the model's watchers,
// status readings, relay client and heartbeat, then the listener and the
// connections), the settings still waiting are saved, every agent run is
// stopped (what still runs 2 s later is killed) and the runs' last records
// are written. The caller then stops the worker threads and only then
// destroys the stores they write to.
//
// Main actor.

#include <functional>
#include <memory>

#include "agents/agent_host.hpp"
#include "agents/agent_run_log.hpp"
#include "app/menu_window.hpp"
#include "app/process_table.hpp"
#include "app/qt_main_actor.hpp"
#include "app/tray_follower.hpp"
#include "app/tray_icon.hpp"
#include "app/welcome_window.hpp"
#include "model/host_model.hpp"
#include "platform/cloud_key_value_store.hpp"
#include "model/main_actor_timer.hpp"
#include "platform/user_defaults.hpp"
#include "ui/menu_content.hpp"

namespace vestrel {

class HostApp {
public:
    struct Parts {
        std::shared_ptr<MainActor> mainActor;
        // The one scheduler every component runs on; times the wait for older copies.
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<ProcessTable> processes;
        std::shared_ptr<UserDefaults> defaults;
        // Rebuilds the screens' names off the main actor (at launch).
        std::function<void()> refreshDisplayNames;
        std::shared_ptr<HostModel> model;
        std::shared_ptr<AgentHost> agents;
        // Where the runs' records go; waited for at quit.
        std::shared_ptr<AgentRunLog> runLog;
        std::shared_ptr<CloudKeyValueStore> cloud;
        // Stops what brings new work at quit: the listener and the connections.
        std::function<void()> stopServing;
        WelcomeView::PermissionRequests permissions;
        // What the menu's content asks of the application and the desktop.
        MenuServices menu;
        // Whether the desktop shows tray icons (QSystemTrayIcon's answer by default).
        std::function<bool()> desktopHasTray;
    };

    explicit HostApp(Parts parts);
    ~HostApp();
    HostApp(const HostApp&) = delete;
    HostApp& operator=(const HostApp&) = delete;

    // The launch, in the order above; returns before the model starts when
    // older copies were asked to quit.
    void finishLaunching();
    // The quit path (QApplication::aboutToQuit), in the order above. Runs once.
    void quit();

    bool modelStarted() const { return started_; }
    WelcomeWindow& welcome() { return welcome_; }
    MenuWindow& menu() { return *menu_; }
    TrayIcon* tray() { return tray_.get(); }

private:
    void startModel();
    // Builds the menu window (a popup under a tray icon, else a window) anew.
    void buildMenu(bool hasTray);
    void followTray(bool present);

    Parts parts_;
    WelcomeWindow welcome_;
    std::unique_ptr<MenuWindow> menu_;
    std::unique_ptr<TrayIcon> tray_;
    // A tray that comes or goes after start: the icon and a popup menu, or the menu as a window.
    std::unique_ptr<TrayFollower> trayFollower_;
    std::shared_ptr<MainActorTimer> olderCopiesPoll_;
    bool started_ = false;
    bool quitting_ = false;
};

}  // namespace vestrel
