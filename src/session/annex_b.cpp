/*
 * Cuts a byte stream into units by scanning from one start code to the next, then sorts the units
 * into two outputs. annexBUnits returns spans into the caller's stream, so those bytes must
 * outlive the spans, while splitAnnexB copies what it keeps. Parameter sets are gathered in one
 * group per rank and joined at the end, which gives codec order whatever order the stream had.
 */
#include "session/annex_b.hpp"

#include <array>

namespace vestrel {

namespace {

// Index just past the next start code at or after `from`, or stream.size().
size_t nextStartCode(std::span<const uint8_t> stream, size_t from, size_t& codeStart) {
    for (size_t i = from; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            // Counts the extra zero of a 4-byte code as part of the code, unless it lies before
            // `from`. For 00 00 00 01 at index 0 the match is at i = 1, codeStart becomes 0 and 4
            // is returned.
            codeStart = (i > 0 && stream[i - 1] == 0 && i - 1 >= from) ? i - 1 : i;
            return i + 3;
        }
    }
    codeStart = stream.size();
    return stream.size();
}

// Parameter-set rank in output order, or -1 for any other unit.
int parameterSetRank(NalCodec codec, int type) {
    if (codec == NalCodec::h264) {
        if (type == 7) return 0;  // SPS
        if (type == 8) return 1;  // PPS
        return -1;
    }
    if (type >= 32 && type <= 34) return type - 32;  // VPS, SPS, PPS
    return -1;
}

void appendLengthPrefixed(std::vector<uint8_t>& out, std::span<const uint8_t> unit) {
    // The length goes out high byte first: a 300-byte unit is preceded by 00 00 01 2C.
    const auto n = static_cast<uint32_t>(unit.size());
    out.push_back(static_cast<uint8_t>(n >> 24));
    out.push_back(static_cast<uint8_t>(n >> 16));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace

std::vector<std::span<const uint8_t>> annexBUnits(std::span<const uint8_t> stream) {
    std::vector<std::span<const uint8_t>> units;
    size_t codeStart = 0;
    size_t start = nextStartCode(stream, 0, codeStart);
    while (start < stream.size()) {
        size_t end = 0;
        const size_t next = nextStartCode(stream, start, end);
        size_t last = end;
        while (last > start && stream[last - 1] == 0) --last;
        // Two start codes in a row leave nothing between them, and such an empty unit is dropped.
        if (last > start) units.push_back(stream.subspan(start, last - start));
        start = next;
    }
    return units;
}

int nalType(NalCodec codec, std::span<const uint8_t> unit) {
    if (unit.empty()) return -1;
    if (codec == NalCodec::h264) return unit[0] & 0x1F;
    // The HEVC type sits in bits 1 to 6 of the first byte: 0x26 gives 19.
    return (unit[0] >> 1) & 0x3F;
}

bool isIdrUnit(NalCodec codec, std::span<const uint8_t> unit) {
    const int type = nalType(codec, unit);
    return codec == NalCodec::h264 ? type == 5 : (type == 19 || type == 20);
}

SplitNalUnits splitAnnexB(NalCodec codec, std::span<const uint8_t> stream) {
    SplitNalUnits result;
    std::array<std::vector<std::vector<uint8_t>>, 3> sets;
    // A unit behind a 3-byte code grows by one byte when its length replaces the code. The 16
    // spare bytes cover 16 such units before the vector must reallocate.
    result.lengthPrefixed.reserve(stream.size() + 16);
    for (auto unit : annexBUnits(stream)) {
        const int rank = parameterSetRank(codec, nalType(codec, unit));
        if (rank >= 0) {
            sets[static_cast<size_t>(rank)].emplace_back(unit.begin(), unit.end());
        } else {
            appendLengthPrefixed(result.lengthPrefixed, unit);
        }
    }
    for (auto& group : sets) {
        for (auto& set : group) result.parameterSets.push_back(std::move(set));
    }
    return result;
}

}  // namespace vestrel
