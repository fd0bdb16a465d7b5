#pragma once
// The pairing panel: a floating tool window, 400 × 460, without a close
// button, on top of other windows, on every workspace and activated when it
// shows, holding a fresh PairingRequestView of the request the model hands it
// on every show. It is hidden, not destroyed, when the request ends. Main actor.

#include <memory>

#include "model/host_model.hpp"
#include "model/main_actor_timer.hpp"
#include "model/pairing_ports.hpp"
#include "ui/window_holder.hpp"

namespace vestrel {

class QtPairingPanel final : public PairingPanel {
public:
    // The timers time the view's arming.
    explicit QtPairingPanel(MainActorTimers timers);
    ~QtPairingPanel() override;

    void show(const std::shared_ptr<HostModel>& model, const PairingRequest& request) override;
    void close() override;

    WindowHolder& holder() { return holder_; }

private:
    MainActorTimers timers_;
    WindowHolder holder_;
};

}  // namespace vestrel
