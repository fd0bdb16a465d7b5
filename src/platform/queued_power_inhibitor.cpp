// queuedPowerInhibitor: takes and releases in order on a serial queue.

#include <atomic>

#include "base/serial_queue.hpp"
#include "platform/power_inhibitor.hpp"

namespace vestrel {
namespace {

struct Shared {
    explicit Shared(std::shared_ptr<PowerInhibitor> inhibitor) : inhibitor(std::move(inhibitor)) {}
    const std::shared_ptr<PowerInhibitor> inhibitor;
    SerialQueue queue{"app.quintar.power"};
};

// What the queued take left; touched on the queue, but for `failed`.
struct Slot {
    std::unique_ptr<PowerHold> hold;
    std::atomic<bool> failed{false};
};

class QueuedHold final : public PowerHold {
public:
    QueuedHold(std::shared_ptr<Shared> shared, std::shared_ptr<Slot> slot)
        : shared_(std::move(shared)), slot_(std::move(slot)) {}
    // Queued behind the take, so a take still under way is released too.
    ~QueuedHold() override {
        shared_->queue.async([slot = slot_] { slot->hold.reset(); });
    }
    bool failed() const override { return slot_->failed; }

private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Slot> slot_;
};

class QueuedPowerInhibitor final : public PowerInhibitor {
public:
    explicit QueuedPowerInhibitor(std::shared_ptr<PowerInhibitor> inhibitor)
        : shared_(std::make_shared<Shared>(std::move(inhibitor))) {}

    std::unique_ptr<PowerHold> take(const std::string& type, const std::string& reason) override {
        auto slot = std::make_shared<Slot>();
        shared_->queue.async([shared = shared_, slot, type, reason] {
            slot->hold = shared->inhibitor->take(type, reason);
            if (!slot->hold) slot->failed = true;
        });
        return std::make_unique<QueuedHold>(shared_, std::move(slot));
    }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace

std::shared_ptr<PowerInhibitor> queuedPowerInhibitor(std::shared_ptr<PowerInhibitor> inhibitor) {
    return std::make_shared<QueuedPowerInhibitor>(std::move(inhibitor));
}

}  // namespace vestrel
