#pragma once
// A 256-bit key of raw bytes. Every key of the protocol has this size, so a
// key of any other size can't be made: it is never used by mistake. The bytes
// are wiped when the key goes away and compared in constant time.

#include <array>
#include <cstdint>
#include <optional>

#include "connection/crypto_primitives.hpp"

namespace vestrel {

class SymmetricKey {
public:
    static constexpr std::size_t size = 32;

    // A fresh key from the secure random source.
    static SymmetricKey random();
    // Exactly 32 bytes, else none.
    static std::optional<SymmetricKey> fromBytes(ByteView bytes);

    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey&) = default;
    ~SymmetricKey() { Crypto::wipe(bytes_); }

    ByteView bytes() const { return bytes_; }
    Bytes copyBytes() const { return Bytes(bytes_.begin(), bytes_.end()); }

    friend bool operator==(const SymmetricKey& a, const SymmetricKey& b) {
        return Crypto::constantTimeEqual(a.bytes_, b.bytes_);
    }

private:
    SymmetricKey() = default;
    std::array<std::uint8_t, size> bytes_{};
};

}  // namespace vestrel
