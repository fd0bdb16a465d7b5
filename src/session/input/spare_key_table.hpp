#pragma once
// SpareKeyTable: which spare keycode (one the keyboard map leaves empty)
// types a keysym the map lacks, and when a keycode's binding may change.
//
// An X client translates a key event with the keyboard map it holds when it
// reads the event, not the one the server had when the key was pressed; a
// toolkit that reads its queue a little later must still find the keysym
// there. So a keycode keeps its binding for `hold` after the last key event
// that used it, whatever would change it: another keysym, idle typing, the
// session's end. Keycodes are rebound least recently used first; a keysym
// that finds none past its hold waits (retryAt). Once typing has been idle
// past the hold every binding goes back at once; at quit, all of them at once
// whatever their holds.
//
// No I/O and no clock of its own: the caller passes the time and carries out
// the binding changes it is told. Not thread-safe: SpareKeys calls it under
// its lock.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "base/scheduler.hpp"

namespace vestrel::input {

class SpareKeyTable {
public:
    explicit SpareKeyTable(Duration hold);

    // Whether the spare keycodes are known; they are learned (setKeycodes)
    // before the first take, and again after the bindings went back, in case
    // the keyboard map changed meanwhile.
    bool knowsKeycodes() const { return knowsKeycodes_; }
    // The keycodes the keyboard map leaves empty, most preferred first.
    void setKeycodes(const std::vector<std::uint8_t>& keycodes);
    // Whether the keycode was ever a spare one: a key found there is ours,
    // whatever a client's (perhaps stale) copy of the map says.
    bool isSpare(std::uint8_t keycode) const { return everSpare_.contains(keycode); }

    struct Take {
        enum class Outcome {
            granted,  // type with `keycode`, bound to the keysym first when `bind` says so
            wait,     // every keycode is held: try again at `retryAt`
            none,     // no spare keycode at all (or the table is closed): the keysym can't be typed
        };
        Outcome outcome = Outcome::none;
        std::uint8_t keycode = 0;
        bool bind = false;
        MonotonicTime retryAt{};
    };
    // A keycode for the keysym: the one bound to it already, else the least
    // recently used one whose hold has passed. A granted keycode is held
    // until release(), however long that takes.
    Take take(std::uint32_t keysym, MonotonicTime now);
    // The key events typed with a taken keycode have been handled by the
    // server: its hold runs from now. Once per take.
    void release(std::uint8_t keycode, MonotonicTime now);

    // When typing will have been idle past the hold, if anything is bound
    // and no keycode is taken (a release says when again).
    std::optional<MonotonicTime> idleRestoreAt() const;
    // The bound keycodes to empty now, forgotten as bound: all of them once
    // typing has been idle past the hold, none before.
    std::vector<std::uint8_t> restoreIfIdle(MonotonicTime now);
    // Every bound keycode, at once; afterwards nothing is granted any more (quit).
    std::vector<std::uint8_t> restoreAllAndClose();

private:
    struct Slot {
        std::uint8_t keycode = 0;
        std::optional<std::uint32_t> keysym;   // bound to it now
        std::optional<MonotonicTime> lastUse;  // absent: never used since learned
        int taken = 0;
    };
    bool free(const Slot& slot, MonotonicTime now) const;
    std::vector<std::uint8_t> unbindAll();

    const Duration hold_;
    std::vector<Slot> slots_;
    std::set<std::uint8_t> everSpare_;
    bool knowsKeycodes_ = false;
    bool closed_ = false;
};

}  // namespace vestrel::input
