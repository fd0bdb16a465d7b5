#include "session/input/input_injector.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include <boost/asio/post.hpp>

#include "base/log.hpp"
#include "base/serial_queue_executor.hpp"

namespace vestrel {
namespace {

constexpr std::size_t kMostLoggedKinds = 256;

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::optional<input::Rect> rectOf(const std::vector<Monitor>& monitors, std::optional<std::uint32_t> id) {
    const Monitor* chosen = nullptr;
    if (id) {
        auto it = std::find_if(monitors.begin(), monitors.end(), [&](const Monitor& m) { return m.id == *id; });
        if (it != monitors.end()) chosen = &*it;
    }
    if (!chosen) {
        auto main = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
        chosen = main != monitors.end() ? &*main : monitors.empty() ? nullptr : &monitors.front();
    }
    if (!chosen) return std::nullopt;
    return input::Rect{chosen->x, chosen->y, chosen->width, chosen->height};
}

}  // namespace

InputInjector::InputInjector(std::shared_ptr<InputExecutor> executor, std::shared_ptr<DisplayServer> displays)
    : executor_(std::move(executor)), displays_(std::move(displays)) {}

InputInjector::~InputInjector() { releaseAll(); }

void InputInjector::handle(const InputEvent& event) {
    bool locksScreen = false;
    {
        std::lock_guard guard(lock_);
        if (!executor_->isConnected()) {
            logOnce("Input: no X display to post to; viewers' input is ignored");
            return;
        }
        std::optional<PointerPosition> pointer;
        if (event.is<InputEvent::PointerAbsolute>() || event.is<InputEvent::PointerRelative>()) ensureBounds();
        if (input::InputTranslator::needsPointerPosition(event)) pointer = executor_->pointerPosition();
        auto plan = translator_.translate(event, pointer);
        locksScreen = std::erase(plan.operations, input::Operation(input::Desktop{input::DesktopAction::lockScreen})) > 0;
        execute(plan);
    }
    if (locksScreen) lockScreenInBackground();
}

void InputInjector::lockScreenInBackground() {
    // The screen is being locked already: a repeat adds nothing.
    if (screenLock_->inFlight.exchange(true)) return;
    // logind may take up to its time limit to answer; the viewer's input and
    // the injector's lock don't wait for it.
    boost::asio::post(sharedWorkerPool(), [executor = executor_, state = screenLock_] {
        bool done = executor->lockScreen();
        state->inFlight = false;
        if (!done && !state->failureLogged.exchange(true)) {
            hostLog().info("Input: locking the screen needs a logind session; nothing done");
        }
    });
}

void InputInjector::setDisplay(std::uint32_t displayID) {
    // The monitor list is read before taking the lock: it costs a round trip to the server.
    auto bounds = rectOf(displays_->activeMonitors(), displayID);
    std::lock_guard guard(lock_);
    displayID_ = displayID;
    translator_.setBounds(bounds);
    boundsKnown_ = true;
}

void InputInjector::releaseAll() {
    std::lock_guard guard(lock_);
    if (!translator_.holdsAnything()) return;
    execute(translator_.releaseAll());
}

void InputInjector::ensureBounds() {
    if (boundsKnown_) return;
    translator_.setBounds(rectOf(displays_->activeMonitors(), displayID_));
    boundsKnown_ = true;
}

void InputInjector::execute(const input::Plan& plan) {
    if (plan.ignored) logOnce("Input ignored: " + plan.ignored->reason);
    if (plan.operations.empty() || !executor_->isConnected()) return;
    for (const auto& operation : plan.operations) execute(operation);
    executor_->flush();
}

void InputInjector::execute(const input::Operation& operation) {
    std::visit(Overloaded{
                   [&](const input::MovePointer& move) { executor_->movePointer(move.x, move.y); },
                   [&](const input::PressButton& press) { executor_->pressButton(press.button, press.down); },
                   [&](const input::PressKey& press) { pressKey(press.keysym, press.down); },
                   [&](const input::TapKeys& tap) { tapKeys(tap.keysyms); },
                   [&](const input::Desktop& desktop) { perform(desktop.action); },
               },
               operation);
}

void InputInjector::pressKey(std::uint32_t keysym, bool down) {
    auto location = executor_->findKey(keysym);
    if (!location) {
        logOnce("Input ignored: the keyboard map has no key for keysym " + hex(keysym));
        return;
    }
    executor_->pressKey(location->keycode, down);
}

void InputInjector::tapKeys(const std::vector<std::uint32_t>& keysyms) {
    std::map<std::uint32_t, std::optional<KeyLocation>> located;
    for (std::uint32_t keysym : keysyms) {
        if (!located.contains(keysym)) located[keysym] = executor_->findKey(keysym);
    }
    auto shift = executor_->findKey(XK_Shift_L);
    // Text is typed as written whatever the owner's Caps Lock says: with it on,
    // a letter is reached with Shift the other way round.
    bool capsLock = std::any_of(located.begin(), located.end(), [](const auto& entry) {
        return entry.second && entry.second->cased;
    }) && executor_->capsLockOn();
    auto tap = [&](KeyLocation key) {
        bool withShift = (key.shifted != (capsLock && key.cased)) && shift;
        if (withShift) executor_->pressKey(shift->keycode, true);
        executor_->pressKey(key.keycode, true);
        executor_->pressKey(key.keycode, false);
        if (withShift) executor_->pressKey(shift->keycode, false);
    };
    std::size_t next = 0;
    while (next < keysyms.size()) {
        // Spare keys for every missing keysym from here on, in order of first use;
        // the executor binds as many as it has and the run goes as far as they reach.
        std::vector<std::uint32_t> missing;
        for (std::size_t i = next; i < keysyms.size(); ++i) {
            if (!located[keysyms[i]] && std::find(missing.begin(), missing.end(), keysyms[i]) == missing.end()) {
                missing.push_back(keysyms[i]);
            }
        }
        std::map<std::uint32_t, std::uint8_t> spare;
        if (!missing.empty()) {
            auto keycodes = executor_->bindSpareKeys(missing);
            for (std::size_t i = 0; i < keycodes.size(); ++i) spare[missing[i]] = keycodes[i];
        }
        for (; next < keysyms.size(); ++next) {
            if (const auto& key = located[keysyms[next]]) {
                tap(*key);
            } else if (auto it = spare.find(keysyms[next]); it != spare.end()) {
                tap(KeyLocation{it->second, false});
            } else {
                break;
            }
        }
        if (!spare.empty()) executor_->restoreSpareKeys();
        if (spare.empty() && next < keysyms.size()) {
            logOnce("Input: no spare key to type keysym " + hex(keysyms[next]) + "; skipped");
            ++next;
        }
    }
}

void InputInjector::perform(input::DesktopAction action) {
    bool done = false;
    const char* what = "";
    switch (action) {
    case input::DesktopAction::toggleShowDesktop:
        done = executor_->toggleShowingDesktop();
        what = "showing the desktop needs a window manager that offers it";
        break;
    case input::DesktopAction::previousDesktop:
    case input::DesktopAction::nextDesktop:
        done = executor_->switchDesktop(action == input::DesktopAction::nextDesktop ? 1 : -1);
        what = "moving between workspaces needs a window manager that offers them";
        break;
    case input::DesktopAction::lockScreen:
        // Taken out of the plan by handle(): it runs in the background.
        return;
    case input::DesktopAction::sleepDisplay:
        done = executor_->sleepDisplay();
        what = "display sleep needs the X server's DPMS extension";
        break;
    }
    if (!done) logOnce(std::string("Input: ") + what + "; nothing done");
}

void InputInjector::logOnce(const std::string& what) {
    // A viewer sending every key code there is still gets a bounded log.
    if (logged_.size() < kMostLoggedKinds && logged_.insert(what).second) hostLog().info("{}", what);
}

std::shared_ptr<InputInjector> makeInputInjector(std::shared_ptr<DisplayServer> displays) {
    return std::make_shared<InputInjector>(makeX11InputExecutor(), std::move(displays));
}

}  // namespace vestrel
