#pragma once
// The checked JSON layer every wire message goes through. nlohmann::json is
// lenient where the wire is strict (it narrows integers silently, writes NaN
// and empty objects as null, throws on invalid UTF-8), so no message touches
// it directly: fields are read with these checked readers and written with
// these writers.
//
// Record coders are two overloads found by argument-dependent lookup:
//   void fromWireJson(const Wire::Json&, Record&);   // throws DecodeFailure
//   Wire::Json toWireJson(const Record&);            // throws EncodeFailure
// The exceptions never leave this library: Wire::decode and Wire::encode
// turn them into an Error or an absent result.

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "wire/json_fwd.hpp"
#include "wire/base64.hpp"
#include "wire/string_enum.hpp"
#include "wire/uuid.hpp"

namespace vestrel::Wire {

// A value that doesn't fit its field. Carries the path to the field
// ("startStream._0.maxHeight") so that the error says where.
class DecodeFailure : public std::exception {
public:
    explicit DecodeFailure(std::string reason) : reason_(std::move(reason)) {}
    void addPathPrefix(std::string_view key);
    std::string message() const;
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string path_;
    std::string reason_;
};

// A value that can't be written (a float that is not finite).
class EncodeFailure : public std::exception {
public:
    explicit EncodeFailure(std::string reason) : reason_(std::move(reason)) {}
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string reason_;
};

[[noreturn]] void failDecode(std::string reason);
void expectObject(const Json& json);

// The error text for an enumeration with values that has none or several case keys.
inline constexpr std::string_view invalidCaseCountMessage = "Invalid number of keys found, expected one.";

// ---- Whole numbers ---------------------------------------------------------
// Integers as they are; a float only when finite, whole and in range (a peer's
// standard decoder accepts 2.0 for an integer too). Fractions, negatives for
// unsigned fields and anything out of the field's range fail.
int64_t readInt64(const Json& json);
uint64_t readUInt64(const Json& json);

// ---- Scalar readers --------------------------------------------------------
void fromWireJson(const Json& json, bool& out);
void fromWireJson(const Json& json, std::string& out);
void fromWireJson(const Json& json, double& out);
void fromWireJson(const Json& json, Bytes& out);
void fromWireJson(const Json& json, Uuid& out);

template <std::integral I>
    requires(!std::same_as<I, bool>)
void fromWireJson(const Json& json, I& out) {
    if constexpr (std::is_signed_v<I>) {
        int64_t v = readInt64(json);
        if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) {
            failDecode("the number " + std::to_string(v) + " is out of range for this field");
        }
        out = static_cast<I>(v);
    } else {
        uint64_t v = readUInt64(json);
        if (v > std::numeric_limits<I>::max()) {
            failDecode("the number " + std::to_string(v) + " is out of range for this field");
        }
        out = static_cast<I>(v);
    }
}

// Strict string enumerations: the exact case name, else the message fails.
template <StringEnum E>
void fromWireJson(const Json& json, E& out) {
    if (!json.is_string()) failDecode("expected a string");
    auto value = fromString<E>(json.get_ref<const std::string&>());
    if (!value) failDecode("\"" + json.get<std::string>() + "\" names no case");
    out = *value;
}

template <class T>
void fromWireJson(const Json& json, std::vector<T>& out) {
    if (!json.is_array()) failDecode("expected an array");
    std::vector<T> values;
    values.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        T value{};
        try {
            fromWireJson(json[i], value);
        } catch (DecodeFailure& failure) {
            failure.addPathPrefix("[" + std::to_string(i) + "]");
            throw;
        }
        values.push_back(std::move(value));
    }
    out = std::move(values);
}

// ---- Scalar writers --------------------------------------------------------
inline Json toWireJson(bool value) { return Json(value); }
inline Json toWireJson(const std::string& value) { return Json(value); }
Json toWireJson(double value);  // throws EncodeFailure when not finite
Json toWireJson(const Bytes& value);
Json toWireJson(const Uuid& value);

template <std::integral I>
    requires(!std::same_as<I, bool>)
Json toWireJson(I value) {
    return Json(value);
}

template <StringEnum E>
Json toWireJson(E value) {
    return Json(std::string(toString(value)));
}

template <class T>
Json toWireJson(const std::vector<T>& values) {
    Json array = Json::array();
    for (const auto& value : values) array.push_back(toWireJson(value));
    return array;
}

// ---- Record fields ---------------------------------------------------------
// A required field: present, not null, of the right type.
template <class T>
void field(const Json& object, std::string_view key, T& out) {
    auto it = object.find(key);
    try {
        if (it == object.end()) failDecode("is missing");
        if (it->is_null()) failDecode("is null");
        fromWireJson(*it, out);
    } catch (DecodeFailure& failure) {
        failure.addPathPrefix(key);
        throw;
    }
}

