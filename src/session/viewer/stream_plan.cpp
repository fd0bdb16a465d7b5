#include "session/viewer/stream_plan.hpp"

#include <algorithm>
#include <cmath>

#include "session/frame.hpp"

namespace vestrel {

namespace {

// A picture side from a pixel count and a scale: truncated, made even, at
// least `minimum`, never past what a frame may hold.
int64_t scaledSide(double pixels, double scale, int64_t minimum) {
    double side = std::floor(pixels * scale);
    if (!std::isfinite(side) || side < 0) side = 0;
    side = std::min(side, static_cast<double>(maxFrameSide));
    auto whole = static_cast<int64_t>(side);
    whole -= whole % 2;
    return std::max(whole, minimum);
}

// A limit from the viewer: a positive value, or the display's own size.
double limitOrOwn(int64_t requested, double own) {
    return requested > 0 ? static_cast<double>(requested) : own;
}

}  // namespace

QualityFactors qualityFactors(StreamQuality quality) {
    switch (quality) {
        case StreamQuality::automatic: return {0.085, 1.0, std::nullopt};
        case StreamQuality::sharp: return {0.14, 1.0, std::nullopt};
        case StreamQuality::balanced: return {0.075, 1.0, std::nullopt};
        case StreamQuality::dataSaver: return {0.04, 0.6, 30};
    }
    return {0.085, 1.0, std::nullopt};
}

std::optional<DisplayInfo> chooseStreamDisplay(const std::vector<DisplayInfo>& displays,
                                               std::optional<uint32_t> requested) {
    if (requested) {
        auto match = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.id == *requested; });
        if (match != displays.end()) return *match;
    }
    auto main = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.isMain; });
    if (main != displays.end()) return *main;
    if (!displays.empty()) return displays.front();
    return std::nullopt;
}

StreamPlan planStream(const DisplayInfo& display, const StreamRequest& request) {
    const QualityFactors factors = qualityFactors(request.quality);
    const auto pixelWidth = static_cast<double>(display.pixelWidth);
    const auto pixelHeight = static_cast<double>(display.pixelHeight);

    // A display without a usable size can't be scaled down: it keeps scale 1.
    double fit = 1.0;
    if (pixelWidth > 0 && pixelHeight > 0) {
        const double byHeight = limitOrOwn(request.maxHeight, pixelHeight) / pixelHeight;
        const double byWidth = limitOrOwn(request.maxWidth, pixelWidth) / pixelWidth;
        fit = std::min(byHeight, std::min(byWidth, 1.0));
        if (!std::isfinite(fit) || fit <= 0) fit = 1.0;
    }
    const double scale = fit * factors.scale;

    StreamPlan plan;
    plan.width = scaledSide(pixelWidth, scale, minimumStreamWidth);
    plan.height = scaledSide(pixelHeight, scale, minimumStreamHeight);

    plan.framesPerSecond = std::clamp(request.framesPerSecond, lowestFrameRate, highestFrameRate);
    if (factors.frameRateCap) plan.framesPerSecond = std::min(plan.framesPerSecond, *factors.frameRateCap);

    // In double and in this order, so 1440 × 900 × 60 × 0.085 truncates to 6,609,600.
    const double bits = static_cast<double>(plan.width) * static_cast<double>(plan.height) *
                        static_cast<double>(plan.framesPerSecond) * factors.bitsPerPixel;
    if (!(bits >= static_cast<double>(minimumBitrate))) {
        plan.bitrate = minimumBitrate;  // NaN lands here too
    } else {
        plan.bitrate = static_cast<int64_t>(std::min(bits, static_cast<double>(maximumBitrate)));
    }
    return plan;
}

}  // namespace vestrel
