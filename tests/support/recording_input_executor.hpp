#pragma once
// RecordingInputExecutor: an InputExecutor that records what it was asked to
// do, as readable lines ("move 10 20", "button 1 down", "key 38 down",
// "bind 0x1000e9 -> 250", "unbind 250", "flush", "sync", "desktop next"), against a small
// keyboard map of its own: the US letters and digits, the modifiers, Return,
// Tab, Super, Print and the media keys, with a few spare keycodes.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_executor.hpp"

namespace vestrel::test {

class RecordingInputExecutor final : public InputExecutor {
public:
    RecordingInputExecutor();

    // Scripting.
    bool connected = true;
    std::optional<PointerPosition> pointer = PointerPosition{0, 0};
    std::map<std::uint32_t, KeyLocation> keymap;  // keysym -> key
    std::vector<std::uint8_t> spareKeycodes;      // the empty keycodes, in this order
    bool hasWindowManager = true;
    bool hasLogind = true;
    bool hasDpms = true;
    bool capsLock = false;
    // Runs inside lockScreen() before it is recorded (a logind that takes its time).
    std::function<void()> whileLockingScreen;

    // What was asked, in order; flushes are recorded too.
    std::vector<std::string> calls() const;
    // The calls since the last take, then forgets them.
    std::vector<std::string> takeCalls();
    // Keycodes pressed and not released, and buttons likewise.
    std::vector<std::uint8_t> keysDown() const;
    std::vector<unsigned> buttonsDown() const;

    bool isConnected() override;
    std::optional<PointerPosition> pointerPosition() override;
    void movePointer(int x, int y) override;
    void pressButton(unsigned button, bool down) override;
    std::optional<KeyLocation> findKey(std::uint32_t keysym) override;
    void pressKey(std::uint8_t keycode, bool down) override;
    bool capsLockOn() override;
    std::vector<std::uint8_t> emptyKeycodes() override;
    void mapKeycode(std::uint8_t keycode, std::uint32_t keysym) override;
    void flush() override;
    void sync() override;
    bool toggleShowingDesktop() override;
    bool switchDesktop(int step) override;
    bool lockScreen() override;
    bool sleepDisplay() override;

private:
    void record(std::string call);

    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    std::size_t taken_ = 0;
    std::map<std::uint8_t, bool> keys_;
    std::map<unsigned, bool> buttons_;
};

}  // namespace vestrel::test
