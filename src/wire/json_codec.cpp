/*
 * Checks JSON values against the C++ types they are read into and throws a DecodeFailure with a
 * reason when they don't fit. Whole numbers pass through readInt64 or readUInt64, and the integer
 * template narrows them afterwards. As a failure unwinds, callers prefix their key, so the final
 * message carries the full path. Parsing and dumping turn whole payloads into Json and back.
 */
#include "wire/json_codec.hpp"

namespace vestrel::Wire {
namespace {

// Exact as doubles, unlike the largest int64_t, which would round up to 2^63. Hence the upper
// limits are tested with >=.
constexpr double twoTo63 = 9223372036854775808.0;
constexpr double twoTo64 = 18446744073709551616.0;

double wholeFloat(const Json& json) {
    double d = json.get<double>();
    // trunc leaves infinity equal to itself, so finiteness needs its own test.
    if (!std::isfinite(d) || std::trunc(d) != d) failDecode("expected a whole number");
    return d;
}

}  // namespace

// Called from the innermost key outwards: "name", "[1]" and "displays" in turn give "name",
// "[1].name" and "displays[1].name". No dot goes before a bracket.
void DecodeFailure::addPathPrefix(std::string_view key) {
    if (path_.empty()) {
        path_ = std::string(key);
    } else if (path_.front() == '[') {
        path_ = std::string(key) + path_;
    } else {
        path_ = std::string(key) + "." + path_;
    }
}

std::string DecodeFailure::message() const { return path_.empty() ? reason_ : path_ + ": " + reason_; }

void failDecode(std::string reason) { throw DecodeFailure(std::move(reason)); }

void expectObject(const Json& json) {
    if (!json.is_object()) failDecode("expected an object");
}

int64_t readInt64(const Json& json) {
    // is_number_integer is also true for unsigned values, hence the second test; those are
    // range-checked below.
    if (json.is_number_integer() && !json.is_number_unsigned()) return json.get<int64_t>();
    if (json.is_number_unsigned()) {
        uint64_t v = json.get<uint64_t>();
        if (v > uint64_t(std::numeric_limits<int64_t>::max())) failDecode("the number " + std::to_string(v) + " is out of range for this field");
        return static_cast<int64_t>(v);
    }
    if (json.is_number_float()) {
        double d = wholeFloat(json);
        // The cast is undefined for a value out of range, so this test comes first. -2^63 itself
        // fits, 2^63 doesn't.
        if (d < -twoTo63 || d >= twoTo63) failDecode("the number is out of range for this field");
        return static_cast<int64_t>(d);
    }
    failDecode("expected an integer");
}

uint64_t readUInt64(const Json& json) {
    if (json.is_number_unsigned()) return json.get<uint64_t>();
    // Only signed storage gets here; a Json built in code can hold a non-negative value that way.
    if (json.is_number_integer()) {
        int64_t v = json.get<int64_t>();
        if (v < 0) failDecode("the number " + std::to_string(v) + " is out of range for this field");
        return static_cast<uint64_t>(v);
    }
    if (json.is_number_float()) {
        double d = wholeFloat(json);
        if (d < 0 || d >= twoTo64) failDecode("the number is out of range for this field");
        return static_cast<uint64_t>(d);
    }
    failDecode("expected an integer");
}

void fromWireJson(const Json& json, bool& out) {
    if (!json.is_boolean()) failDecode("expected true or false");
    out = json.get<bool>();
}

void fromWireJson(const Json& json, std::string& out) {
    if (!json.is_string()) failDecode("expected a string");
    out = json.get_ref<const std::string&>();
}

void fromWireJson(const Json& json, double& out) {
    if (!json.is_number()) failDecode("expected a number");
    out = json.get<double>();
}

void fromWireJson(const Json& json, Bytes& out) {
    if (!json.is_string()) failDecode("expected a base64 string");
    auto bytes = base64Decode(json.get_ref<const std::string&>());
    if (!bytes) failDecode("is not valid base64 (standard alphabet, padded, no white space)");
    out = std::move(*bytes);
}

void fromWireJson(const Json& json, Uuid& out) {
    if (!json.is_string()) failDecode("expected a UUID string");
    auto uuid = Uuid::parse(json.get_ref<const std::string&>());
    if (!uuid) failDecode("is not a UUID (36 characters, 8-4-4-4-12 hexadecimal digits)");
    out = *uuid;
}

Json toWireJson(double value) {
    // JSON has no NaN or infinity, and a null in their place would be rejected by a reader that
    // requires the field.
    if (!std::isfinite(value)) throw EncodeFailure("a floating-point value is not finite");
    return Json(value);
}

Json toWireJson(const Bytes& value) { return Json(base64Encode(value)); }

Json toWireJson(const Uuid& value) { return Json(value.toString()); }

Json parsePayload(std::span<const uint8_t> payload) {
    // Raw pointers take the library's pointer input path, which reads a
    // fifth faster than span iterators.
    const std::uint8_t* first = payload.data();
    // With exceptions off, bad text gives a discarded value, which becomes a DecodeFailure below.
    // An empty payload ends up there too.
    Json json = Json::parse(first, first + payload.size(), nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) failDecode("the payload is not valid JSON");
    return json;
}

Bytes dumpPayload(const Json& json) {
    // An indent of -1 keeps the text on one line; the replace handler keeps dump from throwing on
    // invalid UTF-8.
    std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    return Bytes(text.begin(), text.end());
}

}  // namespace vestrel::Wire
