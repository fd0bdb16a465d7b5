#pragma once
// String enumerations: an `enum class` whose wire value is its case name.
// Each one declares its names once, in declaration order:
//
//   template <> struct EnumNames<MouseButton> {
//       static constexpr std::array names{"left"sv, "right"sv, "middle"sv};
//   };
//
// and then gets toString(e), fromString<E>(text) (exact, case-sensitive) and
// allCases<E>() in declaration order.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vestrel {

template <class E>
struct EnumNames;

template <class E>
concept StringEnum = std::is_enum_v<E> && requires { EnumNames<E>::names; };

template <StringEnum E>
constexpr std::string_view toString(E value) {
    return EnumNames<E>::names[static_cast<size_t>(value)];
}

template <StringEnum E>
constexpr std::optional<E> fromString(std::string_view text) {
    const auto& names = EnumNames<E>::names;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

template <StringEnum E>
constexpr auto allCases() {
    std::array<E, EnumNames<E>::names.size()> cases{};
    for (size_t i = 0; i < cases.size(); ++i) cases[i] = static_cast<E>(i);
    return cases;
}

}  // namespace vestrel
