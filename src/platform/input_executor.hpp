#pragma once
// InputExecutor: the X operations synthetic input is made of, on a display
// connection of the executor's own: pointer motion, buttons and keys through
// XTest, keysym lookups, changes to the keyboard map, and the desktop's
// own actions (EWMH desktops, DPMS, logind's screen lock).
//
// An executor is not thread-safe: its owner serialises every call (the input
// injector does so under its lock), except lockScreen(), which uses no X
// connection and may run on any thread alongside the others. Nothing is sent until flush().
// RecordingInputExecutor (tests/support) is the test double.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vestrel {

struct PointerPosition {
    int x = 0;  // root window pixels
    int y = 0;
    bool operator==(const PointerPosition&) const = default;
};

// Where a keysym sits on the keyboard: its keycode, whether Shift must be
// held to reach it (the keysym is on the key's second level), and whether it
// is a letter with a case, which Caps Lock turns to the other level.
struct KeyLocation {
    std::uint8_t keycode = 0;
    bool shifted = false;
    bool cased = false;
    bool operator==(const KeyLocation&) const = default;
};

class InputExecutor {
public:
    virtual ~InputExecutor() = default;

    // False when there is no display to post to (none could be opened, it has
    // no XTest, or the connection was lost); every other call then does nothing.
    virtual bool isConnected() = 0;

    // The pointer in root coordinates; absent when it can't be read.
    virtual std::optional<PointerPosition> pointerPosition() = 0;
    virtual void movePointer(int x, int y) = 0;
    // X button numbers: 1 left, 2 middle, 3 right, 4-7 the wheels.
    virtual void pressButton(unsigned button, bool down) = 0;

    // The key that gives the keysym on its first or second level; absent when
    // the keyboard map has none.
    virtual std::optional<KeyLocation> findKey(std::uint32_t keysym) = 0;
    virtual void pressKey(std::uint8_t keycode, bool down) = 0;
    // Whether the server's Caps Lock is on now.
    virtual bool capsLockOn() = 0;

    // The keycodes the keyboard map leaves empty (no keysym on any level),
    // highest first: the least likely to be on a real keyboard.
    virtual std::vector<std::uint8_t> emptyKeycodes() = 0;
    // Puts the keysym on both levels of the keycode (so a held Shift changes
    // nothing); keysym 0 (NoSymbol) empties it. Every client is told of the change.
    virtual void mapKeycode(std::uint8_t keycode, std::uint32_t keysym) = 0;

    // Sends what is buffered and reads what the server reported meanwhile
    // (keyboard map changes). Every few calls it waits until the server has
    // handled what was sent, so only a few events are ever on their way.
    virtual void flush() = 0;
    // Sends what is buffered and waits until the server has handled it.
    virtual void sync() = 0;

    // The desktop's own actions; false when this desktop has no such thing
    // (no EWMH window manager, no DPMS, no logind session).
    virtual bool toggleShowingDesktop() = 0;
    // Moves to the neighbouring workspace, step -1 or +1, stopping at the ends.
    virtual bool switchDesktop(int step) = 0;
    virtual bool lockScreen() = 0;
    virtual bool sleepDisplay() = 0;
};

// XTest on a connection of its own to the X server named by displayName, or by
// $DISPLAY when it is empty. A missing or lost display makes a disconnected
// executor (logged once), never an exit.
std::shared_ptr<InputExecutor> makeX11InputExecutor(const std::string& displayName = {});

// Asks logind to lock this user's login session (LockSession on the system
// bus; no child process). False when there is no logind or no session.
bool lockLoginSession();

}  // namespace vestrel
