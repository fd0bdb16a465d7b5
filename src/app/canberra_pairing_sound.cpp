#include "app/canberra_pairing_sound.hpp"

#include <canberra.h>

#include "base/log.hpp"

namespace vestrel {

CanberraPairingSound::CanberraPairingSound() {
    if (ca_context_create(&context_) != CA_SUCCESS) {
        context_ = nullptr;
        return;
    }
    ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Vestrel Host", CA_PROP_APPLICATION_ID,
                            "app.quintar.host", nullptr);
}

CanberraPairingSound::~CanberraPairingSound() {
    if (context_) ca_context_destroy(context_);
}

void CanberraPairingSound::play() {
    int result = CA_ERROR_NOTAVAILABLE;
    if (context_)
        result = ca_context_play(context_, 0, CA_PROP_EVENT_ID, eventID, CA_PROP_EVENT_DESCRIPTION,
                                 "A new device asks to pair", nullptr);
    if (result != CA_SUCCESS && !reported_) {
        reported_ = true;
        hostLog().info("No sound for pairing requests: {}", ca_strerror(result));
    }
}

}  // namespace vestrel
