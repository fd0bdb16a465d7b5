// The X clipboard reader on xcb: errors and a lost connection come back as
// values here, never through Xlib's process-wide handlers.

#include <poll.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/log.hpp"
#include "platform/clipboard_reader.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each read asks into the next of these properties, so a late answer to an
// earlier read is never taken for this one.
constexpr std::array<const char*, 4> kPropertyNames = {"VESTREL_CLIPBOARD_0", "VESTREL_CLIPBOARD_1",
                                                      "VESTREL_CLIPBOARD_2", "VESTREL_CLIPBOARD_3"};

// Owns one malloc-allocated xcb reply or event and frees it at scope end; a null pointer is fine,
// since free ignores it. Copying is deleted because two owners would free the same block twice.
template <class T>
struct Freed {
    T* reply = nullptr;
    explicit Freed(T* r) : reply(r) {}
    ~Freed() { std::free(reply); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    T* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// Keeps one X connection and one window across reads, opened by the first read and replaced after
// an error. A read asks the clipboard's owner to write the text into a property of that window,
// waits for the notification, then fetches the property whole or chunk by chunk.
class X11ClipboardReader final : public ClipboardReader {
public:
    X11ClipboardReader(std::string displayName, ClipboardWaits waits)
        : displayName_(std::move(displayName)), waits_(waits) {}
    ~X11ClipboardReader() override {
        if (connection_) xcb_disconnect(connection_);
    }

    // The lock is held through all the waiting, so a second caller blocks until the first read
    // ends. Both would otherwise take events from the same connection and drop each other's.
    ClipboardText read(std::size_t maxBytes) override {
        std::lock_guard guard(lock_);
        if (!connected()) return {};
        ClipboardText result = readSelection(maxBytes);
        if (result.outcome == ClipboardText::Outcome::noAnswer) {
            hostLog().info("Clipboard: the program that holds the clipboard didn't answer in time");
        }
        return result;
    }

private:
    bool connected() {
        // An xcb connection never recovers from an error, so it is thrown away and the code below
        // opens a new one.
        if (connection_ && xcb_connection_has_error(connection_)) {
            hostLog().warn("Clipboard: the X connection was lost; opening another");
            xcb_disconnect(connection_);
            connection_ = nullptr;
        }
        if (connection_) return true;
        int screenNumber = 0;
        connection_ = xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), &screenNumber);
        // xcb_connect returns an error object rather than null when it fails, and that object too
        // must be released with xcb_disconnect.
        if (xcb_connection_has_error(connection_)) {
            if (!loggedNoDisplay_) {
                hostLog().warn("Clipboard: no X display to read the clipboard from; viewers get no text");
                loggedNoDisplay_ = true;
            }
            xcb_disconnect(connection_);
            connection_ = nullptr;
            return false;
        }
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        // Steps to the display's chosen screen: for ":0.1" screenNumber is 1, so the iterator
        // advances once.
        for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
        window_ = xcb_generate_id(connection_);
        // Without this mask the server sends no PropertyNotify, and readIncrementally would never
        // learn of a new chunk.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        // Atoms and window ids belong to one server connection, so they are fetched anew whenever
        // it is replaced.
        clipboard_ = atom("CLIPBOARD");
        utf8_ = atom("UTF8_STRING");
        incr_ = atom("INCR");
        for (std::size_t i = 0; i < kPropertyNames.size(); ++i) properties_[i] = atom(kPropertyNames[i]);
        // A failed atom lookup just yields XCB_ATOM_NONE, so a connection lost during setup is
        // caught here. The pointer stays set, and the next call discards it.
        return !xcb_connection_has_error(connection_);
    }

    xcb_atom_t atom(const char* name) {
        auto cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
        Freed reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    ClipboardText readSelection(std::size_t maxBytes) {
        Freed owner(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, clipboard_),
                                                  nullptr));
        if (!owner || owner->owner == XCB_NONE) return {};

        // Reads cycle through the four properties: the first uses index 0, the fourth index 3, the
        // fifth index 0 again.
        const xcb_atom_t property = properties_[nextProperty_++ % properties_.size()];
        // An earlier read that timed out or stopped at the limit may have left data here, which
        // must not pass for this read's answer.
        xcb_delete_property(connection_, window_, property);
        xcb_convert_selection(connection_, window_, clipboard_, utf8_, property, XCB_CURRENT_TIME);
        // waitFor only looks for incoming events, so the requests must be pushed out first or the
        // owner would never see them.
        xcb_flush(connection_);
        // Set before the first wait, so the time the owner takes to answer counts against the
        // whole transfer.
        const auto transferEnds = Clock::now() + waits_.transfer;

        auto notify = waitFor(Clock::now() + waits_.answer, [&](xcb_generic_event_t* event) {
            // The top bit marks an event sent by another client, as the owner's SelectionNotify
            // is: 159 masked with 0x7F gives 31, the event's own code.
            if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
            auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(event);
            // XCB_NONE means the owner can't supply UTF-8 text; accepting it ends the wait at once
            // instead of at the deadline.
            return n->requestor == window_ && n->selection == clipboard_ &&
                   (n->property == property || n->property == XCB_NONE);
        });
        if (!notify) return {ClipboardText::Outcome::noAnswer, {}};
        if (reinterpret_cast<xcb_selection_notify_event_t*>(notify->reply)->property == XCB_NONE) return {};

