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

InputInjector::InputInjector(std::shared_ptr<InputExecutor> executor, std::shared_ptr<DisplayServer> displays,
                             std::shared_ptr<SpareKeys> spareKeys)
    : executor_(std::move(executor)), displays_(std::move(displays)), spareKeys_(std::move(spareKeys)) {}

InputInjector::~InputInjector() { releaseAll(); }

std::optional<DeferredInput> InputInjector::handle(const InputEvent& event) {
    bool locksScreen = false;
    std::optional<DeferredInput> deferred;
    {
        std::lock_guard guard(lock_);
        if (!executor_->isConnected()) {
            logOnce("Input: no X display to post to; viewers' input is ignored");
            return std::nullopt;
        }
        std::optional<PointerPosition> pointer;
        if (event.is<InputEvent::PointerAbsolute>() || event.is<InputEvent::PointerRelative>()) ensureBounds();
        if (input::InputTranslator::needsPointerPosition(event)) pointer = executor_->pointerPosition();
        auto plan = translator_.translate(event, pointer);
        locksScreen = std::erase(plan.operations, input::Operation(input::Desktop{input::DesktopAction::lockScreen})) > 0;
        if (auto stopped = execute(plan)) {
            // A text goes on after what was typed; anything else (one key
            // tapped, as a media key) had nothing typed and comes again whole.
            const auto* text = event.as<InputEvent::Text>();
            InputEvent rest = event;
            if (text && stopped->typed > 0) {
                rest = InputEvent::Text{std::string(input::textAfterKeysyms(text->text, stopped->typed))};
            }
            deferred = DeferredInput{std::move(rest), stopped->wait};
        }
    }
    if (locksScreen) lockScreenInBackground();
    return deferred;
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

std::optional<InputInjector::Stopped> InputInjector::execute(const input::Plan& plan) {
    if (plan.ignored) logOnce("Input ignored: " + plan.ignored->reason);
    if (plan.operations.empty() || !executor_->isConnected()) return std::nullopt;
    std::optional<Stopped> stopped;
    // The operations after a stopped run still go: they hold the viewer's modifiers again.
    for (const auto& operation : plan.operations) {
        if (auto early = execute(operation)) stopped = early;
    }
    executor_->flush();
    return stopped;
}

std::optional<InputInjector::Stopped> InputInjector::execute(const input::Operation& operation) {
    return std::visit(Overloaded{
                          [&](const input::MovePointer& move) -> std::optional<Stopped> {
                              executor_->movePointer(move.x, move.y);
                              return std::nullopt;
                          },
                          [&](const input::PressButton& press) -> std::optional<Stopped> {
                              executor_->pressButton(press.button, press.down);
                              return std::nullopt;
                          },
                          [&](const input::PressKey& press) -> std::optional<Stopped> {
                              pressKey(press.keysym, press.down);
                              return std::nullopt;
                          },
                          [&](const input::TapKeys& tap) { return tapKeys(tap.keysyms); },
                          [&](const input::Desktop& desktop) -> std::optional<Stopped> {
                              perform(desktop.action);
                              return std::nullopt;
                          },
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

std::optional<InputInjector::Stopped> InputInjector::tapKeys(const std::vector<std::uint32_t>& keysyms) {
    // A keysym found on a spare keycode is there for a while only: it is
    // typed through the spare keys, which know how long.
    std::map<std::uint32_t, std::optional<KeyLocation>> located;
    for (std::uint32_t keysym : keysyms) {
        if (located.contains(keysym)) continue;
        auto location = executor_->findKey(keysym);
        if (location && spareKeys_->isSpare(location->keycode)) location.reset();
        located[keysym] = location;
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
    // The spare keys this run took; their holds start once the server has
    // handled the keys typed with them (the lease ends after the sync below).
    auto lease = spareKeys_->lease();
    std::map<std::uint32_t, std::uint8_t> spare;
    std::optional<Stopped> stopped;
    for (std::size_t next = 0; next < keysyms.size() && !stopped; ++next) {
        const std::uint32_t keysym = keysyms[next];
        if (const auto& key = located[keysym]) {
            tap(*key);
            continue;
        }
        auto it = spare.find(keysym);
        if (it == spare.end()) {
            auto key = lease.keyFor(keysym);
            if (key.wait) {
                stopped = Stopped{next, *key.wait};
                continue;
            }
            if (!key.keycode) {
                logOnce("Input: no spare key to type keysym " + hex(keysym) + "; skipped");
                continue;
            }
            it = spare.emplace(keysym, *key.keycode).first;
        }
        tap(KeyLocation{it->second, false, false});
    }
    if (!spare.empty()) executor_->sync();
    return stopped;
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

std::shared_ptr<InputInjector> makeInputInjector(std::shared_ptr<DisplayServer> displays,
                                                 std::shared_ptr<SpareKeys> spareKeys) {
    return std::make_shared<InputInjector>(makeX11InputExecutor(), std::move(displays), std::move(spareKeys));
}

}  // namespace vestrel
