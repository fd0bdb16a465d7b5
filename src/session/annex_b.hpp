#pragma once
// Turning an encoder's Annex B byte stream (NAL units behind 00 00 01 or
// 00 00 00 01 start codes) into what a video packet carries: the parameter
// sets, bare and in codec order, and the other NAL units each behind a 4-byte
// big-endian length.

#include <cstdint>
#include <span>
#include <vector>

namespace vestrel {

enum class NalCodec { h264, hevc };

struct SplitNalUnits {
    // H.264: SPS, PPS. HEVC: VPS, SPS, PPS. Each without start code or length.
    std::vector<std::vector<uint8_t>> parameterSets;
    // Every other NAL unit, in stream order, each preceded by its length.
    std::vector<uint8_t> lengthPrefixed;
};

// The NAL units of an Annex B stream, without their start codes. Bytes before
// the first start code are ignored; trailing zero bytes of a unit (the next
// start code's leading zero) are trimmed.
std::vector<std::span<const uint8_t>> annexBUnits(std::span<const uint8_t> stream);

SplitNalUnits splitAnnexB(NalCodec codec, std::span<const uint8_t> stream);

// The NAL unit type of a unit's first byte(s), or -1 for an empty unit.
int nalType(NalCodec codec, std::span<const uint8_t> unit);

// True for an IDR picture unit (H.264 type 5; HEVC types 19 and 20).
bool isIdrUnit(NalCodec codec, std::span<const uint8_t> unit);

}  // namespace vestrel
