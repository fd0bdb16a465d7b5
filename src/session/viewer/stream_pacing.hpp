#pragma once
// StreamPacing: the decisions that keep one viewer's stream in step with its
// link, as a plain object stepped with the media clock's time in seconds:
//
// - back-pressure: a captured frame is skipped (before encoding) while the
//   connection holds more unsent bytes than one twenty-fourth of a second of
//   video (at least 600,000 bytes); sound is dropped above a fixed ceiling;
// - refinement: a still screen's last frame is encoded again, up to four
//   times, a quarter of a second apart, so the picture sharpens;
// - the rate check, at most once a second: any skip lowers the bit rate by a
//   quarter (never below a quarter of the target); two clean seconds after
//   the last decrease let it grow by a tenth per check, up to the target;
// - the statistics report every five seconds.
//
// Owned by a viewer session and used on its pipeline queue only.

#include <cstdint>
#include <optional>

namespace vestrel {

class StreamPacing {
public:
    struct Counts {
        int64_t frames = 0;
        int64_t encoded = 0;
        int64_t skipped = 0;
        bool operator==(const Counts&) const = default;
    };

    static constexpr int64_t lowRateLimitBytes = 600'000;
    static constexpr int64_t lowRateCeiling = 14'400'000;  // bits per second
    static constexpr int64_t audioCeilingBytes = 3'999'999;
    static constexpr int refinements = 4;
    static constexpr double refinementSpacing = 0.25;
    static constexpr double rateCheckSpacing = 1.0;
    static constexpr double growthQuietTime = 2.0;
    static constexpr double reportSpacing = 5.0;

    // Bytes in flight above which a frame is skipped at this bit rate.
    static int64_t frameLimit(int64_t currentBitrate);
    // Whether a sound packet may go out with this many bytes in flight.
    static bool admitsAudio(int64_t bytesInFlight) { return bytesInFlight <= audioCeilingBytes; }

    // A new stream's rate: both the target and the current rate.
    void setTarget(int64_t bitrate);
    int64_t targetBitrate() const { return target_; }
    int64_t currentBitrate() const { return current_; }

    // A captured frame of the current stream arrived at `now`.
    void frameArrived(double now);
    // Forgets the still frame (the stream stopped or was replaced).
    void forgetFrame() { refinesLeft_ = 0; }
    // Back-pressure for one frame about to be encoded; false: skip it (counted).
    bool admitsFrame(int64_t bytesInFlight);
    // True when the kept frame is due for another encoding at `now` (and takes that turn).
    bool refinementDue(double now);
    // The rate to apply when the check at `now` changes or re-applies it.
    std::optional<int64_t> rateCheck(double now, bool hasEncoder);
    // The counts since the last report, when a report is due at `now`; they start again from 0.
    std::optional<Counts> reportDue(double now, bool hasSource);

    const Counts& counts() const { return counts_; }
    int64_t skippedSinceCheck() const { return skipped_; }

private:
    int64_t target_ = 0;
    int64_t current_ = 0;
    double lastFrameAt_ = 0;
    int refinesLeft_ = 0;
    int64_t skipped_ = 0;
    Counts counts_;
    double lastReport_ = 0;
    double lastRateCheck_ = 0;
    double cleanSince_ = 0;
};

}  // namespace vestrel
