/*
 * Keeps the counters and times behind a stream's pacing. Frames refused by admitsFrame raise
 * skipped_, which rateCheck reads and clears; the rate it sets then moves the limit that
 * admitsFrame applies.
 */
#include "session/viewer/stream_pacing.hpp"

#include <algorithm>
#include <utility>

namespace vestrel {

int64_t StreamPacing::frameLimit(int64_t currentBitrate) {
    // The two branches meet: 14,400,000 / 24 is 600,000, so the limit doesn't jump at the ceiling.
    return currentBitrate < lowRateCeiling ? lowRateLimitBytes : currentBitrate / 24;
}

void StreamPacing::setTarget(int64_t bitrate) {
    target_ = bitrate;
    current_ = bitrate;
}

void StreamPacing::frameArrived(double now) {
    counts_.frames += 1;
    lastFrameAt_ = now;
    refinesLeft_ = refinements;
}

bool StreamPacing::admitsFrame(int64_t bytesInFlight) {
    if (bytesInFlight > frameLimit(current_)) {
        skipped_ += 1;
        counts_.skipped += 1;
        return false;
    }
    counts_.encoded += 1;
    return true;
}

bool StreamPacing::refinementDue(double now) {
    if (refinesLeft_ <= 0 || !(now - lastFrameAt_ > refinementSpacing)) return false;
    refinesLeft_ -= 1;
    // Counts as a frame time, so the next refinement waits a full spacing again.
    lastFrameAt_ = now;
    return true;
}

std::optional<int64_t> StreamPacing::rateCheck(double now, bool hasEncoder) {
    // Without an encoder the check isn't used up and the skips stay counted.
    if (!(now - lastRateCheck_ > rateCheckSpacing) || !hasEncoder) return std::nullopt;
    lastRateCheck_ = now;
    std::optional<int64_t> apply;
    if (skipped_ < 1) {
        if (now - cleanSince_ > growthQuietTime && current_ < target_) {
            current_ = std::min(current_ * 11 / 10, target_);
            apply = current_;
        }
    } else {
        // With a target of 10,000,000, one check with skips gives 7,500,000, and the first growth
        // after that 8,250,000; the floor is 2,500,000.
        current_ = std::max(target_ / 4, current_ * 3 / 4);
        cleanSince_ = now;
        apply = current_;
    }
    skipped_ = 0;
    return apply;
}

std::optional<StreamPacing::Counts> StreamPacing::reportDue(double now, bool hasSource) {
    if (!hasSource || !(now - lastReport_ > reportSpacing)) return std::nullopt;
    lastReport_ = now;
    return std::exchange(counts_, Counts{});
}

}  // namespace vestrel
