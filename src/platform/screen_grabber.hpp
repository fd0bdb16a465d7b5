#pragma once
// ScreenGrabber: reads pixels of the screen, for screen capture. The Linux
// backend talks to the X server over its own connection with MIT-SHM (and
// XFixes for the pointer, XRandR for the monitors); a test double serves
// pictures from memory. One grabber belongs to one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vestrel {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// One monitor as the X server lists it (RandR 1.5 monitors, active only).
struct ScreenMonitor {
    uint32_t id = 0;  // as the host's displays name it (x11MonitorID): stable while it exists
    std::string name;
    ScreenRect rect;
    bool primary = false;
    bool operator==(const ScreenMonitor&) const = default;
};

// A grabbed picture: 32-bit B, G, R, X pixels owned by the grabber, valid
// until its next grab. Callers convert it into frames of their own.
struct GrabbedPicture {
    const uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};

class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    virtual Result<std::vector<ScreenMonitor>> monitors() = 0;
    // The area of the root window (clipped to the screen), with the pointer
    // drawn in when withPointer is true.
    virtual Result<GrabbedPicture> grab(const ScreenRect& area, bool withPointer) = 0;
};

// The X server named by `display` (empty: $DISPLAY). Fails with a message
// that says what is missing (no display, no MIT-SHM, no RandR 1.5).
Result<std::unique_ptr<ScreenGrabber>> openX11ScreenGrabber(const std::string& display = {});

}  // namespace vestrel
