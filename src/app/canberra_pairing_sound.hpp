#pragma once
// The pairing request's sound: the freedesktop sound theme's
// "message-new-instant" through libcanberra. Where there is no sound server or
// theme it stays silent and says so once in the log. play() returns at once:
// libcanberra connects to the sound server and plays on a queue of the
// sound's own, never on the caller's thread (the main actor).

#include <memory>

#include "base/serial_queue.hpp"
#include "model/pairing_ports.hpp"

namespace vestrel {

class CanberraPairingSound final : public PairingSound {
public:
    static constexpr const char* eventID = "message-new-instant";

    CanberraPairingSound();
    ~CanberraPairingSound() override;
    void play() override;

    struct Player;  // the libcanberra context, on the queue

private:
    SerialQueue queue_{"app.quintar.pairing-sound"};
    std::shared_ptr<Player> player_;
};

}  // namespace vestrel
