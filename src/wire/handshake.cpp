/*
 * Converts the handshake and pairing records to JSON and back. The record functions live in
 * handshake_messages beside their types, and each reader requires an object before it takes its
 * fields. The last two functions wrap a record in its case name, or pick the record by that name,
 * using Handshake::caseNames. Nothing here checks a proof or decides the next step; that is left
 * to the code that receives the records.
 */
#include "wire/handshake.hpp"

#include "wire/json_codec.hpp"

namespace vestrel {

using Wire::field;
using Wire::Json;
using Wire::put;

namespace handshake_messages {

// Fills `out` field by field, so if a later field fails the earlier ones have already been
// written. Start from a fresh record and don't use it after a failure.
void fromWireJson(const Json& json, ClientHello& out) {
    Wire::expectObject(json);
    field(json, "version", out.version);
    field(json, "client", out.client);
    field(json, "keyIDs", out.keyIDs);
    field(json, "ephemeral", out.ephemeral);
    field(json, "nonce", out.nonce);
}
Json toWireJson(const ClientHello& value) {
    Json json = Json::object();
    put(json, "version", value.version);
    put(json, "client", value.client);
    put(json, "keyIDs", value.keyIDs);
    put(json, "ephemeral", value.ephemeral);
    put(json, "nonce", value.nonce);
    return json;
}

// Takes a single "keyID", where the client's hello has the list "keyIDs"; the two keys differ by
// one letter and are not interchangeable.
void fromWireJson(const Json& json, ServerHello& out) {
    Wire::expectObject(json);
    field(json, "version", out.version);
    field(json, "server", out.server);
    field(json, "keyID", out.keyID);
    field(json, "ephemeral", out.ephemeral);
    field(json, "nonce", out.nonce);
    field(json, "proof", out.proof);
}
Json toWireJson(const ServerHello& value) {
    Json json = Json::object();
    put(json, "version", value.version);
    put(json, "server", value.server);
    put(json, "keyID", value.keyID);
    put(json, "ephemeral", value.ephemeral);
    put(json, "nonce", value.nonce);
    put(json, "proof", value.proof);
    return json;
}

void fromWireJson(const Json& json, ClientFinish& out) {
    Wire::expectObject(json);
    field(json, "proof", out.proof);
}
Json toWireJson(const ClientFinish& value) {
    Json json = Json::object();
    put(json, "proof", value.proof);
    return json;
}

// The commit carries the commitment but no ephemeral or nonce; those two fields belong to
// PairChallenge and PairReveal.
void fromWireJson(const Json& json, PairCommit& out) {
    Wire::expectObject(json);
    field(json, "version", out.version);
    field(json, "client", out.client);
    field(json, "commitment", out.commitment);
}
Json toWireJson(const PairCommit& value) {
    Json json = Json::object();
    put(json, "version", value.version);
    put(json, "client", value.client);
    put(json, "commitment", value.commitment);
    return json;
}

void fromWireJson(const Json& json, PairChallenge& out) {
    Wire::expectObject(json);
    field(json, "server", out.server);
    field(json, "ephemeral", out.ephemeral);
    field(json, "nonce", out.nonce);
}
Json toWireJson(const PairChallenge& value) {
    Json json = Json::object();
    put(json, "server", value.server);
    put(json, "ephemeral", value.ephemeral);
    put(json, "nonce", value.nonce);
    return json;
}

void fromWireJson(const Json& json, PairReveal& out) {
    Wire::expectObject(json);
    field(json, "ephemeral", out.ephemeral);
    field(json, "nonce", out.nonce);
}
Json toWireJson(const PairReveal& value) {
    Json json = Json::object();
    put(json, "ephemeral", value.ephemeral);
    put(json, "nonce", value.nonce);
    return json;
}

// The three optional fields are read whatever `accepted` says, so code that uses a result must
// test each of them before reading its value.
void fromWireJson(const Json& json, PairResult& out) {
    Wire::expectObject(json);
    field(json, "accepted", out.accepted);
    field(json, "keyID", out.keyID);
    field(json, "sealedKey", out.sealedKey);
    field(json, "message", out.message);
}
Json toWireJson(const PairResult& value) {
    Json json = Json::object();
    put(json, "accepted", value.accepted);
    put(json, "keyID", value.keyID);
    put(json, "sealedKey", value.sealedKey);
    put(json, "message", value.message);
    return json;
}

// The reason goes over the wire as a name from EnumNames, so the order of the enumeration can
// change without changing the format, provided the name table changes with it.
void fromWireJson(const Json& json, Reject& out) {
    Wire::expectObject(json);
    field(json, "reason", out.reason);
    field(json, "message", out.message);
}
Json toWireJson(const Reject& value) {
    Json json = Json::object();
    put(json, "reason", value.reason);
    put(json, "message", value.message);
    return json;
}

}  // namespace handshake_messages

// A complete Handshake is built before it is assigned, so an exception while reading leaves `out`
// as it was.
void fromWireJson(const Json& json, Handshake& out) {
    out = Handshake(Wire::readTagged<Handshake::Value, Handshake::caseNames>(json));
}

Json toWireJson(const Handshake& value) { return Wire::writeTagged(value.value(), Handshake::caseNames); }

}  // namespace vestrel
