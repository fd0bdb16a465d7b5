/*
 * Folds a record's fields into one size_t, first to last. The hashValue overloads take optionals,
 * vectors and variants apart, nested records recurse through fields(), and other values fall
 * through to std::hash. The std::hash specialization at the end lets such records serve as keys in
 * unordered containers.
 */
#pragma once
// Field-wise hashing for value records. A record that lists its fields,
//
//   auto fields() const { return std::tie(a, b, c); }
//
// hashes over them in order with std::hash<Record>.

#include <functional>
#include <optional>
#include <tuple>
#include <variant>
#include <vector>

namespace vestrel {

template <class T>
concept HashableRecord = requires(const T& value) { value.fields(); };

// The shifts feed the old seed back in, so order counts. With a 64-bit size_t, seed 1 and h 0 give
// 0x9e3779b97f4a7c54.
inline void hashCombine(size_t& seed, size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

template <class T>
size_t hashValue(const T& value);

template <class T>
size_t hashValue(const std::optional<T>& value) {
    size_t seed = value.has_value() ? 1 : 0;
    if (value) hashCombine(seed, hashValue(*value));
    return seed;
}

template <class T>
size_t hashValue(const std::vector<T>& values) {
    size_t seed = values.size();
    for (const auto& v : values) hashCombine(seed, hashValue(v));
    return seed;
}

template <class... Ts>
size_t hashValue(const std::variant<Ts...>& value) {
    // Seeding with the index starts equal payloads in different alternatives from different
    // values.
    size_t seed = value.index();
    std::visit([&](const auto& alternative) { hashCombine(seed, hashValue(alternative)); }, value);
    return seed;
}

template <class T>
size_t hashValue(const T& value) {
    if constexpr (HashableRecord<T>) {
        size_t seed = 0;
        std::apply([&](const auto&... field) { (hashCombine(seed, hashValue(field)), ...); }, value.fields());
        return seed;
    } else {
        return std::hash<T>{}(value);
    }
}

}  // namespace vestrel

template <vestrel::HashableRecord T>
struct std::hash<T> {
    size_t operator()(const T& value) const { return vestrel::hashValue(value); }
};
