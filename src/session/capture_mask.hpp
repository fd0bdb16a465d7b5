#pragma once
// The host's own windows never reach a viewer: X can't leave a window out of
// a screen grab, so every picture the capture takes is passed through a
// CaptureMask, and the rectangles it names (the application's visible
// windows with their frames, in root-window pixels) are filled with black
// before a frame is encoded or a peek is taken.

#include <memory>
#include <vector>

#include "platform/screen_grabber.hpp"

namespace vestrel {

class CaptureMask {
public:
    virtual ~CaptureMask() = default;
    // The rectangles to black out now. Called on capture threads: any thread.
    virtual std::vector<ScreenRect> hiddenRectangles() const = 0;
};

// A grabber whose pictures have the mask's rectangles filled with black. A
// picture that no rectangle touches is passed on untouched; one that is
// touched is copied first, so the inner grabber's buffer is never changed.
std::unique_ptr<ScreenGrabber> maskedScreenGrabber(std::unique_ptr<ScreenGrabber> inner,
                                                   std::shared_ptr<const CaptureMask> mask);

// Fills the parts of `rectangles` that fall inside `picture` (where the
// pixels lie on the root window) with black. 32-bit pixels.
void blackOut(uint8_t* pixels, int stride, const ScreenRect& picture, const std::vector<ScreenRect>& rectangles);

}  // namespace vestrel
