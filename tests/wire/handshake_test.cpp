/*
 * Decodes and encodes the handshake messages, which share the one-key envelope with "_0" and carry
 * binary fields as base64 text. A builder produces a client hello with an adjustable key list, and
 * a helper turns an encoded message back into parsed JSON for comparison. Two tests look at exact
 * bytes and exact key sets, one takes a text of each case around the full trip, and the last lists
 * texts that must fail, partly with their error message.
 */
#include <gtest/gtest.h>

#include "json_helpers.hpp"
#include "wire/handshake.hpp"

namespace vestrel {
namespace {

using testing::bytesOf;
using testing::parsed;

// A complete device object. It also fills the "server" field in later texts, since both sides are
// described by the same keys.
const std::string client = R"({"deviceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"iPhone","platform":"iPhone","appVersion":"1.0"})";

// The argument is a fragment that starts with its own comma, such as ,"keyIDs":[], so that leaving
// it out removes the key altogether. The ephemeral text encodes the 32 bytes 0 to 31, and the
// nonce is a single byte.
std::string hello(const std::string& keyIDs) {
    return R"({"clientHello":{"_0":{"version":1,"client":)" + client + keyIDs +
           R"(,"ephemeral":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","nonce":"/w=="}}})";
}

// A message that cannot be encoded comes back as a null Json, so the comparison in the test fails
// instead of an empty result being dereferenced.
Wire::Json encoded(const Handshake& message) {
    auto bytes = Wire::encode(message);
    return bytes ? Wire::Json::parse(bytes->begin(), bytes->end()) : Wire::Json();
}

TEST(Handshake, ClientHelloDecodesToExactBytes) {
    auto message = Wire::decode<Handshake>(bytesOf(hello(R"(,"keyIDs":["0123456789abcdef01234567"])")));
    ASSERT_TRUE(message) << message.error().message;
    auto* decoded = message->as<Handshake::ClientHello>();
    // as gives a null pointer when the message holds another case, so this has to come before the
    // fields are read.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->version, 1);
    EXPECT_EQ(decoded->client.platform, DevicePlatform::iPhone);
    EXPECT_EQ(decoded->keyIDs, std::vector<std::string>{"0123456789abcdef01234567"});
    // Counting up from 0 makes every byte different, so a swapped, shifted or lost byte shows in
    // the comparison.
    std::vector<uint8_t> ephemeral(32);
    for (uint8_t i = 0; i < 32; ++i) ephemeral[i] = i;
    EXPECT_EQ(decoded->ephemeral, ephemeral);
    // "/w==" stands for one byte: / is 63 and w is 48 in base64, and 63 * 4 + 48 / 16 = 255.
    EXPECT_EQ(decoded->nonce, std::vector<uint8_t>{0xFF});
    // A list with no entries is fine, whereas a missing keyIDs is refused in RefusedInputs.
    EXPECT_TRUE(Wire::decode<Handshake>(bytesOf(hello(R"(,"keyIDs":[])"))));
}

TEST(Handshake, PairResultCarriesExactlyItsKeys) {
    // Sixty bytes are a multiple of three, so their base64 text has 60 / 3 * 4 = 80 characters and
    // no padding, which is the size checked below.
    auto accepted = encoded(Handshake::PairResult::accept("0123456789abcdef01234567", std::vector<uint8_t>(60, 7)));
    auto record = accepted["pairResult"]["_0"];
    // Three keys and no more: an accepted result must not carry a message key, not even a null
    // one. The declined result below lacks the two key fields in the same way.
    EXPECT_EQ(record.size(), 3u);
    EXPECT_EQ(record["accepted"], true);
    EXPECT_EQ(record["keyID"], "0123456789abcdef01234567");
    EXPECT_EQ(record["sealedKey"].get<std::string>().size(), 80u);
    EXPECT_EQ(encoded(Handshake::PairResult::decline("The owner declined.")),
              parsed(R"({"pairResult":{"_0":{"accepted":false,"message":"The owner declined."}}})"));
}

