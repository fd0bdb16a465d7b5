// The Avahi backend of MdnsAdvertiser. Avahi's client runs on its own thread
// (a threaded poll); every call into the client takes the poll's lock, and
// Avahi calls back on that thread with the lock held.

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <optional>

#include "base/log.hpp"
#include "platform/mdns_advertiser.hpp"

namespace vestrel {
namespace {

class AvahiAdvertiser final : public MdnsAdvertiser {
public:
    AvahiAdvertiser() {
        poll_ = avahi_threaded_poll_new();
        if (poll_ == nullptr) {
            hostLog().error("Can't start the mDNS client; this computer won't be announced on the local network.");
            return;
        }
        connect();
        if (avahi_threaded_poll_start(poll_) < 0) {
            hostLog().error("Can't start the mDNS client thread; this computer won't be announced on the local network.");
            freeClient();
            avahi_threaded_poll_free(poll_);
            poll_ = nullptr;
        }
    }

    ~AvahiAdvertiser() override {
        if (poll_ == nullptr) return;
        avahi_threaded_poll_stop(poll_);
        // Freeing the client withdraws everything it announced.
        freeClient();
        avahi_threaded_poll_free(poll_);
    }

    void publish(const MdnsService& service) override {
        if (poll_ == nullptr) return;
        avahi_threaded_poll_lock(poll_);
        bool onlyTxtChanged = wanted_ && wanted_->name == service.name && wanted_->type == service.type &&
                              wanted_->port == service.port;
        wanted_ = service;
        if (onlyTxtChanged && group_ != nullptr && !avahi_entry_group_is_empty(group_)) {
            updateTxt();
        } else {
            name_ = service.name;
            registerService();
        }
        avahi_threaded_poll_unlock(poll_);
    }

    void withdraw() override {
        if (poll_ == nullptr) return;
        avahi_threaded_poll_lock(poll_);
        wanted_.reset();
        if (group_ != nullptr) avahi_entry_group_reset(group_);
        avahi_threaded_poll_unlock(poll_);
    }

private:
    // With the poll locked, or before the poll thread started.
    void connect() {
        int error = 0;
        // NO_FAIL: without a daemon the client waits for one to appear.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &AvahiAdvertiser::onClient,
                                   this, &error);
        if (client_ == nullptr) {
            hostLog().warn(
                "Can't reach the mDNS daemon ({}); this computer won't be announced on the local network, "
                "but viewers can still connect to it directly.",
                avahi_strerror(error));
        }
    }

    void freeClient() {
        if (client_ != nullptr) avahi_client_free(client_);  // frees its entry groups too
        client_ = nullptr;
        group_ = nullptr;
    }

    static void onClient(AvahiClient* client, AvahiClientState state, void* context) {
        auto* self = static_cast<AvahiAdvertiser*>(context);
        self->client_ = client;  // may run inside avahi_client_new, before it returned
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                self->reportedAbsent_ = false;
                self->registerService();
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host name changes; announce again once the daemon is running.
                if (self->group_ != nullptr) avahi_entry_group_reset(self->group_);
                break;
            case AVAHI_CLIENT_CONNECTING:
                self->reportAbsent("the daemon isn't running");
                break;
            case AVAHI_CLIENT_FAILURE:
                if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                    // The daemon went away: start over and wait for it to come back.
                    self->freeClient();
                    self->connect();
                } else {
                    self->reportAbsent(avahi_strerror(avahi_client_errno(client)));
                }
                break;
        }
    }

    static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
        auto* self = static_cast<AvahiAdvertiser*>(context);
        if (group != self->group_) return;
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // Another computer on the network uses this name: take the next free one.
            char* alternative = avahi_alternative_service_name(self->name_.c_str());
            hostLog().info("The mDNS name \"{}\" is taken; announcing as \"{}\".", self->name_, alternative);
            self->name_ = alternative;
            avahi_free(alternative);
            self->registerService();
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            hostLog().error("The mDNS announcement failed: {}",
                            avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        }
    }

    void reportAbsent(const char* why) {
        if (reportedAbsent_) return;
        reportedAbsent_ = true;
        hostLog().warn(
            "Can't reach the mDNS daemon ({}); this computer won't be announced on the local network until it "
            "runs, but viewers can still connect to it directly.",
            why);
    }

    static AvahiStringList* txtList(const MdnsService& service) {
        AvahiStringList* txt = nullptr;
        // add_pair prepends, so walk backwards to keep the entries in order.
        for (auto entry = service.txt.rbegin(); entry != service.txt.rend(); ++entry) {
            txt = avahi_string_list_add_pair(txt, entry->first.c_str(), entry->second.c_str());
        }
        return txt;
    }

    // With the poll locked: announces a new TXT record for the service already announced.
    void updateTxt() {
        AvahiStringList* txt = txtList(*wanted_);
        int status = avahi_entry_group_update_service_txt_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                                 AvahiPublishFlags(0), name_.c_str(),
                                                                 wanted_->type.c_str(), nullptr, txt);
        avahi_string_list_free(txt);
        if (status < 0) {
            hostLog().warn("Can't update the mDNS record of \"{}\" ({}); announcing it again.", name_,
                           avahi_strerror(status));
            registerService();
        }
    }

    // With the poll locked: (re)announces the wanted service, if the daemon runs.
    void registerService() {
        if (!wanted_ || client_ == nullptr || avahi_client_get_state(client_) != AVAHI_CLIENT_S_RUNNING) return;
        if (group_ == nullptr) {
            group_ = avahi_entry_group_new(client_, &AvahiAdvertiser::onGroup, this);
            if (group_ == nullptr) {
                hostLog().error("Can't create the mDNS announcement: {}",
                                avahi_strerror(avahi_client_errno(client_)));
                return;
            }
        }
        avahi_entry_group_reset(group_);
        AvahiStringList* txt = txtList(*wanted_);
        int status = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          AvahiPublishFlags(0), name_.c_str(), wanted_->type.c_str(),
                                                          nullptr, nullptr, wanted_->port, txt);
        avahi_string_list_free(txt);
        if (status == AVAHI_ERR_COLLISION) {
            onGroup(group_, AVAHI_ENTRY_GROUP_COLLISION, this);
            return;
        }
        if (status >= 0) status = avahi_entry_group_commit(group_);
        if (status < 0) {
            hostLog().error("Can't announce \"{}\" by mDNS: {}", name_, avahi_strerror(status));
        }
    }

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    std::optional<MdnsService> wanted_;
    std::string name_;  // the wanted name, or its alternative after a collision
    bool reportedAbsent_ = false;
};

}  // namespace

std::shared_ptr<MdnsAdvertiser> makeMdnsAdvertiser() { return std::make_shared<AvahiAdvertiser>(); }

}  // namespace vestrel
