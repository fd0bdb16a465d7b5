#pragma once
// The pairing request as the owner sees it, and the two ports through which
// the host model shows it: the pairing panel and the request's sound. The
// application fills both (a Qt panel, a freedesktop theme sound); tests use
// recording doubles. All on the main actor.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "wire/peer_info.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

class HostModel;

// Why a pairing the owner allowed failed: the device's key couldn't be stored.
struct PairingFailure {
    enum class Cause {
        diskFull,  // no room left on the disk
        readOnly,  // the keychain folder can't be written to
        other,     // the log says why
    };
    Cause cause = Cause::other;

    // The cause of a store's error, from its system error number.
    static Cause causeOf(const Error& error);
    bool operator==(const PairingFailure&) const = default;
};

// One new device waiting for the owner's answer (HostModel::PairingRequest),
// and what became of it until the panel closes. Without equality: it holds
// the handshake's continuation.
struct PairingRequest {
    enum class Stage {
        waiting,     // for the owner's answer
        storingKey,  // allowed; the device's key is being stored
        failed,      // allowed, but the key couldn't be stored: `failure` says why
    };

    Uuid id;  // the handshake's request identifier
    Uuid deviceID;
    std::string deviceName;  // self-asserted by the device: show as plain text
    DevicePlatform platform = DevicePlatform::iPhone;
    std::string code;  // six digits; shown to the owner only, never logged
    // The handshake's continuation: true approves, false declines. Any thread.
    std::function<void(bool)> decide;
    Stage stage = Stage::waiting;
    std::optional<PairingFailure> failure;  // set in the failed stage
};

class PairingPanel {
public:
    virtual ~PairingPanel() = default;
    // Shows the model's pending request (made the first time, brought to the
    // front every time); what it shows then follows the model's `pairing`
    // (a newer request, the key being stored, a pairing that failed).
    virtual void show(const std::shared_ptr<HostModel>& model, const PairingRequest& request) = 0;
    // Hides the panel when it is shown; kept for the next request.
    virtual void close() = 0;
};

class PairingSound {
public:
    virtual ~PairingSound() = default;
    // The system's alert for a new pairing request; silent where there is none.
    virtual void play() = 0;
};

}  // namespace vestrel
