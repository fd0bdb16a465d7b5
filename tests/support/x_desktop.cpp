/*
 * Looks at an X screen and acts on it through one Xlib connection, which the constructor opens and
 * the destructor closes. Window listing walks the tree from the root and reads each window's
 * place, title and process; pixels come from images of the root window; clicks and keys are
 * injected with XTest. Methods that read the tree or aim at a window hold a server grab meanwhile,
 * so nothing moves between the steps. Without a display the methods return empty results or do
 * nothing.
 */
#include "support/x_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

#include "platform/x11_displays.hpp"

namespace vestrel::test {
namespace {

std::string windowTitle(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    // The length 1024 counts 32-bit units, so at most 4096 bytes of title are read. A window
    // without a UTF-8 name falls through to WM_NAME below.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data && type == utf8) {
        title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    if (!title.empty()) return title;
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

pid_t windowPid(Display* display, Window window) {
    Atom netPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(display, window, netPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1 && format == 32) {
        // Xlib hands over format 32 data as an array of long, which is 64 bits wide on 64-bit
        // Linux, so it is read as unsigned long and not as a 32-bit integer.
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
}

// Windows may vanish while they are read: such errors are expected, not fatal.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// Walks depth first. topLevel is 0 only in the call for the root, where each child becomes its own
// top level; deeper calls pass that id on.
void collect(Display* display, Window window, Window topLevel, int originX, int originY,
             std::vector<XWindowInfo>& out) {
    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        if (attributes.map_state != IsViewable) continue;
        XWindowInfo info;
        info.id = children[i];
        info.topLevel = topLevel ? topLevel : children[i];
        // Attributes give the outer corner relative to the parent, while children are placed from
        // inside the border: x 10 with border 2 in a parent at 100 gives 112.
        info.x = originX + attributes.x + attributes.border_width;
        info.y = originY + attributes.y + attributes.border_width;
        info.width = attributes.width;
        info.height = attributes.height;
        info.title = windowTitle(display, children[i]);
        info.pid = windowPid(display, children[i]);
        out.push_back(info);
        collect(display, children[i], info.topLevel, info.x, info.y, out);
    }
    if (children) XFree(children);
}

// The deepest viewable window at (x, y) of the root window.
Window windowAt(Display* display, int x, int y) {
    const Window root = DefaultRootWindow(display);
    Window current = root;
    for (;;) {
        Window child = None;
        int localX = 0, localY = 0;
        // The point is translated from the root each time, so no offsets add up; the server names
        // the child under it, and the descent ends where there is none.
        if (!XTranslateCoordinates(display, root, current, x, y, &localX, &localY, &child)) return None;
        if (child == None) return current;
        current = child;
    }
}

}  // namespace

XDesktop::XDesktop(const std::string& displayName) {
    display_ = openXDisplay(displayName);
    // Xlib's default handler ends the process on a protocol error. The handler is process-wide, so
    // it covers other Xlib connections as well.
    if (display_) XSetErrorHandler(ignoreErrors);
}

XDesktop::~XDesktop() {
    if (display_) closeXDisplay(display_);
}

std::vector<XWindowInfo> XDesktop::viewableWindows() {
    std::vector<XWindowInfo> windows;
    if (!display_) return windows;
    XGrabServer(display_);  // one consistent picture of the tree
    collect(display_, DefaultRootWindow(display_), 0, 0, 0, windows);
    // The ungrab waits in Xlib's output buffer until something sends it; without the XSync other
    // clients could stay blocked.
    XUngrabServer(display_);
    XSync(display_, False);
    return windows;
}

std::optional<std::uint32_t> XDesktop::pixel(int x, int y) {
    if (!display_) return std::nullopt;
    // A point off the screen is a BadMatch error, which ignoreErrors swallows, and XGetImage then
    // returns null.
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return static_cast<std::uint32_t>(value & 0xFFFFFF);
}

std::vector<std::uint32_t> XDesktop::pixels(int x, int y, int width, int height) {
    std::vector<std::uint32_t> out;
    if (!display_ || width <= 0 || height <= 0) return out;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, width, height, AllPlanes, ZPixmap);
    if (!image) return out;
    out.reserve(static_cast<std::size_t>(width) * height);
    // The pixel at (column, row) lands at index row * width + column: in a rectangle 10 wide,
    // column 3 of row 2 is entry 23.
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column)
            out.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF));
    }
    XDestroyImage(image);
    return out;
}

void XDesktop::click(int x, int y) {
    if (!display_) return;
    // The last argument of the XTest calls is a delay in milliseconds; CurrentTime is 0, so they
    // act at once.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XSync(display_, False);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

bool XDesktop::clickWindow(unsigned long id) {
    if (!display_) return false;
    const Window root = DefaultRootWindow(display_);
    XGrabServer(display_);
    bool clicked = false;
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child = None;
    if (XGetWindowAttributes(display_, id, &attributes) && attributes.map_state == IsViewable &&
        XTranslateCoordinates(display_, id, root, attributes.width / 2, attributes.height / 2, &x, &y, &child)) {
        // The pointer stops at the screen's edges: where it went is read back.
        x = std::clamp(x, 0, DisplayWidth(display_, DefaultScreen(display_)) - 1);
        // Horizontally, a 100-pixel window at x 1900 on a 1920-pixel screen has its middle at
        // 1950, so 1919 is used, which is still inside it.
        y = std::clamp(y, 0, DisplayHeight(display_, DefaultScreen(display_)) - 1);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        Window pointerRoot = None, pointerChild = None;
        int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        unsigned int buttons = 0;
        // windowAt goes down to the deepest window, so a child of `id` under the pointer prevents
        // the click just as a covering window does.
        if (XQueryPointer(display_, root, &pointerRoot, &pointerChild, &rootX, &rootY, &windowX, &windowY, &buttons) &&
            windowAt(display_, rootX, rootY) == id) {
            XTestFakeButtonEvent(display_, 1, True, CurrentTime);
            XTestFakeButtonEvent(display_, 1, False, CurrentTime);
            clicked = true;
        }
    }
    XUngrabServer(display_);
    XSync(display_, False);
    return clicked;
}

void XDesktop::pressKey(unsigned long keysym) {
    if (!display_) return;
    // Finds the key that carries the keysym on any level, but no modifier is pressed with it: a
    // capital's keysym types the lower-case letter. Zero means no key has it, and nothing is sent.
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0) return;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
}

void XDesktop::type(const std::string& text) {
    for (char letter : text) pressKey(static_cast<unsigned char>(letter));  // Latin-1 keysyms equal the letters
}

bool XDesktop::hasSystemTray() {
    if (!display_) return false;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
    return XGetSelectionOwner(display_, XInternAtom(display_, name.c_str(), False)) != None;
}

void XDesktop::moveWindowBy(unsigned long window, int dx, int dy) {
    if (!display_) return;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return;
    // Both the attributes and XMoveWindow use the outer corner relative to the parent, so the
    // border needs no correction here.
    XMoveWindow(display_, window, attributes.x + dx, attributes.y + dy);
    XSync(display_, False);
}

}  // namespace vestrel::test