TEST(Handshake, EveryCaseRoundTrips) {
    // The quotes are part of the constant, so it is spliced in as a finished JSON string.
    const std::string bytes32 = "\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\"";
    // Listed in the order of the cases, because the position of a text is compared with the index
    // of the decoded message.
    const std::vector<std::string> texts = {
        hello(R"(,"keyIDs":["a","b"])"),
        R"({"serverHello":{"_0":{"version":1,"server":)" + client + R"(,"keyID":"k","ephemeral":)" + bytes32 +
            R"(,"nonce":)" + bytes32 + R"(,"proof":)" + bytes32 + "}}}",
        R"({"clientFinish":{"_0":{"proof":)" + bytes32 + "}}}",
        R"({"pairCommit":{"_0":{"version":1,"client":)" + client + R"(,"commitment":)" + bytes32 + "}}}",
        R"({"pairChallenge":{"_0":{"server":)" + client + R"(,"ephemeral":)" + bytes32 + R"(,"nonce":)" + bytes32 + "}}}",
        R"({"pairReveal":{"_0":{"ephemeral":)" + bytes32 + R"(,"nonce":"")" + "}}}",
        R"({"pairResult":{"_0":{"accepted":true,"keyID":"k","sealedKey":)" + bytes32 + "}}}",
        R"({"reject":{"_0":{"reason":"pairingClosed","message":"Pairing is closed."}}})",
    };
    // Fails when a case is added without a text for it.
    ASSERT_EQ(texts.size(), Handshake::caseNames.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        auto message = Wire::decode<Handshake>(bytesOf(texts[i]));
        ASSERT_TRUE(message) << texts[i] << ": " << message.error().message;
        EXPECT_EQ(message->index(), i);
        EXPECT_EQ(encoded(*message), parsed(texts[i])) << texts[i];
    }
}

TEST(Handshake, RefusedInputs) {
    const std::string proof = R"({"clientFinish":{"_0":{"proof":"AA=="}})";
    struct Case {
        std::string text;
        std::string error;
    };
    // The first row has two known keys, and its clientHello is also incomplete; the expected
    // message shows that keys are counted before any content is read. The second row lacks the
    // "_0" level, so the path ends there and not at proof. "AA=" is short of one padding
    // character, and "AA AA" contains a space, which is not skipped.
    const Case cases[] = {
        {R"({"clientFinish":{"_0":{"proof":"AA=="}},"clientHello":{"_0":{}}})", "Invalid number of keys found, expected one."},
        {R"({"clientFinish":{"proof":"AA=="}})", "clientFinish._0: is missing"},
        {hello(""), "clientHello._0.keyIDs: is missing"},
        {R"({"clientFinish":{"_0":{"proof":"AA="}}})", ""},
        {R"({"clientFinish":{"_0":{"proof":"AA AA"}}})", ""},
        {R"({"reject":{"_0":{"reason":"nope","message":"m"}}})", ""},
        {R"({"reject":{"_0":{"reason":"badProof"}}})", ""},
        {R"({"pairResult":{"_0":{"message":"m"}}})", ""},
        {R"({"clientHello":{"_0":{"version":1.5}}})", ""},
    };
    for (const auto& c : cases) {
        auto message = Wire::decode<Handshake>(bytesOf(c.text));
        ASSERT_FALSE(message) << c.text;
        if (!c.error.empty()) {
            EXPECT_EQ(message.error().message, c.error) << c.text;
        }
    }
    // The counterpart to the two refused rejects above: with a known reason and a message present,
    // the same shape decodes.
    auto reject = Wire::decode<Handshake>(bytesOf(R"({"reject":{"_0":{"reason":"pairingClosed","message":"m"}}})"));
    ASSERT_TRUE(reject);
    EXPECT_EQ(reject->as<Handshake::Reject>()->reason, Handshake::Reject::Reason::pairingClosed);
}

}  // namespace
}  // namespace vestrel
