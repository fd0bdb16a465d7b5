#pragma once
// ByteReader: a big-endian read cursor over bytes it does not own. A read that
// needs more bytes than remain returns nothing and leaves the cursor in place,
// so a caller can try a shorter field next.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vestrel {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::optional<std::uint8_t> readUInt8() { return read<std::uint8_t>(); }
    std::optional<std::uint16_t> readUInt16() { return read<std::uint16_t>(); }
    std::optional<std::uint32_t> readUInt32() { return read<std::uint32_t>(); }
    std::optional<std::uint64_t> readUInt64() { return read<std::uint64_t>(); }

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }

private:
    template <typename T>
    std::optional<T> read() {
        if (remaining() < sizeof(T)) return std::nullopt;
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            value = static_cast<T>((value << 8) | bytes_[position_ + i]);
        }
        position_ += sizeof(T);
        return value;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace vestrel
