// The X11 screen grabber: MIT-SHM for the pixels (one shared image, reused
// from grab to grab, whose contents the caller copies out at once), XFixes
// for the pointer, RandR 1.5 for the monitors.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/screen_grabber.hpp"
#include "platform/x11_monitor_id.hpp"
#include "platform/x11_displays.hpp"

namespace vestrel {

namespace {

// X errors go to one process-wide handler whose default ends the process.
// Ours records errors on grabber connections and hands every other one to
// the handler that was there before (Qt's, for instance).
std::mutex grabberConnectionsLock;
// The flags are borrowed from the grabbers, so an entry has to be gone before its grabber is.
std::vector<std::pair<Display*, std::atomic<bool>*>> grabberConnections;
XErrorHandler previousGrabberHandler = nullptr;

int recordError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard guard(grabberConnectionsLock);
        for (auto& [connection, failed] : grabberConnections) {
            if (connection == display) {
                // Only noted here, in whichever call runs into the error; the grabber reads the
                // flag after an XSync.
                failed->store(true);
                return 0;
            }
        }
    }
    return previousGrabberHandler ? previousGrabberHandler(display, event) : 0;
}

void registerConnection(Display* display, std::atomic<bool>* failed) {
    static std::once_flag installed;
    // Installed once; a second time would save recordError as its own predecessor, and a foreign
    // error would recurse without end.
    std::call_once(installed, [] { previousGrabberHandler = XSetErrorHandler(recordError); });
    std::lock_guard guard(grabberConnectionsLock);
    grabberConnections.emplace_back(display, failed);
}

void unregisterConnection(Display* display) {
    std::lock_guard guard(grabberConnectionsLock);
    std::erase_if(grabberConnections, [display](const auto& entry) { return entry.first == display; });
}

// Premultiplied means that over is already scaled by alpha, so just the pixel below is weakened.
// Under 200, over 64 and alpha 128 give 64 + 200 * 127 / 255 = 64 + 99 = 163. The cap holds the
// sum at 255 when a cursor's colour exceeds its alpha.
uint8_t blend(uint8_t under, uint32_t over, uint32_t alpha) {
    // XFixes cursor pixels are premultiplied ARGB.
    return static_cast<uint8_t>(std::min<uint32_t>(255, over + under * (255 - alpha) / 255));
}

class X11ScreenGrabber final : public ScreenGrabber {
public:
    X11ScreenGrabber(Display* display, bool hasXFixes) : display_(display), hasXFixes_(hasXFixes) {
        registerConnection(display_, &failed_);
    }
    ~X11ScreenGrabber() override {
        // The order matters: the image needs the open connection to detach, and the entry goes
        // before the close because the next connection may get the same address.
        releaseImage();
        unregisterConnection(display_);
        closeXDisplay(display_);
    }

    Result<std::vector<ScreenMonitor>> monitors() override {
        int count = 0;
        XRRMonitorInfo* list = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
        // A null list with a count of 0 just means no monitors and gives an empty result; a failed
        // request leaves a count other than 0.
        if (!list && count != 0) return makeError("The X server didn't list its monitors.");
        std::vector<ScreenMonitor> result;
        for (int i = 0; i < count; ++i) {
            ScreenMonitor monitor;
            monitor.id = x11MonitorID(list[i]);
            if (char* name = XGetAtomName(display_, list[i].name)) {
                monitor.name = name;
                XFree(name);
            }
            monitor.rect = {list[i].x, list[i].y, list[i].width, list[i].height};
            monitor.primary = list[i].primary != 0;
            result.push_back(std::move(monitor));
        }
        if (list) XRRFreeMonitors(list);
        return result;
    }

