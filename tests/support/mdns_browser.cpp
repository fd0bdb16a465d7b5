/*
 * Browses for services on Avahi's own event thread and lets test threads wait for what it finds. A
 * new announcement makes onBrowse start a resolver, whose answer onResolved stores in the shared
 * State before waking the waiters. Two locks are in play: Avahi's poll lock, held while callbacks
 * run, and State's lock, which the callbacks take inside it. Test threads must therefore never ask
 * for the poll lock while they hold State's lock.
 */
#include "support/mdns_browser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace vestrel::test {

// Creates a client without starting the event loop: the connection is made within
// avahi_client_new, so the state can be read straight away.
bool mdnsDaemonAvailable() {
    AvahiThreadedPoll* poll = avahi_threaded_poll_new();
    if (poll == nullptr) return false;
    int error = 0;
    AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
    // Registering means the daemon runs and is still announcing its host name.
    bool running = client != nullptr && (avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING ||
                                         avahi_client_get_state(client) == AVAHI_CLIENT_S_REGISTERING);
    // The client uses the poll object, so it has to be freed first.
    if (client != nullptr) avahi_client_free(client);
    avahi_threaded_poll_free(poll);
    return running;
}

// What the Avahi callbacks and the waiting test threads share. Callbacks get it as a raw pointer,
// so it must outlive the event thread, which the destructor sees to by stopping the thread first.
struct MdnsBrowser::State {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, BrowsedService> resolved;  // by name; guarded by lock
    std::map<std::string, int> present;              // announcements per name (one per interface/protocol)
    struct Where {
        AvahiIfIndex interface;
        AvahiProtocol protocol;
        std::string type, domain;
    };
    std::map<std::string, Where> where;  // where each name was last seen, to resolve it again
};

namespace {

// Receives the answer of one resolver, whether onBrowse or waitFor started it. A failed lookup
// stores nothing and leaves an earlier result in place.
void onResolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                const char* name, const char*, const char*, const char*, const AvahiAddress*, uint16_t port,
                AvahiStringList* txt, AvahiLookupResultFlags, void* context) {
    auto* state = static_cast<MdnsBrowser::State*>(context);
    if (event == AVAHI_RESOLVER_FOUND) {
        BrowsedService service{name, port, {}};
        for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
            char* key = nullptr;
            char* value = nullptr;
            size_t size = 0;
            if (avahi_string_list_get_pair(item, &key, &value, &size) == 0) {
                // An entry without "=" has no value and is stored as an empty string; "v=1" gives
                // the key "v" with the value "1". If a key repeats, the later item in the list
                // wins.
                service.txt[key] = value != nullptr ? std::string(value, size) : std::string();
                avahi_free(key);
                avahi_free(value);
            }
        }
        std::lock_guard guard(state->lock);
        state->resolved[name] = service;
        state->changed.notify_all();
    }
    // Each resolver serves for one answer and is freed here on success and failure alike, since
    // nobody else keeps its pointer.
    avahi_service_resolver_free(resolver);
}

void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
              const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* context) {
    auto* state = static_cast<MdnsBrowser::State*>(context);
    if (event == AVAHI_BROWSER_NEW) {
        {
            std::lock_guard guard(state->lock);
            // The same name is reported for each interface and protocol. Two interfaces with IPv4
            // and IPv6 make 4, and the name counts as gone only after 4 removals.
            ++state->present[name];
            state->where[name] = {interface, protocol, type, domain};
        }
        // Runs on the event thread, which already holds the poll lock, so none is taken here.
        // State's lock has been released by now.
        avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol, name, type, domain,
                                   AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), onResolved, state);
    } else if (event == AVAHI_BROWSER_REMOVE) {
        std::lock_guard guard(state->lock);
        if (--state->present[name] <= 0) {
            state->present.erase(name);
            state->resolved.erase(name);
            state->where.erase(name);
        }
        state->changed.notify_all();
    }
}

}  // namespace

MdnsBrowser::MdnsBrowser(const std::string& type) : state_(std::make_shared<State>()) {
    state_->poll = avahi_threaded_poll_new();
    int error = 0;
    state_->client = avahi_client_new(avahi_threaded_poll_get(state_->poll), AvahiClientFlags(0), nullptr, nullptr,
                                      &error);
    if (state_->client != nullptr) {
        // Without a client no browsing starts, so waitFor finds nothing and returns none when its
        // time is up.
        state_->browser = avahi_service_browser_new(state_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                                    nullptr, AvahiLookupFlags(0), onBrowse, state_.get());
    }
    // Started last, so that no callback can run while the client and browser are still being set
    // up.
    avahi_threaded_poll_start(state_->poll);
}

MdnsBrowser::~MdnsBrowser() {
    // Once the thread has stopped no callback can touch State, and the client can be freed without
    // the poll lock. Freeing the client also frees its browser and unfinished resolvers.
    avahi_threaded_poll_stop(state_->poll);
    if (state_->client != nullptr) avahi_client_free(state_->client);
    avahi_threaded_poll_free(state_->poll);
}

std::optional<BrowsedService> MdnsBrowser::waitFor(const std::string& name,
                                                   const std::function<bool(const BrowsedService&)>& matches,
                                                   std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<BrowsedService> found;
    for (;;) {
        std::unique_lock guard(state_->lock);
        // Waits in slices of half a second, so that an unmatched service is resolved again between
        // them. The condition is checked before the first sleep, so a service already known
        // returns at once. `matches` runs under State's lock and must not call the browser.
        bool done = state_->changed.wait_for(guard, std::chrono::milliseconds(500), [&] {
            auto it = state_->resolved.find(name);
            if (it == state_->resolved.end() || !matches(it->second)) return false;
            found = it->second;
            return true;
        });
        // The deadline is looked at only between slices, so even a very short timeout can wait for
        // one full slice.
        if (done || std::chrono::steady_clock::now() >= deadline) return found;
        // A changed TXT record reaches a browser only when it resolves again.
        auto where = state_->where.find(name);
        if (where == state_->where.end() || state_->client == nullptr) continue;
        // Copied, because the event thread may erase the entry as soon as the lock is released.
        State::Where at = where->second;
        guard.unlock();
        // Calls into Avahi from outside its event thread need the poll lock. State's lock was
        // released first: a callback holding the poll lock could be waiting for it, and both
        // threads would then be stuck.
        avahi_threaded_poll_lock(state_->poll);
        avahi_service_resolver_new(state_->client, at.interface, at.protocol, name.c_str(), at.type.c_str(),
                                   at.domain.c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), onResolved,
                                   state_.get());
        avahi_threaded_poll_unlock(state_->poll);
    }
}

bool MdnsBrowser::waitUntilGone(const std::string& name, std::chrono::milliseconds timeout) {
    std::unique_lock guard(state_->lock);
    // A name that was never seen counts as gone, so this returns true at once unless the service
    // has been found before.
    return state_->changed.wait_for(guard, timeout, [&] { return state_->present.count(name) == 0; });
}

}  // namespace vestrel::test
