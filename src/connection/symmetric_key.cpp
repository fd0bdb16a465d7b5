/*
 * Fills a zeroed key from the random source or from given bytes, whose length is checked first so
 * the copy can't overrun.
 */
#include "connection/symmetric_key.hpp"

#include <algorithm>

namespace vestrel {

SymmetricKey SymmetricKey::random() {
    SymmetricKey key;
    Crypto::fillRandom(key.bytes_);
    return key;
}

std::optional<SymmetricKey> SymmetricKey::fromBytes(ByteView bytes) {
    if (bytes.size() != size) return std::nullopt;
    SymmetricKey key;
    std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
    return key;
}

}  // namespace vestrel
