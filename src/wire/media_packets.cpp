/*
 * Packs video and audio packets into big-endian headers followed by variable-length bytes, and
 * unpacks them again. Encoding appends to one vector through putUInt, while decoding walks the
 * input once with a PacketReader, so fields must be read in exactly the order and widths in which
 * they were written. The media data carries no length of its own: it is whatever remains after the
 * other fields, which is why it must stay last. Decoders copy what they keep, so a decoded packet
 * doesn't depend on the input buffer.
 */
#include "wire/media_packets.hpp"

#include <string>

namespace vestrel {
namespace {

// Appends the low `bytes` bytes of value, most significant first. Higher bits are dropped
// silently, so the caller must know the value fits: 0x0102 in 2 bytes uses shifts 8 and 0 and
// gives 01, 02.
void putUInt(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// A big-endian read cursor that never reads past the end: a short read gives none.
class PacketReader {
public:
    explicit PacketReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // A failed read leaves the cursor where it was. The result holds at most 8 bytes; a larger
    // size would shift the earliest ones out.
    std::optional<uint64_t> readUInt(size_t size) {
        if (remaining() < size) return std::nullopt;
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) value = (value << 8) | bytes_[offset_ + i];
        offset_ += size;
        return value;
    }
    // The part is a view into the caller's buffer, not a copy, so it is valid only as long as that
    // buffer.
    std::optional<std::span<const uint8_t>> read(size_t size) {
        if (remaining() < size) return std::nullopt;
        auto part = bytes_.subspan(offset_, size);
        offset_ += size;
        return part;
    }
    std::span<const uint8_t> rest() {
        auto part = bytes_.subspan(offset_);
        offset_ = bytes_.size();
        return part;
    }
    // offset_ moves only after a size check or to the very end, so this subtraction can't wrap
    // below zero.
    size_t remaining() const { return bytes_.size() - offset_; }

private:
    std::span<const uint8_t> bytes_;
    size_t offset_ = 0;
};

}  // namespace

Result<std::vector<uint8_t>> VideoPacket::encoded() const {
    if (parameterSets.size() > maxParameterSets) {
        return makeError("A video packet can carry at most 255 parameter sets, not " +
                         std::to_string(parameterSets.size()) + ".");
    }
    // Checked before anything is written, because each length gets only two bytes: a set of 65,536
    // bytes would be announced as 0.
    for (const auto& set : parameterSets) {
        if (set.size() > maxParameterSetSize) {
            return makeError("A video parameter set can be at most 65,535 bytes long, not " +
                             std::to_string(set.size()) + ".");
        }
    }
    std::vector<uint8_t> out;
    size_t setBytes = 0;
    for (const auto& set : parameterSets) setBytes += 2 + set.size();
    // setBytes counts a 2-byte length for each set, and the extra 64 more than covers the 14 fixed
    // bytes, so the appends below don't reallocate.
    out.reserve(data.size() + setBytes + 64);
    // Bit 0 marks a key frame and bit 1 HEVC: an HEVC key frame gives 3, an H.264 frame that isn't
    // a key frame gives 0.
    out.push_back(static_cast<uint8_t>((isKeyFrame ? 1 : 0) | (codec == VideoCodec::hevc ? 2 : 0)));
    putUInt(out, static_cast<uint64_t>(presentationMicros), 8);
    putUInt(out, frameNumber, 4);
    out.push_back(static_cast<uint8_t>(parameterSets.size()));
    for (const auto& set : parameterSets) {
        putUInt(out, set.size(), 2);
        out.insert(out.end(), set.begin(), set.end());
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::optional<VideoPacket> VideoPacket::fromEncoded(std::span<const uint8_t> bytes) {
    PacketReader reader(bytes);
    auto flags = reader.readUInt(1);
    auto micros = reader.readUInt(8);
    auto frameNumber = reader.readUInt(4);
    auto count = reader.readUInt(1);
    // A read after a failed one can still succeed: with 5 bytes, micros fails but frameNumber
    // takes the 4 left over. So all four are tested before any is used.
    if (!flags || !micros || !frameNumber || !count) return std::nullopt;
    VideoPacket packet;
    packet.isKeyFrame = (*flags & 1) != 0;
    packet.codec = (*flags & 2) != 0 ? VideoCodec::hevc : VideoCodec::h264;
    packet.presentationMicros = static_cast<int64_t>(*micros);
    packet.frameNumber = static_cast<uint32_t>(*frameNumber);
    // The count came from one byte, so a peer can make this reserve at most 255 entries.
    packet.parameterSets.reserve(*count);
    for (uint64_t i = 0; i < *count; ++i) {
        auto length = reader.readUInt(2);
        if (!length) return std::nullopt;
        auto set = reader.read(*length);
        if (!set) return std::nullopt;
        packet.parameterSets.emplace_back(set->begin(), set->end());
    }
    // Nothing left is valid too: 14 bytes with a count of 0 give a packet with empty data.
    auto rest = reader.rest();
    packet.data.assign(rest.begin(), rest.end());
    return packet;
}

// Needs no error result, unlike video: each header field fits its width, and data is written
// without a length.
std::vector<uint8_t> AudioPacket::encoded() const {
    std::vector<uint8_t> out;
    out.reserve(data.size() + 16);
    out.push_back(codec == AudioCodec::opus ? 1 : 2);
    putUInt(out, static_cast<uint64_t>(presentationMicros), 8);
    putUInt(out, frames, 2);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::optional<AudioPacket> AudioPacket::fromEncoded(std::span<const uint8_t> bytes) {
    PacketReader reader(bytes);
    auto code = reader.readUInt(1);
    auto micros = reader.readUInt(8);
    auto frames = reader.readUInt(2);
    if (!code || !micros || !frames) return std::nullopt;
    AudioPacket packet;
    packet.codec = *code == 1 ? AudioCodec::opus : AudioCodec::pcm16;
    packet.presentationMicros = static_cast<int64_t>(*micros);
    packet.frames = static_cast<uint16_t>(*frames);
    auto rest = reader.rest();
    packet.data.assign(rest.begin(), rest.end());
    return packet;
}

}  // namespace vestrel
