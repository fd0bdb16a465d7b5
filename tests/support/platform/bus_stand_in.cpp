/*
 * Owns a well-known name on a bus and answers method calls from a script, late or not at all, to
 * show how a client copes with a slow or silent service. The constructor connects and takes the
 * name, then gives the connection to a thread. There the filter asks the script about each call
 * and files it as pending or unanswered, and the serving loop sends pending replies once due.
 */
#include "support/platform/bus_stand_in.hpp"

#include <unistd.h>

#include <algorithm>

#include <systemd/sd-bus.h>

namespace vestrel::test {

BusStandIn::BusStandIn(const std::string& address, const std::string& name, Answers answers)
    : answers_(std::move(answers)) {
    // Each early return leaves ready_ unset and no thread running; the destructor copes with
    // either state.
    if (address.empty() || sd_bus_new(&bus_) < 0) return;
    // Descriptor passing is negotiated while connecting, so it is asked for before the start; the
    // Inhibit reply depends on it.
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_negotiate_fds(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
        return;
    // Another test may hold the name for a moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Without the queue flag, a name owned elsewhere makes the request fail at once, hence the
    // retries. Incoming messages are drained between them.
    while (sd_bus_request_name(bus_, name.c_str(), 0) < 0) {
        if (std::chrono::steady_clock::now() > until) return;
        sd_bus_wait(bus_, 50'000);
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
    }
    if (sd_bus_add_filter(bus_, nullptr, &BusStandIn::filter, this) < 0)
        return;
    ready_ = true;
    // Started last: from here until the join, the connection and the pending list belong to this
    // thread.
    thread_ = std::thread([this] { serve(); });
}

BusStandIn::~BusStandIn() {
    stop_ = true;
    // Joined before the messages are released, since the loop still uses them. Calls not yet due
    // get no reply.
    if (thread_.joinable()) thread_.join();
    for (auto& pending : pending_) sd_bus_message_unref(pending.call);
    for (auto* call : unanswered_) sd_bus_message_unref(call);
    if (bus_) sd_bus_flush_close_unref(bus_);
}

// Returning 0 passes a message on to sd-bus; 1 claims it, so sd-bus sends no unknown-method error
// of its own.
int BusStandIn::filter(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* standIn = static_cast<BusStandIn*>(self);
    if (!sd_bus_message_is_method_call(message, nullptr, nullptr)) return 0;
    const char* member = sd_bus_message_get_member(message);
    const char* interface = sd_bus_message_get_interface(message);
    // The bus daemon's own calls to us (such as a ping) are left to sd-bus.
    if (interface && std::string(interface).rfind("org.freedesktop.DBus.Peer", 0) == 0) return 0;
    (void)member;
    ++standIn->calls_;
    Answer answer = standIn->answers_(message);
    // sd-bus keeps the message just for this callback; the extra reference lets it be answered
    // later.
    sd_bus_message_ref(message);
    if (!answer.reply) {
        standIn->unanswered_.push_back(message);
        return 1;
    }
    standIn->pending_.push_back({message, std::chrono::steady_clock::now() + answer.delay, std::move(answer.reply)});
    return 1;
}

void BusStandIn::serve() {
    while (!stop_) {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            it->reply(it->call);
            sd_bus_message_unref(it->call);
            it = pending_.erase(it);
        }
        // New calls are filed in here, outside the walk over pending_, so its iterators stay
        // valid.
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 5'000);  // microseconds: due replies go out within 5 ms
    }
}

std::unique_ptr<BusStandIn> slowLogind(const std::string& address, std::chrono::milliseconds delay) {
    return std::make_unique<BusStandIn>(address, "org.freedesktop.login1", [delay](sd_bus_message* call) {
        BusStandIn::Answer answer;
        // Set before the method is looked at, so the error replies are late too.
        answer.delay = delay;
        if (sd_bus_message_is_method_call(call, "org.freedesktop.login1.Manager", "Inhibit")) {
            answer.reply = [](sd_bus_message* message) {
                int fds[2];
                if (::pipe(fds) != 0) return;
                // The message takes its own duplicate of the descriptor, so both local ends can be
                // closed afterwards.
                sd_bus_reply_method_return(message, "h", fds[1]);
                ::close(fds[0]);
                ::close(fds[1]);
            };
        } else {
            answer.reply = [](sd_bus_message* message) {
                sd_bus_reply_method_errorf(message, SD_BUS_ERROR_UNKNOWN_METHOD, "Not in this stand-in");
            };
        }
        return answer;
    });
}

// An Answer without a reply is held unanswered, so a caller waits until its own timeout or until
// this connection closes.
std::unique_ptr<BusStandIn> silentFileManager(const std::string& address) {
    return std::make_unique<BusStandIn>(address, "org.freedesktop.FileManager1",
                                        [](sd_bus_message*) { return BusStandIn::Answer{}; });
}

}  // namespace vestrel::test
