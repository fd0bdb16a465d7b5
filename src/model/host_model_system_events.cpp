// System events: the screens changing, waking from sleep and this user's
// session losing or regaining the console. Each reaches the model through a
// hop to the main actor that holds it weakly; the model stops the watchers
// when it goes.

#include "base/log.hpp"
#include "model/host_model.hpp"
#include "platform/screen_change_monitor.hpp"
#include "platform/session_events.hpp"

namespace vestrel {

void HostModel::observeSystemEvents() {
    if (auto screens = services_.screenChanges) {
        // The display names are rebuilt off the main actor, and even when the
        // model is gone: other readers of the cache (the sessions) still want
        // the new names. The model hears of the change once they are in.
        screens->start([status = services_.status, changed = hop<>([](HostModel& model) { model.screensChanged(); })] {
            status->refreshDisplayNames(changed);
        });
    }
    if (auto session = services_.sessionEvents) {
        SessionEventHandlers handlers;
        handlers.woke = hop<>([](HostModel& model) { model.didWake(); });
        // Losing and regaining the console lead to the same fresh reading.
        handlers.activeChanged = hop<>([](HostModel& model) { model.services_.status->refresh(); });
        session->start(std::move(handlers));
    }
}

void HostModel::stopSystemEvents() {
    if (services_.screenChanges) services_.screenChanges->stop();
    if (services_.sessionEvents) services_.sessionEvents->stop();
}

void HostModel::screensChanged() {
    assertOnMainActor();
    // Fresh content is fetched at once only when someone may be shown the screen.
    services_.facts->invalidateShareableContent(canRecordScreen_ && !sessions_.empty());
    checkReadiness();  // the display fact may have changed
}

void HostModel::didWake() {
    assertOnMainActor();
    hostLog().info("Woke from sleep");
    reloadAccountKeyInBackground();
    nudgeRelay("Woke from sleep");
}

void HostModel::reloadAccountKeyInBackground() {
    // Reading the keychain may block; a new account key is reported through
    // the key ring's own callback, which hops back to the model.
    services_.background([keyRing = keyRing_] { keyRing->reloadAccountKey(); });
}

}  // namespace vestrel
