#pragma once
// What a viewer asks for when it starts a stream, and what it gets.

#include <cstdint>
#include <optional>
#include <tuple>

#include "wire/hashing.hpp"
#include "wire/json_fwd.hpp"
#include "wire/media_packets.hpp"
#include "wire/string_enum.hpp"

namespace vestrel {

// allCases<StreamQuality>() lists them in this order.
enum class StreamQuality { automatic, sharp, balanced, dataSaver };
template <>
struct EnumNames<StreamQuality> {
    static constexpr std::array names{"automatic"sv, "sharp"sv, "balanced"sv, "dataSaver"sv};
};

// Target bits per pixel per frame.
constexpr double bitsPerPixel(StreamQuality quality) {
    switch (quality) {
        case StreamQuality::automatic: return 0.085;
        case StreamQuality::sharp: return 0.14;
        case StreamQuality::balanced: return 0.075;
        case StreamQuality::dataSaver: return 0.04;
    }
    return 0.085;
}

// Applied to the picture after it is fitted into the request's maximum size.
constexpr double scaleFactor(StreamQuality quality) { return quality == StreamQuality::dataSaver ? 0.6 : 1.0; }

constexpr std::optional<int64_t> frameRateCap(StreamQuality quality) {
    if (quality == StreamQuality::dataSaver) return 30;
    return std::nullopt;
}

// The target bit rate is held between these, in bits per second.
inline constexpr int64_t minimumBitrate = 1'500'000;
inline constexpr int64_t maximumBitrate = 80'000'000;

// Values are taken as sent: ranges (frame rate, size) are the session's to enforce.
struct StreamRequest {
    std::optional<uint32_t> displayID;  // absent: the main display
    int64_t maxWidth = 0;
    int64_t maxHeight = 0;
    StreamQuality quality = StreamQuality::automatic;
    int64_t framesPerSecond = 0;
    bool audio = false;
    VideoCodec codec = VideoCodec::h264;

    bool operator==(const StreamRequest&) const = default;
    auto fields() const { return std::tie(displayID, maxWidth, maxHeight, quality, framesPerSecond, audio, codec); }
};

struct StreamFormat {
    uint32_t displayID = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t framesPerSecond = 0;
    VideoCodec codec = VideoCodec::h264;
    std::optional<AudioCodec> audio;  // absent: no sound follows
    double pointWidth = 0;
    double pointHeight = 0;

    bool operator==(const StreamFormat&) const = default;
    auto fields() const {
        return std::tie(displayID, width, height, framesPerSecond, codec, audio, pointWidth, pointHeight);
    }
};

void fromWireJson(const Wire::Json& json, StreamRequest& out);
Wire::Json toWireJson(const StreamRequest& value);
void fromWireJson(const Wire::Json& json, StreamFormat& out);
Wire::Json toWireJson(const StreamFormat& value);

}  // namespace vestrel
