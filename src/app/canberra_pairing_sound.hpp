#pragma once
// The pairing request's sound: the freedesktop sound theme's
// "message-new-instant" through libcanberra. Where there is no sound server or
// theme it stays silent and says so once in the log. Main actor.

#include "model/pairing_ports.hpp"

struct ca_context;

namespace vestrel {

class CanberraPairingSound final : public PairingSound {
public:
    static constexpr const char* eventID = "message-new-instant";

    CanberraPairingSound();
    ~CanberraPairingSound() override;
    void play() override;

private:
    ca_context* context_ = nullptr;
    bool reported_ = false;
};

}  // namespace vestrel
