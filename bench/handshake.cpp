// Complete known-key handshakes against a host server over loopback (connect,
// hello, server hello, finish, until the server hands out the channel),
// against the cryptographic work of one handshake, both sides, measured alone.

#include "known_key_connect.hpp"
#include "ratio.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using vestrel::Bytes;
using vestrel::SymmetricKey;
using vestrel::bench::bytesOf;
using vestrel::bench::connectOnce;
using vestrel::bench::Host;
namespace QuinCrypto = vestrel::QuinCrypto;

// Each call builds its host before the timed loop, so starting the server isn't part of the
// measured time.
void BM_KnownKeyHandshake(benchmark::State& state) { vestrel::bench::connectOneAfterAnother(state); }

// Both sides' cryptography of one known-key handshake, nothing else.
void BM_HandshakeCryptoAlone(benchmark::State& state) {
    // The key and the two IDs are made once, outside the timing. Ephemeral keys and nonces are
    // drawn inside the loop because connectOnce, too, makes new ones for each connect.
    auto key = SymmetricKey::random();
    auto viewerID = vestrel::Uuid::random();
    auto macID = vestrel::Uuid::random();
    for (auto _ : state) {
        auto viewerKey = QuinCrypto::EphemeralKey::generate();
        auto macKey = QuinCrypto::EphemeralKey::generate();
        Bytes viewerPublic = bytesOf(viewerKey.publicKey());
        Bytes macPublic = bytesOf(macKey.publicKey());
        Bytes viewerNonce = QuinCrypto::randomBytes(QuinCrypto::nonceSize);
        Bytes macNonce = QuinCrypto::randomBytes(QuinCrypto::nonceSize);
        auto t = QuinCrypto::transcript(QuinCrypto::Road::knownKey, viewerID, macID, viewerPublic, macPublic,
                                        viewerNonce, macNonce);
        auto macProof = QuinCrypto::proof(key, QuinCrypto::Role::mac, t);
        // Takes the same inputs as t but is built again, because each side has to assemble its own
        // transcript. Reusing t would leave half of that work out of the measure.
        auto viewerT = QuinCrypto::transcript(QuinCrypto::Road::knownKey, viewerID, macID, viewerPublic, macPublic,
                                              viewerNonce, macNonce);
        // A proof made over one side's transcript is checked against the other side's, under the
        // role of whoever made it.
        bool macOk = QuinCrypto::verifyProof(bytesOf(macProof), key, QuinCrypto::Role::mac, viewerT);
        auto viewerProof = QuinCrypto::proof(key, QuinCrypto::Role::viewer, viewerT);
        bool viewerOk = QuinCrypto::verifyProof(bytesOf(viewerProof), key, QuinCrypto::Role::viewer, t);
        // Each side joins its own ephemeral key to the other's public bytes, so the derivation is
        // paid for twice, as in a real connect.
        auto macKeys = QuinCrypto::channelKeys(macKey, viewerPublic, key, t);
        auto viewerKeys = QuinCrypto::channelKeys(viewerKey, macPublic, key, viewerT);
        if (!macOk || !viewerOk || !macKeys || !viewerKeys) state.SkipWithError("the handshake's crypto failed");
        benchmark::DoNotOptimize(macKeys);
        benchmark::DoNotOptimize(viewerKeys);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Wall time, because the connecting benchmark spends part of each iteration blocked on the host,
// which this thread's CPU time would miss.
BENCHMARK(BM_HandshakeCryptoAlone)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KnownKeyHandshake)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // These names must match the registered functions plus the suffix that UseRealTime adds.
    // Renaming a benchmark or dropping UseRealTime means changing them here too.
    return vestrel::bench::runWithRatios(
        argc, argv, {{"handshake", "BM_HandshakeCryptoAlone/real_time", "BM_KnownKeyHandshake/real_time"}});
}