        // The size first, so a text past the limit is never fetched.
        Freed size(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
            nullptr));
        if (!size || size->type == XCB_ATOM_NONE) return {};
        // With type INCR the property holds no text yet, only the announcement that chunks will
        // follow.
        if (size->type == incr_) return readIncrementally(property, maxBytes, transferEnds);
        if (size->type != utf8_ || size->format != 8) {
            xcb_delete_property(connection_, window_, property);
            xcb_flush(connection_);
            return {};
        }
        // The request asked for zero bytes, so bytes_after is the full size. A text of exactly
        // maxBytes still passes.
        if (size->bytes_after > maxBytes) {
            xcb_delete_property(connection_, window_, property);
            xcb_flush(connection_);
            return {ClipboardText::Outcome::tooLarge, {}};
        }
        auto chunk = takeProperty(property, size->bytes_after);
        if (!chunk) return {};
        return {ClipboardText::Outcome::text, std::move(*chunk)};
    }

    // The owner sends the text in chunks, each after we delete the previous
    // one, and ends with an empty chunk.
    ClipboardText readIncrementally(xcb_atom_t property, std::size_t maxBytes, Clock::time_point transferEnds) {
        // Deleting the INCR announcement is the signal for the owner to send the first chunk.
        xcb_delete_property(connection_, window_, property);
        xcb_flush(connection_);
        std::string text;
        for (;;) {
            // Each chunk gets a fresh answer wait, capped by the whole transfer's end: with waits
            // of 1 s and 5 s, a chunk awaited from 4.5 s on gets 0.5 s.
            auto deadline = std::min(Clock::now() + waits_.answer, transferEnds);
            auto changed = waitFor(deadline, [&](xcb_generic_event_t* event) {
                if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
                auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event);
                // Our own deletions raise PropertyNotify as well, with the deleted state, and must
                // not be taken for a chunk.
                return p->window == window_ && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!changed) return {ClipboardText::Outcome::noAnswer, {}};
            Freed size(xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
                nullptr));
            if (!size) return {};
            if (size->bytes_after == 0) {
                xcb_delete_property(connection_, window_, property);
                xcb_flush(connection_);
                return {ClipboardText::Outcome::text, std::move(text)};
            }
            // Checked before fetching: with a limit of 100 and 80 bytes held, a chunk of 20 is
            // taken and one of 30 ends the read.
            if (text.size() + size->bytes_after > maxBytes) {
                // Stopped: the owner waits for a deletion that never comes and gives up in its own time.
                return {ClipboardText::Outcome::tooLarge, {}};
            }
            auto chunk = takeProperty(property, size->bytes_after);
            if (!chunk) return {};
            text += *chunk;
        }
    }

    // Reads the property's bytes and deletes it (which asks an INCR owner for more).
    std::optional<std::string> takeProperty(xcb_atom_t property, uint32_t bytes) {
        // The length counts 4-byte units, rounded up: 10 bytes ask for 3 units. The server deletes
        // the property only when nothing remains unread, so rounding down would leave it in place
        // and stall an incremental transfer.
        Freed reply(xcb_get_property_reply(connection_,
                                           xcb_get_property(connection_, 1, window_, property,
                                                            XCB_GET_PROPERTY_TYPE_ANY, 0, (bytes + 3) / 4),
                                           nullptr));
        xcb_flush(connection_);
        if (!reply || reply->format != 8) return std::nullopt;
        const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.reply));
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.reply)), length);
    }

    // The first event `matches` accepts before the deadline; others are dropped.
    template <class Matches>
    std::optional<Freed<xcb_generic_event_t>> waitFor(Clock::time_point deadline, Matches matches) {
        const int fd = xcb_get_file_descriptor(connection_);
        for (;;) {
            // Empty xcb's queue before sleeping: events may have been read from the socket along
            // with an earlier reply, and poll wouldn't wake for those.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                // Built in place because Freed can't be copied or moved; the caller now owns the
                // event.
                if (matches(event)) return std::optional<Freed<xcb_generic_event_t>>(std::in_place, event);
                std::free(event);
            }
            if (xcb_connection_has_error(connection_)) return std::nullopt;
            // Recomputed each round, so unrelated events don't extend the wait. Less than a
            // millisecond counts as zero and ends it.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            // The result of poll isn't needed: after a timeout, a signal or new data, the loop
            // checks events, connection and deadline again.
            pollfd entry{fd, POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(left));
        }
    }

    const std::string displayName_;
    const ClipboardWaits waits_;
    std::mutex lock_;
    // Guarded by lock_.
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    xcb_atom_t utf8_ = XCB_ATOM_NONE;
    xcb_atom_t incr_ = XCB_ATOM_NONE;
    std::array<xcb_atom_t, kPropertyNames.size()> properties_{};
    std::size_t nextProperty_ = 0;
    // Never reset, so a missing display is logged once per reader however often it is read.
    bool loggedNoDisplay_ = false;
};

}  // namespace

// Doesn't touch the X server; a missing display shows up at the first read, as an empty result.
std::shared_ptr<ClipboardReader> makeX11ClipboardReader(const std::string& displayName, ClipboardWaits waits) {
    return std::make_shared<X11ClipboardReader>(displayName, waits);
}

}  // namespace vestrel