    Result<GrabbedPicture> grab(const ScreenRect& wanted, bool withPointer) override {
        const ScreenRect area = clipToScreen(wanted);
        if (area.width <= 0 || area.height <= 0) return makeError("That part of the screen doesn't exist any more.");
        if (!ensureImage(area)) return makeError("Couldn't share memory with the X server.");
        // Errors from earlier calls, those of warmImage included, mustn't fail this grab.
        failed_.store(false);
        const Bool got = XShmGetImage(display_, DefaultRootWindow(display_), image_, area.x, area.y, AllPlanes);
        // Brings in any error still on its way, so failed_ is settled when it is read.
        XSync(display_, False);
        if (!got || failed_.load()) return makeError("The X server refused to read the screen.");
        if (withPointer && hasXFixes_) drawPointer(area);
        // Points straight into the shared image: the next grab overwrites it, and one of another
        // size frees it. Rows are bytes_per_line apart, which need not be width times 4.
        return GrabbedPicture{reinterpret_cast<const uint8_t*>(image_->data), image_->bytes_per_line, area.width,
                              area.height};
    }

private:
    // Clamps both edges rather than the size. On a screen 1920 wide, x -100 and width 300 give the
    // edges 0 and 200, so width 200. An area wholly outside ends with a width or height of 0,
    // which grab refuses.
    ScreenRect clipToScreen(const ScreenRect& wanted) const {
        const int screenWidth = DisplayWidth(display_, DefaultScreen(display_));
        const int screenHeight = DisplayHeight(display_, DefaultScreen(display_));
        const int x0 = std::clamp(wanted.x, 0, screenWidth);
        const int y0 = std::clamp(wanted.y, 0, screenHeight);
        const int x1 = std::clamp(wanted.x + std::max(wanted.width, 0), 0, screenWidth);
        const int y1 = std::clamp(wanted.y + std::max(wanted.height, 0), 0, screenHeight);
        return {x0, y0, x1 - x0, y1 - y0};
    }

