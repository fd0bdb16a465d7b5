#pragma once
// XLateKeyReader: a test client on an X display that reads typed keys the way
// a toolkit does, but late: a focused window over the whole screen whose
// thread reads its event queue only every `period` (250 ms by default),
// holds the keyboard map from its start and follows its changes with
// XRefreshKeyboardMapping on MappingNotify, and translates each key press
// with XLookupString, with the map it holds when it reads the press. What a press meant when it was sent doesn't count.

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vestrel::test {

class XLateKeyReader {
public:
    explicit XLateKeyReader(const std::string& displayName,
                            std::chrono::milliseconds period = std::chrono::milliseconds(250));
    ~XLateKeyReader();
    XLateKeyReader(const XLateKeyReader&) = delete;
    XLateKeyReader& operator=(const XLateKeyReader&) = delete;

    // False when the display or the window couldn't be had.
    bool ok() const { return reading_.joinable(); }
    // The keyboard map's empty keycodes (no keysym on any level), read at start.
    std::size_t emptyKeycodesAtStart() const { return emptyKeycodes_; }
    // The empty keycodes of the display's keyboard map now.
    static std::size_t countEmptyKeycodes(Display* display);
    // The keysyms of the key presses read so far, in order, modifier keys
    // left out (NoSymbol for a key the client's map had nothing on).
    std::vector<unsigned long> keysyms() const;
    // For each of those presses, how long after the server handled it the
    // client translated it (the press's server time against the reader's
    // clock, both the system's monotonic clock).
    std::vector<std::chrono::milliseconds> delays() const;
    // For each of those presses, its keycode.
    std::vector<int> keycodes() const;

private:
    void read();

    Display* display_ = nullptr;
    Window window_ = 0;
    std::size_t emptyKeycodes_ = 0;
    const std::chrono::milliseconds period_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<unsigned long> keysyms_;             // guarded by lock_
    std::vector<std::chrono::milliseconds> delays_;  // guarded by lock_
    std::vector<int> keycodes_;                      // guarded by lock_
    std::thread reading_;
};

}  // namespace vestrel::test
