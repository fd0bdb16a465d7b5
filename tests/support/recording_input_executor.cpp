/*
 * Stands in for an X input back end: key lookups are answered from a made-up keymap, and actions
 * are appended to a text log instead of being performed. Methods that act take lock_, update any
 * state they touch and then call record. Flags such as hasWindowManager only choose the answer;
 * the call is logged either way.
 */
#include "support/recording_input_executor.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cstdio>

namespace vestrel::test {
namespace {

std::string hex(std::uint32_t value) {
    // Ten characters at most ("0x" and eight digits) plus the terminator, so nothing is cut off.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace

RecordingInputExecutor::RecordingInputExecutor() {
    // Letters on keycodes 38.. (lower case plain, upper case shifted), digits on 10..
    for (int i = 0; i < 26; ++i) {
        // Both cases share a keycode: for i = 2, XK_c is keycode 40 plain and XK_C is keycode 40
        // shifted.
        keymap[static_cast<std::uint32_t>(XK_a + i)] = {static_cast<std::uint8_t>(38 + i), false, true};
        keymap[static_cast<std::uint32_t>(XK_A + i)] = {static_cast<std::uint8_t>(38 + i), true, true};
    }
    for (int i = 0; i < 10; ++i) keymap[static_cast<std::uint32_t>(XK_0 + i)] = {static_cast<std::uint8_t>(10 + i), false};
    keymap[XK_space] = {65, false};
    // The same keycode as the digit 1 (10 + 1), but shifted.
    keymap[XK_exclam] = {11, true};
    keymap[XK_Return] = {36, false};
    keymap[XK_Tab] = {23, false};
    keymap[XK_Shift_L] = {100, false};
    keymap[XK_Shift_R] = {101, false};
    keymap[XK_Control_L] = {102, false};
    keymap[XK_Control_R] = {103, false};
    keymap[XK_Alt_L] = {104, false};
    keymap[XK_Alt_R] = {105, false};
    keymap[XK_Caps_Lock] = {106, false};
    keymap[XK_Super_L] = {133, false};
    keymap[XK_Print] = {107, false};
    keymap[XK_Left] = {113, false};
    keymap[XF86XK_AudioRaiseVolume] = {123, false};
    keymap[XF86XK_AudioMute] = {121, false};
    // Above each keycode mapped here (the highest is 133), so a bind in the log can't be mistaken
    // for one of those keys.
    spareKeycodes = {250, 251, 252};
}

// Takes no lock; its callers already hold lock_.
void RecordingInputExecutor::record(std::string call) { calls_.push_back(std::move(call)); }

std::vector<std::string> RecordingInputExecutor::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

// Returns the calls logged since the previous takeCalls and moves the taken_ mark to the end.
// calls_ itself is kept, so calls() still gives the whole history. With five calls logged and
// taken_ at 3, it returns the last two and sets taken_ to 5.
std::vector<std::string> RecordingInputExecutor::takeCalls() {
    std::lock_guard guard(lock_);
    std::vector<std::string> result(calls_.begin() + static_cast<std::ptrdiff_t>(taken_), calls_.end());
    taken_ = calls_.size();
    return result;
}

// keys_ holds the last state of each keycode, so a released key still has an entry and must be
// skipped. A key pressed twice is listed once, and one release clears it.
std::vector<std::uint8_t> RecordingInputExecutor::keysDown() const {
    std::lock_guard guard(lock_);
    std::vector<std::uint8_t> down;
    for (auto [key, isDown] : keys_) {
        if (isDown) down.push_back(key);
    }
    return down;
}

std::vector<unsigned> RecordingInputExecutor::buttonsDown() const {
    std::lock_guard guard(lock_);
    std::vector<unsigned> down;
    for (auto [button, isDown] : buttons_) {
        if (isDown) down.push_back(button);
    }
    return down;
}

bool RecordingInputExecutor::isConnected() {
    std::lock_guard guard(lock_);
    return connected;
}

std::optional<PointerPosition> RecordingInputExecutor::pointerPosition() {
    std::lock_guard guard(lock_);
    return pointer;
}

void RecordingInputExecutor::movePointer(int x, int y) {
    std::lock_guard guard(lock_);
    // Later pointerPosition calls answer with this point, in place of what the test had set.
    pointer = PointerPosition{x, y};
    record("move " + std::to_string(x) + " " + std::to_string(y));
}

void RecordingInputExecutor::pressButton(unsigned button, bool down) {
    std::lock_guard guard(lock_);
    buttons_[button] = down;
    record("button " + std::to_string(button) + (down ? " down" : " up"));
}

// Lookups aren't logged; a keysym missing from keymap gives nullopt.
std::optional<KeyLocation> RecordingInputExecutor::findKey(std::uint32_t keysym) {
    std::lock_guard guard(lock_);
    auto it = keymap.find(keysym);
    if (it == keymap.end()) return std::nullopt;
    return it->second;
}

void RecordingInputExecutor::pressKey(std::uint8_t keycode, bool down) {
    std::lock_guard guard(lock_);
    keys_[keycode] = down;
    record("key " + std::to_string(keycode) + (down ? " down" : " up"));
}

bool RecordingInputExecutor::capsLockOn() {
    std::lock_guard guard(lock_);
    return capsLock;
}

// The list stays the same after mapKeycode, which doesn't take bound keycodes out of it.
std::vector<std::uint8_t> RecordingInputExecutor::emptyKeycodes() {
    std::lock_guard guard(lock_);
    return spareKeycodes;
}

// Only logs: keymap is untouched, so findKey won't find the new binding. Keysym 0 means unbind.
// For example, keycode 250 with keysym 0x20ac logs "bind 0x20ac -> 250", and with 0 it logs
// "unbind 250".
void RecordingInputExecutor::mapKeycode(std::uint8_t keycode, std::uint32_t keysym) {
    std::lock_guard guard(lock_);
    record(keysym == 0 ? "unbind " + std::to_string(keycode) : "bind " + hex(keysym) + " -> " + std::to_string(keycode));
}

void RecordingInputExecutor::flush() {
    std::lock_guard guard(lock_);
    record("flush");
}

void RecordingInputExecutor::sync() {
    std::lock_guard guard(lock_);
    record("sync");
}

bool RecordingInputExecutor::toggleShowingDesktop() {
    std::lock_guard guard(lock_);
    record("desktop show");
    return hasWindowManager;
}

bool RecordingInputExecutor::switchDesktop(int step) {
    std::lock_guard guard(lock_);
    // Only the sign is logged: -1 and -3 both give "desktop previous", and 0 counts as next.
    record(step < 0 ? "desktop previous" : "desktop next");
    return hasWindowManager;
}

bool RecordingInputExecutor::lockScreen() {
    // Runs before lock_ is taken, so the hook may call this object's methods; what they log comes
    // ahead of "lock screen".
    if (whileLockingScreen) whileLockingScreen();
    std::lock_guard guard(lock_);
    record("lock screen");
    return hasLogind;
}

bool RecordingInputExecutor::sleepDisplay() {
    std::lock_guard guard(lock_);
    record("sleep display");
    return hasDpms;
}

}  // namespace vestrel::test
