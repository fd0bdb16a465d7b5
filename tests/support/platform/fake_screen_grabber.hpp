#pragma once
// A ScreenGrabber test double: monitors and a picture set by the test; it
// records what was asked of it.

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/screen_grabber.hpp"

namespace vestrel {

class FakeScreenGrabber : public ScreenGrabber {
public:
    struct Shared {
        std::mutex lock;
        std::vector<ScreenMonitor> monitors;
        std::optional<Error> monitorsError;
        std::optional<Error> grabError;  // every grab fails with it while set
        uint32_t fill = 0xFF202020;  // B, G, R, X as a little-endian word
        std::vector<ScreenRect> grabs;
        std::condition_variable grabbed;  // notified after every grab is recorded
    };

    explicit FakeScreenGrabber(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    Result<std::vector<ScreenMonitor>> monitors() override {
        std::lock_guard guard(shared_->lock);
        if (shared_->monitorsError) return *shared_->monitorsError;
        return shared_->monitors;
    }

    Result<GrabbedPicture> grab(const ScreenRect& area, bool) override {
        uint32_t fill = 0;
        std::optional<Error> failure;
        {
            std::lock_guard guard(shared_->lock);
            shared_->grabs.push_back(area);
            fill = shared_->fill;
            failure = shared_->grabError;
        }
        shared_->grabbed.notify_all();
        if (failure) return *failure;
        if (area.width <= 0 || area.height <= 0) return makeError("Nothing to grab.");
        pixels_.assign(static_cast<size_t>(area.width) * area.height, fill);
        return GrabbedPicture{reinterpret_cast<const uint8_t*>(pixels_.data()), area.width * 4, area.width,
                              area.height};
    }

private:
    std::shared_ptr<Shared> shared_;
    std::vector<uint32_t> pixels_;
};

}  // namespace vestrel
