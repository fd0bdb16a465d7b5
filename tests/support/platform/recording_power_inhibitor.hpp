#pragma once
// RecordingPowerInhibitor: the PowerInhibitor double.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/power_inhibitor.hpp"

namespace vestrel {

// Test double: records every take and release; can be told to fail takes.
class RecordingPowerInhibitor final : public PowerInhibitor {
public:
    RecordingPowerInhibitor();
    std::unique_ptr<PowerHold> take(const std::string& type, const std::string& reason) override;

    void setFailing(bool failing);
    int takes() const;     // successful takes
    int attempts() const;  // every call of take
    int releases() const;
    int held() const { return takes() - releases(); }
    std::vector<std::string> reasons() const;

private:
    struct Counters;
    class Hold;
    std::shared_ptr<Counters> counters_;
};

}  // namespace vestrel
