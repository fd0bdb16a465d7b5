#pragma once
// Video and audio travel as packed big-endian bytes, not JSON: one packet fills
// the payload of one video (0x11) or audio (0x12) frame.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "wire/string_enum.hpp"

namespace vestrel {

using namespace std::string_view_literals;

enum class VideoCodec { h264, hevc };
template <>
struct EnumNames<VideoCodec> {
    static constexpr std::array names{"h264"sv, "hevc"sv};
};

// This host produces only pcm16 (interleaved stereo at 48 kHz, little-endian samples).
enum class AudioCodec { opus, pcm16 };
template <>
struct EnumNames<AudioCodec> {
    static constexpr std::array names{"opus"sv, "pcm16"sv};
};

// flags(1) presentationMicros(8) frameNumber(4) n(1) n × [length(2) set] data.
struct VideoPacket {
    static constexpr size_t fixedSize = 14;
    static constexpr size_t maxParameterSets = 255;
    static constexpr size_t maxParameterSetSize = 65535;

    bool isKeyFrame = false;
    VideoCodec codec = VideoCodec::h264;
    int64_t presentationMicros = 0;
    uint32_t frameNumber = 0;
    // On key frames, each set without start code or length; empty otherwise.
    std::vector<std::vector<uint8_t>> parameterSets;
    // The NAL units, each preceded by its 4-byte big-endian length.
    std::vector<uint8_t> data;

    // The packed bytes; refuses (never truncates) more than 255 parameter sets
    // or a set longer than 65,535 bytes, which the layout can't carry.
    Result<std::vector<uint8_t>> encoded() const;
    // None when the bytes are too short for what they announce. Flag bits 2-7 are ignored.
    static std::optional<VideoPacket> fromEncoded(std::span<const uint8_t> bytes);
};

// codec(1: 1 opus, 2 pcm16) presentationMicros(8) frames(2) data.
struct AudioPacket {
    static constexpr size_t fixedSize = 11;

    AudioCodec codec = AudioCodec::pcm16;
    int64_t presentationMicros = 0;
    uint16_t frames = 0;  // sample frames in data; not checked against its length
    std::vector<uint8_t> data;

    std::vector<uint8_t> encoded() const;
    // None when shorter than 11 bytes; any codec byte other than 1 reads as pcm16.
    static std::optional<AudioPacket> fromEncoded(std::span<const uint8_t> bytes);
};

}  // namespace vestrel
