// Seal + open of one frame payload through FrameSealer, against OpenSSL's EVP
// ChaCha20-Poly1305 used directly on the same buffers (key set once, a new
// nonce and a new output buffer per frame, as a channel needs).
#include <openssl/evp.h>

#include <cstring>

#include "ratio.hpp"
#include "connection/frame_sealer.hpp"
#include "connection/protocol_labels.hpp"

namespace {

using vestrel::Bytes;

// Measures authenticated encryption followed by decryption of one buffer at two sizes, once
// through the project's sealer and once through bare OpenSSL calls. Both benchmarks take their
// payload from this deterministic pattern, draw a random key before timing starts and process one
// payload per iteration. Each stops with an error if opening fails, and reports payload bytes
// only, leaving the tag out of the throughput. main pairs the results by size, with the OpenSSL
// run as the baseline.
Bytes payloadOf(std::size_t size) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 31);
    return payload;
}

void ourSealOpen(benchmark::State& state) {
    const Bytes payload = payloadOf(static_cast<std::size_t>(state.range(0)));
    const auto key = vestrel::SymmetricKey::random();
    vestrel::FrameSealer out(key, vestrel::ProtocolLabels::macToViewerDirection);
    // The opening side gets the same key and direction label as the sealing side, so it can open
    // what the other made.
    vestrel::FrameSealer in(key, vestrel::ProtocolLabels::macToViewerDirection);
    for (auto _ : state) {
        auto sealed = out.seal(payload, vestrel::Wire::Kind::video);
        auto opened = in.open(*sealed, vestrel::Wire::Kind::video);
        if (!opened.ok()) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(opened->data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void evpSealOpen(benchmark::State& state) {
    const Bytes payload = payloadOf(static_cast<std::size_t>(state.range(0)));
    const auto key = vestrel::SymmetricKey::random();
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    // Cipher and key are set here without a nonce. The calls in the loop pass null for both, which
    // keeps them and changes only the nonce.
    EVP_EncryptInit_ex(enc, EVP_chacha20_poly1305(), nullptr, key.bytes().data(), nullptr);
    EVP_DecryptInit_ex(dec, EVP_chacha20_poly1305(), nullptr, key.bytes().data(), nullptr);
    const unsigned char aad = 0x11;
    std::uint64_t counter = 0;
    for (auto _ : state) {
        // The first four bytes are fixed and the other eight take the counter in the machine's
        // byte order. The counter moves on each iteration because a nonce must not be used twice
        // with one key.
        unsigned char nonce[12] = {0x6d, 0x32, 0x76, 0x31};
        std::memcpy(nonce + 4, &counter, 8);
        ++counter;
        int n = 0;
        // The extra 16 bytes hold the tag, so a 16,384-byte payload seals to 16,400.
        Bytes sealed(payload.size() + 16);
        EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, nonce);
        // A null output marks the input as associated data: authenticated, not encrypted. It must
        // go in before the payload, and the decrypting side must supply the same byte.
        EVP_EncryptUpdate(enc, nullptr, &n, &aad, 1);
        EVP_EncryptUpdate(enc, sealed.data(), &n, payload.data(), static_cast<int>(payload.size()));
        // Finalising has to come before the tag can be read. It adds no ciphertext with this
        // cipher, so the tag goes directly after the payload.
        EVP_EncryptFinal_ex(enc, sealed.data() + payload.size(), &n);
        EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_AEAD_GET_TAG, 16, sealed.data() + payload.size());
        Bytes opened(payload.size());
        unsigned char tail[16];
        EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, nonce);
        EVP_DecryptUpdate(dec, nullptr, &n, &aad, 1);
        EVP_DecryptUpdate(dec, opened.data(), &n, sealed.data(), static_cast<int>(payload.size()));
        // The expected tag must be set before the final call, which returns 1 only if it matches.
        EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_AEAD_SET_TAG, 16, sealed.data() + payload.size());
        if (EVP_DecryptFinal_ex(dec, tail, &n) != 1) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(opened.data());
    }
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The argument is appended to the name, so 16 * 1024 becomes "/16384", the form main looks up.
BENCHMARK(evpSealOpen)->Arg(16 * 1024)->Arg(1024 * 1024);
BENCHMARK(ourSealOpen)->Arg(16 * 1024)->Arg(1024 * 1024);

}  // namespace

int main(int argc, char** argv) {
    return vestrel::bench::runWithRatios(argc, argv,
                                         {{"seal", "evpSealOpen/16384", "ourSealOpen/16384"},
                                          {"seal_1mib", "evpSealOpen/1048576", "ourSealOpen/1048576"}});
}
