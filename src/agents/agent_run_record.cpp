/*
 * Turns a run record into one line of JSON and back, and hashes it. Writing collects the fields in
 * a JSON object and dumps that; reading parses the line first and then takes the fields one by
 * one, where a bad field throws and the outer function turns the throw into an error result. Dates
 * pass through a fixed 20-character UTC text in whole seconds, so a record whose times have
 * fractions does not compare equal after a round trip.
 */
#include "agents/agent_run_record.hpp"

#include <ctime>

#include "wire/hashing.hpp"
#include "wire/json_codec.hpp"

namespace vestrel {
namespace {

using Wire::Json;
using namespace std::chrono;

void putDate(Json& object, const char* key, WallClock::time_point date) { object[key] = internetDateText(date); }

// A null and an absent key both leave `out` empty, and the caller decides whether that is allowed.
// A value that is there but is no valid date throws, so a damaged date is not mistaken for a
// missing one.
void readDate(const Json& object, std::string_view key, std::optional<WallClock::time_point>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return;
    }
    if (!it->is_string()) Wire::failDecode(std::string(key) + ": expected a date string");
    out = parseInternetDate(it->get_ref<const std::string&>());
    if (!out) Wire::failDecode(std::string(key) + ": expected a date such as 2025-06-01T08:30:00Z");
}

Json writeRecord(const AgentRunRecord& record) {
    Json json = Json::object();  // keys kept sorted, as the line form wants
    Wire::put(json, "id", record.id);
    putDate(json, "startedAt", record.startedAt);
    // putDate takes a plain time, so the absent case has to be skipped here.
    if (record.finishedAt) putDate(json, "finishedAt", *record.finishedAt);
    Wire::put(json, "device", record.device);
    Wire::put(json, "deviceID", record.deviceID);
    Wire::put(json, "platform", record.platform);
    Wire::put(json, "relayed", record.relayed);
    Wire::put(json, "command", record.command);
    Wire::put(json, "commandLine", record.commandLine);
    Wire::put(json, "folder", record.folder);
    Wire::put(json, "instruction", record.instruction);
    Wire::put(json, "outcome", record.outcome);
    Wire::put(json, "status", record.status);
    Wire::put(json, "message", record.message);
    return json;
}

AgentRunRecord readRecord(const Json& json) {
    Wire::expectObject(json);
    AgentRunRecord record;
    Wire::field(json, "id", record.id);
    // readDate accepts an absent date, so the required one is read into an optional first and then
    // checked.
    std::optional<WallClock::time_point> startedAt;
    readDate(json, "startedAt", startedAt);
    if (!startedAt) Wire::failDecode("startedAt: is missing");
    record.startedAt = *startedAt;
    readDate(json, "finishedAt", record.finishedAt);
    Wire::field(json, "device", record.device);
    Wire::field(json, "deviceID", record.deviceID);
    Wire::field(json, "platform", record.platform);  // strict: an unknown platform fails the line
    Wire::field(json, "relayed", record.relayed);
    Wire::field(json, "command", record.command);
    Wire::field(json, "commandLine", record.commandLine);
    Wire::field(json, "folder", record.folder);
    Wire::field(json, "instruction", record.instruction);
    Wire::field(json, "outcome", record.outcome);  // lenient: an unknown reason reads as failed
    Wire::field(json, "status", record.status);
    Wire::field(json, "message", record.message);
    return record;
}

// Reads exactly `count` digits; a sign or a space fails. The text must reach at + count, as the
// length is not tested here. "08" gives 0, then 0 * 10 + 8 = 8. The callers ask for at most four
// digits, so an int can't overflow.
bool readDigits(std::string_view text, size_t at, size_t count, int& out) {
    out = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

Result<std::string> encodeRunRecordLine(const AgentRunRecord& record) {
    try {
        // The default error handler would throw on ill-formed UTF-8 and the whole record would be
        // lost. The `false` keeps non-ASCII text unescaped.
        return writeRecord(record).dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return makeError(std::string("The run record couldn't be written: ") + e.what());
    }
}

Result<AgentRunRecord> decodeRunRecordLine(std::string_view line) {
    // Without exceptions a syntax error gives a discarded value, which keeps broken JSON apart
    // from valid JSON that is no record.
    Json json = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return makeError("The line is not a JSON text.");
    try {
        return readRecord(json);
    } catch (const Wire::DecodeFailure& failure) {
        return makeError("The line is not a run record: " + failure.message());
    } catch (const std::exception& e) {
        return makeError(std::string("The line is not a run record: ") + e.what());
    }
}

std::string internetDateText(WallClock::time_point date) {
    // A plain cast would round toward zero: half a second before 1970 must give 23:59:59 of the
    // last day of 1969, not 00:00:00 of 1970.
    const auto seconds = floor<std::chrono::seconds>(date);  // fractions dropped, also before 1970
    const std::time_t time = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::optional<WallClock::time_point> parseInternetDate(std::string_view text) {
    // Exactly yyyy-MM-ddTHH:mm:ssZ, the only form the log writes.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    int year, month, day, hour, minute, second;
    if (!readDigits(text, 0, 4, year) || !readDigits(text, 5, 2, month) || !readDigits(text, 8, 2, day) ||
        !readDigits(text, 11, 2, hour) || !readDigits(text, 14, 2, minute) || !readDigits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // Second 60 is let through for a leap second; timegm carries it over, so 23:59:60 becomes
    // 00:00:00 of the next day.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0: 2025-06 becomes 125 and 5.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm takes the fields as UTC; mktime would shift them by the local time zone.
    const std::time_t time = timegm(&parts);
    // A date the clock's nanoseconds can't hold (past 2262, before 1677) is damage, not a time.
    using std::chrono::seconds;
    constexpr auto latest = std::chrono::duration_cast<seconds>(WallClock::duration::max()).count();
    constexpr auto earliest = std::chrono::duration_cast<seconds>(WallClock::duration::min()).count();
    // Both bounds are cut to whole seconds and are themselves refused, so the conversion to the
    // clock's own unit below can't overflow.
    if (time >= latest || time <= earliest) return std::nullopt;
    return WallClock::time_point(seconds(time));
}

}  // namespace vestrel

// Mixes in all the fields that the defaulted operator== compares. Times are hashed at the clock's
// full precision, as equality compares them, not in the whole seconds of the line form.
size_t std::hash<vestrel::AgentRunRecord>::operator()(const vestrel::AgentRunRecord& r) const noexcept {
    using vestrel::hashCombine;
    auto text = [](const std::string& s) { return std::hash<std::string>{}(s); };
    auto date = [](vestrel::WallClock::time_point d) { return std::hash<int64_t>{}(d.time_since_epoch().count()); };
    // A present value starts from another seed than an absent one, so that no message and an empty
    // message don't start out alike.
    auto optional = [](const auto& value, auto hash) -> size_t {
        size_t seed = value.has_value() ? 1 : 0;
        if (value) hashCombine(seed, hash(*value));
        return seed;
    };
    size_t seed = std::hash<vestrel::Uuid>{}(r.id);
    hashCombine(seed, date(r.startedAt));
    hashCombine(seed, optional(r.finishedAt, date));
    hashCombine(seed, text(r.device));
    hashCombine(seed, std::hash<vestrel::Uuid>{}(r.deviceID));
    hashCombine(seed, static_cast<size_t>(r.platform));
    hashCombine(seed, r.relayed ? 1 : 0);
    hashCombine(seed, text(r.command));
    hashCombine(seed, optional(r.commandLine, text));
    hashCombine(seed, optional(r.folder, text));
    hashCombine(seed, text(r.instruction));
    hashCombine(seed, optional(r.outcome, [](auto o) { return static_cast<size_t>(o); }));
    hashCombine(seed, optional(r.status, [](int32_t s) { return std::hash<int32_t>{}(s); }));
    hashCombine(seed, optional(r.message, text));
    return seed;
}
