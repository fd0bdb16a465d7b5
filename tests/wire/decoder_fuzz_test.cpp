// Random and mutated payloads into every decoder: each must return an error or
// a value, never throw, crash or read past its buffer (the sanitizers watch).

#include <gtest/gtest.h>

#include <random>

#include "json_helpers.hpp"
#include "wire/wire.hpp"

namespace vestrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Valid starting points for all three message types: three control messages, two input events and
// two handshakes. The packet decoders have no seed of their own and see these texts as foreign
// input.
const std::vector<std::string> seeds = {
    R"({"startStream":{"_0":{"displayID":1,"maxWidth":1920,"maxHeight":1080,"quality":"automatic","framesPerSecond":60,"audio":true,"codec":"hevc"}}})",
    R"({"agentFinished":{"_0":{"run":"0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0","reason":"exited","status":0,"duration":2.5}}})",
    R"({"peekResult":{"_0":{"jpeg":"/9j/4A==","status":{"isLocked":false,"isDisplayAsleep":false},"displays":[]}}})",
    R"({"button":{"_0":"left","down":true,"clickCount":2}})",
    R"({"key":{"code":56,"down":true,"flags":131072,"isRepeat":false}})",
    R"({"clientHello":{"_0":{"version":1,"client":{"deviceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"P","platform":"iPhone","appVersion":"1"},"keyIDs":["a"],"ephemeral":"AA==","nonce":"AA=="}}})",
    R"({"pairResult":{"_0":{"accepted":true,"keyID":"k","sealedKey":"AAEC"}}})",
};

// Each payload goes to all five decoders whatever it was made for, and the results are dropped
// because an error is as good as a value here.
void decodeEverything(std::span<const uint8_t> payload) {
    (void)Wire::decode<ControlMessage>(payload);
    (void)Wire::decode<InputEvent>(payload);
    (void)Wire::decode<Handshake>(payload);
    (void)VideoPacket::fromEncoded(payload);
    (void)AudioPacket::fromEncoded(payload);
}

// Applies one to four edits to a copy of the seed. The generator is passed by reference, so
// successive calls continue its sequence instead of repeating the same edits.
Bytes mutate(std::string_view seed, std::mt19937& random) {
    Bytes bytes(seed.begin(), seed.end());
    std::uniform_int_distribution<int> edits(1, 4);
    // Stopping at an empty buffer is necessary: size() - 1 would wrap around to a huge index in
    // the next line.
    for (int n = edits(random); n > 0 && !bytes.empty(); --n) {
        size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random);
        // Overwrites, removes, inserts or truncates. Truncation keeps the bytes before the chosen
        // place, so with at = 4 four bytes remain, and with at = 0 none do.
        switch (random() % 4) {
            case 0: bytes[at] = static_cast<uint8_t>(random()); break;
            case 1: bytes.erase(bytes.begin() + static_cast<long>(at)); break;
            case 2: bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(random())); break;
            default: bytes.resize(at); break;
        }
    }
    return bytes;
}

TEST(DecoderFuzz, RandomBytesNeverEscape) {
    // A fixed seed gives the same payloads on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 0 to 63, which includes the empty payload.
        Bytes bytes(random() % 64);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        EXPECT_NO_THROW(decodeEverything(bytes));
    }
}

TEST(DecoderFuzz, MutatedMessagesNeverEscape) {
    std::mt19937 random(7);
    int decoded = 0;
    for (int i = 0; i < 4000; ++i) {
        const auto& seed = seeds[i % seeds.size()];
        Bytes bytes = mutate(seed, random);
        EXPECT_NO_THROW(decodeEverything(bytes));
        // Adds one when any of the three decoders accepts the bytes. They are decoded again
        // because decodeEverything returns nothing.
        decoded += Wire::decode<ControlMessage>(bytes).ok() || Wire::decode<InputEvent>(bytes).ok() ||
                   Wire::decode<Handshake>(bytes).ok();
    }
    EXPECT_GT(decoded, 0);  // some mutations keep a valid message; the loop reaches the field readers
}

}  // namespace
}  // namespace vestrel
