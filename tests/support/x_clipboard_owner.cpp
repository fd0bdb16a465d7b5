/*
 * Claims the CLIPBOARD selection over its own connection and answers conversion requests on a
 * background thread until destruction. The constructor makes an unmapped window, takes the
 * selection for it and starts serve() only once the server names that window as owner. serve()
 * counts each request, then answers it as the chosen Answer says; an incremental answer moves on
 * one piece each time the reader deletes the property. The two threads share the atomic counter
 * and stop flag, while text, answer and chunk size stay fixed.
 */
#include "support/x_clipboard_owner.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vestrel::test {
namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

}  // namespace

XClipboardOwner::XClipboardOwner(const std::string& display, std::string text, Answer answer, std::size_t chunk)
    : text_(std::move(text)), answer_(answer), chunk_(chunk) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns an object even when it fails, so the error has to be asked for; ok_ then
    // stays false and no thread starts.
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t clipboard = internAtom(connection_, "CLIPBOARD");
    xcb_set_selection_owner(connection_, window_, clipboard, XCB_CURRENT_TIME);
    // The server handles one connection's requests in order, so this reply already reflects the
    // claim just made.
    auto* owner = xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, clipboard), nullptr);
    ok_ = owner && owner->owner == window_;
    std::free(owner);
    if (ok_) thread_ = std::thread([this] { serve(); });
}

XClipboardOwner::~XClipboardOwner() {
    // The thread must end before the connection it uses is closed; the 20 ms poll in serve() keeps
    // it from sleeping past the flag for long.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (connection_) xcb_disconnect(connection_);
}

void XClipboardOwner::serve() {
    const xcb_atom_t utf8 = internAtom(connection_, "UTF8_STRING");
    const xcb_atom_t incr = internAtom(connection_, "INCR");
    // The incremental transfer in progress.
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    std::size_t sent = 0;
    bool finished = true;

    auto write = [&](const char* data, std::size_t length) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, utf8, 8,
                            static_cast<uint32_t>(length), data);
    };
    const int fd = xcb_get_file_descriptor(connection_);
    while (!stopping_ && !xcb_connection_has_error(connection_)) {
        pollfd entry{fd, POLLIN, 0};
        ::poll(&entry, 1, 20);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The top bit only marks events that came through SendEvent.
            const int type = event->response_type & 0x7F;
            if (type == XCB_SELECTION_REQUEST) {
                auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                ++requests_;
                if (answer_ != Answer::never) {
                    xcb_selection_notify_event_t notify{};
                    notify.response_type = XCB_SELECTION_NOTIFY;
                    notify.time = request->time;
                    notify.requestor = request->requestor;
                    notify.selection = request->selection;
                    notify.target = request->target;
                    // Any target but UTF8_STRING, TARGETS included, is refused with property None.
                    notify.property = request->target == utf8 ? request->property : xcb_atom_t{XCB_ATOM_NONE};
                    if (notify.property != XCB_ATOM_NONE) {
                        requestor = request->requestor;
                        property = request->property;
                        if (answer_ == Answer::whole) {
                            write(text_.data(), text_.size());
                        } else {
                            // The server reports property changes only to clients that selected
                            // them, so this comes before the INCR property is written; otherwise
                            // the reader's first deletion could be missed and the transfer would
                            // stall.
                            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                            xcb_change_window_attributes(connection_, requestor, XCB_CW_EVENT_MASK, &mask);
                            const auto size = static_cast<uint32_t>(text_.size());
                            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, incr, 32, 1,
                                                &size);
                            sent = 0;
                            finished = false;
                        }
                    }
                    // An X event is 32 bytes and xcb_send_event reads that many, more than the
                    // notify struct holds.
                    char padded[32] = {};
                    std::memcpy(padded, &notify, sizeof notify);
                    xcb_send_event(connection_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, padded);
                }
            } else if (type == XCB_PROPERTY_NOTIFY && !finished) {
                auto* changed = reinterpret_cast<xcb_property_notify_event_t*>(event);
                // The pieces written here raise property events too, with state NewValue; only a
                // deletion asks for more.
                if (changed->window == requestor && changed->atom == property &&
                    changed->state == XCB_PROPERTY_DELETE) {
                    // The reader took the last piece: the next one, or the empty end.
                    const std::size_t length = std::min(chunk_, text_.size() - sent);
                    // With 256 KiB chunks, a 600 KiB text goes out as 256, 256, 88 and 0 KiB; the
                    // zero-length piece tells the reader it has everything and sets finished.
                    write(text_.data() + sent, length);
                    sent += length;
                    finished = length == 0;
                }
            }
            std::free(event);
        }
        xcb_flush(connection_);
    }
}

}  // namespace vestrel::test
