#pragma once
// InputInjector: one viewer's input, posted as real input on the X display the
// host shows: the InputTranslator decides, an InputExecutor (XTest on a
// connection of its own) carries it out. Positions refer to the display the
// viewer watches (setDisplay; the main display until then), looked up through
// the DisplayServer.
//
// Any thread: handle, setDisplay and releaseAll hold the injector's lock for
// their whole run, so one viewer's events are posted in arrival order and
// never interleave with a change of display. Locking the screen (a logind
// call that may take seconds) runs on the shared worker pool instead, one
// call at a time, outside the lock. Injectors of different viewers
// share only the spare keycodes (SpareKeys), which type what the keyboard
// map lacks: a text that needs one while every one is still held stops
// there, and handle() hands back the rest with the time to wait, without
// holding any lock meanwhile. What an event did is never reported back;
// events that do nothing are logged, each kind once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/display_server.hpp"
#include "platform/input_executor.hpp"
#include "session/input/deferred_input.hpp"
#include "session/input/input_translator.hpp"
#include "session/input/spare_keys.hpp"
#include "wire/input_event.hpp"

namespace vestrel {

class InputInjector {
public:
    InputInjector(std::shared_ptr<InputExecutor> executor, std::shared_ptr<DisplayServer> displays,
                  std::shared_ptr<SpareKeys> spareKeys);
    ~InputInjector();
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    // Absent once the event is done; else the part still to type, to be
    // handled again after the wait (its keysyms need a spare key still held).
    std::optional<DeferredInput> handle(const InputEvent& event);
    // The monitor whose rectangle positions refer to (Monitor::id, DisplayInfo::id);
    // an identifier no active monitor has means the main one.
    void setDisplay(std::uint32_t displayID);
    // Lets go of every key, modifier and button this injector holds, so nothing
    // stays pressed when its viewer leaves or loses control.
    void releaseAll();

private:
    // Where a run of taps stopped early: how many keysyms it typed, and how
    // long until a spare key may be free.
    struct Stopped {
        std::size_t typed = 0;
        Duration wait{};
    };
    std::optional<Stopped> execute(const input::Plan& plan);
    std::optional<Stopped> execute(const input::Operation& operation);
    void pressKey(std::uint32_t keysym, bool down);
    std::optional<Stopped> tapKeys(const std::vector<std::uint32_t>& keysyms);
    void perform(input::DesktopAction action);
    void lockScreenInBackground();
    void ensureBounds();
    void logOnce(const std::string& what);

    std::shared_ptr<InputExecutor> executor_;
    std::shared_ptr<DisplayServer> displays_;
    const std::shared_ptr<SpareKeys> spareKeys_;
    std::mutex lock_;
    // Guarded by lock_:
    input::InputTranslator translator_;
    std::optional<std::uint32_t> displayID_;  // absent: the main display
    bool boundsKnown_ = false;
    std::set<std::string> logged_;

    struct ScreenLock {
        std::atomic<bool> inFlight{false};
        std::atomic<bool> failureLogged{false};
    };
    const std::shared_ptr<ScreenLock> screenLock_ = std::make_shared<ScreenLock>();
};

// An injector on the host's X display ($DISPLAY), with an executor of its own.
std::shared_ptr<InputInjector> makeInputInjector(std::shared_ptr<DisplayServer> displays,
                                                 std::shared_ptr<SpareKeys> spareKeys);

}  // namespace vestrel