    bool ensureImage(const ScreenRect& area) {
        const int width = area.width;
        const int height = area.height;
        // Only the size counts, as grab passes the position anew each time.
        if (image_ && image_->width == width && image_->height == height) return true;
        releaseImage();
        const int screen = DefaultScreen(display_);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                                 nullptr, &shm_, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!image_) return false;
        // drawPointer steps 4 bytes a pixel, so any other layout is turned down.
        if (image_->bits_per_pixel != 32) {
            releaseImage();
            return false;
        }
        // A 1920 by 1080 image with 7680 bytes a line takes 8294400 bytes. The mode 0600 keeps the
        // segment to this user.
        shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height,
                            IPC_CREAT | 0600);
        if (shm_.shmid < 0) {
            releaseImage();
            return false;
        }
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        failed_.store(false);
        const bool attached = shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display_, &shm_);
        // XShmAttach only queues the request; a refusal arrives with this sync. The sync must also
        // come before the removal below, so that the server attaches while the id still exists.
        XSync(display_, False);
        // Marked for removal now: the segment goes when both sides detach,
        // even if this process dies.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (!attached || failed_.load()) {
            if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        attached_ = true;
        warmImage(area);
        return true;
    }

    // The X server's first write to each page of a fresh shared image is slow
    // (tens of milliseconds for a whole screen), and meanwhile it serves no
    // other program, the owner's windows included. The first fill goes a band
    // at a time, so other programs are answered between bands.
    void warmImage(const ScreenRect& area) {
        constexpr int bands = 16;
        const int screen = DefaultScreen(display_);
        // Rounds up so that 16 bands suffice: 1080 rows give 68, fifteen full bands and a last one
        // of 60. Fewer than 16 rows give bands of one row.
        const int bandHeight = std::max(1, (image_->height + bands - 1) / bands);
        for (int top = 0; top < image_->height; top += bandHeight) {
            const int rows = std::min(bandHeight, image_->height - top);
            char* start = image_->data + static_cast<ptrdiff_t>(top) * image_->bytes_per_line;
            // A second header over part of the same segment. Xlib sends the server the offset of
            // start from shm_.shmaddr, so the rows land in their place in image_.
            XImage* band = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                                           ZPixmap, start, &shm_, static_cast<unsigned>(image_->width),
                                           static_cast<unsigned>(rows));
            if (!band) return;  // the first grab fills the rest at once
            XShmGetImage(display_, DefaultRootWindow(display_), band, area.x, area.y + top, AllPlanes);
            XSync(display_, False);
            band->data = nullptr;  // the shared image's, not the band's
            XDestroyImage(band);
        }
    }

    void releaseImage() {
        if (!image_) return;
        if (attached_) {
            // The server lets go first, then this process; being marked for removal, the segment
            // disappears with the last of the two.
            XShmDetach(display_, &shm_);
            XSync(display_, False);
            shmdt(shm_.shmaddr);
            attached_ = false;
        }
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }

    void drawPointer(const ScreenRect& area) {
        XFixesCursorImage* cursor = XFixesGetCursorImage(display_);
        if (!cursor) return;
        // The cursor's position is that of its hotspot. At x 500 with xhot 4, in an area starting
        // at 100, the left edge is 396. It turns negative when the pointer hangs over the area's
        // edge, and the loops skip what lies outside.
        const int left = cursor->x - cursor->xhot - area.x;
        const int top = cursor->y - cursor->yhot - area.y;
        for (int row = 0; row < cursor->height; ++row) {
            const int y = top + row;
            if (y < 0 || y >= area.height) continue;
            auto* line = reinterpret_cast<uint8_t*>(image_->data) + static_cast<ptrdiff_t>(y) * image_->bytes_per_line;
            for (int column = 0; column < cursor->width; ++column) {
                const int x = left + column;
                if (x < 0 || x >= area.width) continue;
                const auto argb = static_cast<uint32_t>(cursor->pixels[row * cursor->width + column]);
                const uint32_t alpha = argb >> 24;
                if (alpha == 0) continue;
                uint8_t* pixel = line + x * 4;
                // Blue is the lowest byte, then green and red; the fourth isn't touched.
                pixel[0] = blend(pixel[0], argb & 0xFF, alpha);
                pixel[1] = blend(pixel[1], (argb >> 8) & 0xFF, alpha);
                pixel[2] = blend(pixel[2], (argb >> 16) & 0xFF, alpha);
            }
        }
        XFree(cursor);
    }

    Display* display_;
    bool hasXFixes_;
    std::atomic<bool> failed_{false};
    XImage* image_ = nullptr;
    // The XImage keeps a pointer to this, so it has to outlive image_.
    XShmSegmentInfo shm_{};
    bool attached_ = false;
};

}  // namespace

Result<std::unique_ptr<ScreenGrabber>> openX11ScreenGrabber(const std::string& name) {
    Display* display = openXDisplay(name);
    if (!display) return makeError("There is no X display to capture; set DISPLAY to a running X server.");
    // Failures after the opening go through here so that the connection is closed; on success the
    // grabber owns it.
    auto fail = [display](const char* message) -> Result<std::unique_ptr<ScreenGrabber>> {
        closeXDisplay(display);
        return makeError(message);
    };
    if (!XShmQueryExtension(display)) {
        return fail("The X server doesn't share memory (MIT-SHM); capture needs a local X display.");
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Version 1.5 becomes 105, so 1.4 with 104 fails and 2.0 with 200 passes.
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        major * 100 + minor < 105) {
        return fail("The X server has no RandR 1.5, so its monitors can't be listed.");
    }
    const int screen = DefaultScreen(display);
    if (DefaultDepth(display, screen) < 24) return fail("The X display has fewer than 24 bits a pixel.");
    // Without XFixes capture still works, just with no pointer in the picture.
    const bool hasXFixes = XFixesQueryExtension(display, &eventBase, &errorBase) != 0;
    return std::unique_ptr<ScreenGrabber>(new X11ScreenGrabber(display, hasXFixes));
}

}  // namespace vestrel
