#pragma once
// RecordingMdnsAdvertiser: the MdnsAdvertiser double.

#include <mutex>
#include <vector>

#include "platform/mdns_advertiser.hpp"

namespace vestrel {

// Test double: records what was asked of it.
class RecordingMdnsAdvertiser final : public MdnsAdvertiser {
public:
    void publish(const MdnsService& service) override;
    void withdraw() override;

    // Every service published, in order.
    std::vector<MdnsService> published() const;
    int withdrawals() const;
    // The service announced right now, if any.
    bool isPublished() const;

private:
    mutable std::mutex lock_;
    std::vector<MdnsService> published_;
    int withdrawals_ = 0;
    bool live_ = false;
};

}  // namespace vestrel
