/*
 * Plays the pairing request's event sound through libcanberra, opening the context on the first
 * play and keeping it for later ones. CanberraPairingSound only queues jobs; Player does the work
 * and holds the context and what was already tried.
 */
#include "app/canberra_pairing_sound.hpp"

#include <canberra.h>

#include "base/log.hpp"

namespace vestrel {

// Made and used on its queue only; the last queued job to finish drops it.
struct CanberraPairingSound::Player {
    ~Player() {
        if (context) ca_context_destroy(context);
    }

    void play() {
        if (!created) {
            // Set before the attempt, so a failed creation isn't repeated; later plays then stay
            // silent.
            created = true;
            if (ca_context_create(&context) == CA_SUCCESS) {
                ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Vestrel Host", CA_PROP_APPLICATION_ID,
                                        "app.quintar.host", nullptr);
            } else {
                context = nullptr;
            }
        }
        int result = CA_ERROR_NOTAVAILABLE;
        if (context)
            result = ca_context_play(context, 0, CA_PROP_EVENT_ID, eventID, CA_PROP_EVENT_DESCRIPTION,
                                     "A new device asks to pair", nullptr);
        if (result != CA_SUCCESS && !reported) {
            reported = true;
            hostLog().info("No sound for pairing requests: {}", ca_strerror(result));
        }
    }

    ca_context* context = nullptr;
    bool created = false;
    bool reported = false;
};

CanberraPairingSound::CanberraPairingSound() : player_(std::make_shared<Player>()) {}

CanberraPairingSound::~CanberraPairingSound() = default;

void CanberraPairingSound::play() {
    // The job holds its own share of Player instead of `this`, so the context outlives the sound
    // object while a job still needs it.
    queue_.async([player = player_] { player->play(); });
}

}  // namespace vestrel
