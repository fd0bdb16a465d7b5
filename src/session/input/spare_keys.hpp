#pragma once
// SpareKeys: the spare keycodes of this process, which every injector shares
// (they are the X server's, not one connection's). It carries out what the
// SpareKeyTable decides on an X connection of its own (an InputExecutor used
// only for the keyboard map): binds a keysym to a keycode before its key is
// typed, empties the bound keycodes once typing has been idle past the hold
// (a timer on the scheduler), and all of them at quit (restoreAllAndClose).
//
// Any thread: its lock guards the table and the mapping connection for one
// decision and the map change it needs, never across a piece of text; the
// idle restore runs on its own queue ("app.quintar.sparekeys").

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/scheduler.hpp"
#include "base/serial_queue.hpp"
#include "platform/input_executor.hpp"
#include "session/input/spare_key_table.hpp"

namespace vestrel {

// How long a spare keycode keeps its keysym after the last key event that
// used it: long enough for a client that reads its queue a little late.
inline constexpr Duration kSpareKeyHold = std::chrono::seconds(1);

class SpareKeys : public std::enable_shared_from_this<SpareKeys> {
public:
    // openMapping opens the connection the keyboard map is changed on, at
    // the first keysym that needs a spare key (the host's display by default).
    static std::shared_ptr<SpareKeys> make(std::shared_ptr<Scheduler> scheduler,
                                           std::function<std::shared_ptr<InputExecutor>()> openMapping = {},
                                           Duration hold = kSpareKeyHold);
    // Empties whatever is still bound (a process that never quit through the quit path).
    ~SpareKeys();
    SpareKeys(const SpareKeys&) = delete;
    SpareKeys& operator=(const SpareKeys&) = delete;

    // The spare keys one piece of typing took. Its keycodes' holds start when
    // it ends (end(), or its destruction): after the key events typed with
    // them were handled by the server.
    class Lease {
    public:
        explicit Lease(std::shared_ptr<SpareKeys> keys) : keys_(std::move(keys)) {}
        ~Lease() { end(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        struct Key {
            std::optional<std::uint8_t> keycode;  // bound to the keysym now
            std::optional<Duration> wait;         // none free yet: try again after this
        };
        // Neither a keycode nor a wait: the keysym can't be typed (no spare
        // keycode on this keyboard, or the host is quitting).
        Key keyFor(std::uint32_t keysym);
        void end();

    private:
        std::shared_ptr<SpareKeys> keys_;
        std::vector<std::uint8_t> taken_;
    };
    Lease lease() { return Lease(shared_from_this()); }

    // Whether a key found on the keyboard map at this keycode is one of ours.
    bool isSpare(std::uint8_t keycode);

    // At quit: every binding goes back now and no keysym gets a spare key
    // any more. The mapping connection is closed.
    void restoreAllAndClose();

private:
    SpareKeys(std::shared_ptr<Scheduler> scheduler, std::function<std::shared_ptr<InputExecutor>()> openMapping,
              Duration hold);
    input::SpareKeyTable::Take take(std::uint32_t keysym);
    void release(const std::vector<std::uint8_t>& keycodes);
    // Guarded by lock_:
    void armIdleRestore();
    void restoreIfIdle();
    void unbind(const std::vector<std::uint8_t>& keycodes);
    InputExecutor* mapping();

    const std::shared_ptr<Scheduler> scheduler_;
    const std::function<std::shared_ptr<InputExecutor>()> openMapping_;
    SerialQueue queue_{"app.quintar.sparekeys"};
    std::mutex lock_;
    // Guarded by lock_:
    input::SpareKeyTable table_;
    std::shared_ptr<InputExecutor> mapping_;
    bool mappingOpened_ = false;
    bool restoreArmed_ = false;
    ScheduledJob restoreJob_;
};

}  // namespace vestrel
