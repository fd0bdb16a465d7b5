#pragma once
// A UUID held as its 16 bytes. Devices and runs are compared by these bytes,
// never by the text a peer sent: a viewer may write lower case, while this host
// always writes upper case (the handshake transcript depends on it).

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel {

class Uuid {
public:
    using Bytes = std::array<uint8_t, 16>;

    constexpr Uuid() = default;  // the nil UUID
    constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A fresh version-4 UUID from the system's random source.
    static Uuid random();
    // 36 characters, 8-4-4-4-12 hexadecimal digits in either case; anything else gives none.
    static std::optional<Uuid> parse(std::string_view text);

    // Upper-case canonical text.
    std::string toString() const;
    const Bytes& bytes() const { return bytes_; }

    friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

namespace Wire {
using vestrel::Uuid;
}

}  // namespace vestrel

template <>
struct std::hash<vestrel::Uuid> {
    size_t operator()(const vestrel::Uuid& uuid) const noexcept {
        size_t h = 0;
        for (uint8_t b : uuid.bytes()) h = h * 131 + b;
        return h;
    }
};