// An optional field: a missing key and null both mean no value.
template <class T>
void field(const Json& object, std::string_view key, std::optional<T>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return;
    }
    T value{};
    try {
        fromWireJson(*it, value);
    } catch (DecodeFailure& failure) {
        failure.addPathPrefix(key);
        throw;
    }
    out = std::move(value);
}

template <class T>
void put(Json& object, std::string_view key, const T& value) {
    object[std::string(key)] = toWireJson(value);
}

// An optional value is left out when absent, never written as null.
template <class T>
void put(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = toWireJson(*value);
}

// ---- Enumerations with values ----------------------------------------------
// A case whose only value is a record carries it under "_0". Cases shaped
// otherwise overload readCasePayload / writeCasePayload next to their type.
template <class T>
void readCasePayload(const Json& payload, T& out) {
    field(payload, "_0", out);
}

template <class T>
Json writeCasePayload(const T& value) {
    Json payload = Json::object();
    put(payload, "_0", value);
    return payload;
}

namespace detail {

template <class Variant, size_t... I>
Variant readAlternative(size_t index, const Json& payload, std::index_sequence<I...>) {
    using Reader = Variant (*)(const Json&);
    static constexpr Reader readers[] = {+[](const Json& p) -> Variant {
        std::variant_alternative_t<I, Variant> value{};
        readCasePayload(p, value);
        return Variant(std::in_place_index<I>, std::move(value));
    }...};
    return readers[index](payload);
}

// The case names of an enumeration with values, sorted, each with its index.
template <size_t N>
class CaseIndex {
public:
    constexpr explicit CaseIndex(const std::array<std::string_view, N>& names) {
        for (size_t i = 0; i < N; ++i) entries_[i] = {names[i], i};
        std::sort(entries_.begin(), entries_.end());
        // Evaluated at compile time, so two cases of one name stop the build.
        for (size_t i = 1; i < N; ++i) {
            if (entries_[i - 1].first == entries_[i].first) throw std::logic_error("two cases share a name");
        }
    }

    // The index of the case with this name, N when none has it.
    constexpr size_t find(std::string_view name) const {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [](const Entry& entry, std::string_view key) { return entry.first < key; });
        return it != entries_.end() && it->first == name ? it->second : N;
    }

private:
    using Entry = std::pair<std::string_view, size_t>;
    std::array<Entry, N> entries_{};
};

}  // namespace detail

// Exactly one key of the object must name a case (other keys are ignored);
// its value must be an object holding the case's values. The object's own
// keys (usually just the one) are looked up in a table sorted once at compile
// time, so the cost doesn't grow with the number of cases.
template <class Variant, const auto& caseNames>
Variant readTagged(const Json& json) {
    constexpr size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(caseNames)>>;
    static_assert(std::variant_size_v<Variant> == N);
    static constexpr detail::CaseIndex<N> cases(caseNames);
    expectObject(json);
    const Json* payload = nullptr;
    size_t found = N;
    for (const auto& [key, value] : json.get_ref<const Json::object_t&>()) {
        size_t index = cases.find(key);
        if (index == N) continue;
        if (payload != nullptr) failDecode(std::string(invalidCaseCountMessage));
        payload = &value;
        found = index;
    }
    if (payload == nullptr) failDecode(std::string(invalidCaseCountMessage));
    try {
        if (!payload->is_object()) failDecode("expected an object holding the case's values");
        return detail::readAlternative<Variant>(found, *payload, std::make_index_sequence<N>{});
    } catch (DecodeFailure& failure) {
        failure.addPathPrefix(caseNames[found]);
        throw;
    }
}

template <class Variant, size_t N>
Json writeTagged(const Variant& value, const std::array<std::string_view, N>& caseNames) {
    static_assert(std::variant_size_v<Variant> == N);
    Json out = Json::object();
    out[std::string(caseNames[value.index()])] =
        std::visit([](const auto& alternative) { return writeCasePayload(alternative); }, value);
    return out;
}

// ---- Whole payloads --------------------------------------------------------
// Parses one JSON text; anything that isn't valid JSON throws DecodeFailure.
Json parsePayload(std::span<const uint8_t> payload);
// Compact text; invalid UTF-8 in strings is written as U+FFFD.
Bytes dumpPayload(const Json& json);

// Any type with a fromWireJson overload, from a payload. Never throws.
template <class T>
Result<T> decodeAs(std::span<const uint8_t> payload) {
    try {
        Json json = parsePayload(payload);
        T value{};
        fromWireJson(json, value);
        return value;
    } catch (const DecodeFailure& failure) {
        return makeError(failure.message());
    } catch (const std::exception& e) {
        return makeError(std::string("The message couldn't be read: ") + e.what());
    }
}

// Any type with a toWireJson overload, to a payload; none when a value can't be written.
template <class T>
std::optional<Bytes> encodeAs(const T& value) {
    try {
        return dumpPayload(toWireJson(value));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vestrel::Wire
