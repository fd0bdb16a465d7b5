#pragma once
// The pairing panel: a floating tool window, 400 × 460, without a close
// button, on top of other windows, on every workspace and activated when it
// shows, holding a fresh PairingRequestView on every show. It is hidden, not
// destroyed, when the request ends. Main actor.

#include <memory>

#include "model/host_model.hpp"
#include "model/pairing_ports.hpp"
#include "ui/window_holder.hpp"

namespace vestrel {

class QtPairingPanel final : public PairingPanel {
public:
    QtPairingPanel();
    ~QtPairingPanel() override;

    // The model whose request the panel shows; set once the model exists.
    void setModel(std::weak_ptr<HostModel> model) { model_ = std::move(model); }

    void show(const PairingRequest& request) override;
    void close() override;

    WindowHolder& holder() { return holder_; }

private:
    std::weak_ptr<HostModel> model_;
    WindowHolder holder_;
};

}  // namespace vestrel
