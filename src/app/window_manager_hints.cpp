/*
 * Sends an X11 window's wishes to the window manager as client messages on the root window. The
 * public function finds the connection and root, interns the atom names, then queues one message
 * for the states and one for the desktop. It returns early when Qt has no X11 connection.
 */
#include "app/window_manager_hints.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>

namespace vestrel {

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    // The 0 (only_if_exists) creates a missing name, so XCB_ATOM_NONE here means that no reply
    // came.
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t value = reply->atom;
    // xcb allocates the reply with malloc and leaves it to the caller to free.
    std::free(reply);
    return value;
}

// A client message to the root window, as EWMH asks for changes to a mapped window.
void sendToRoot(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                uint32_t data0, uint32_t data1, uint32_t data2) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = data0;
    event.data.data32[1] = data1;
    event.data.data32[2] = data2;
    event.data.data32[3] = 1;  // from a normal application
    // The window manager selects substructure redirect on the root, so this mask is what brings
    // the event to it.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

}  // namespace

void keepOnEveryWorkspaceAndAbove(QWidget& window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    // winId() creates the native window if the widget has none yet.
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem) return;
    const xcb_window_t root = screens.data->root;

    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(connection, "_NET_WM_STATE_STICKY");
    const xcb_atom_t above = atom(connection, "_NET_WM_STATE_ABOVE");
    const xcb_atom_t desktop = atom(connection, "_NET_WM_DESKTOP");
    constexpr uint32_t add = 1;
    // One _NET_WM_STATE message can carry two states, so both are added together.
    if (state && sticky && above) sendToRoot(connection, root, id, state, add, sticky, above);
    if (desktop) sendToRoot(connection, root, id, desktop, 0xFFFFFFFFu, 0, 0);
    // xcb buffers requests: without the flush the messages could wait here unsent.
    xcb_flush(connection);
}

}  // namespace vestrel
