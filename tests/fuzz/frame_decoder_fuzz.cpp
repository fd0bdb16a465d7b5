// Fuzz target for the frame decoder on its own: the input's first bytes pick
// the receive limit and how the rest arrives (piece sizes, copied in, lent or
// read through prepare/commit, the transport's count of waiting bytes); the rest
// is the byte stream. Every frame must match a plain reading of the same
// bytes, a malformed length must end decoding exactly where the plain reading
// finds it, and held memory must follow the bytes that arrived.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "connection/frame_decoder.hpp"

namespace {

using vestrel::FrameDecoder;
using Bytes = std::vector<std::uint8_t>;

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "frame decoder fault: %s\n", what);
    std::abort();
}

// A small deterministic generator seeded by the input, so a crash replays.
struct Steps {
    std::uint64_t state;
    std::uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    }
};

struct PlainReading {
    std::vector<FrameDecoder::Frame> frames;
    bool malformed = false;
};

PlainReading readPlainly(std::span<const std::uint8_t> stream, std::uint32_t limit) {
    PlainReading reading;
    std::size_t at = 0;
    while (stream.size() - at >= 4) {
        const std::uint32_t length = (std::uint32_t{stream[at]} << 24) | (std::uint32_t{stream[at + 1]} << 16) |
                                     (std::uint32_t{stream[at + 2]} << 8) | stream[at + 3];
        if (length == 0 || length > limit) {
            reading.malformed = true;
            break;
        }
        if (stream.size() - at - 4 < length) break;
        reading.frames.push_back({stream[at + 4], Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at + 5),
                                                        stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + length))});
        at += 4 + length;
    }
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    std::uint64_t seed = 0;
    std::memcpy(&seed, data, 8);
    Steps steps{seed};
    // Small limits make malformed lengths likely; the largest keeps whole streams valid.
    const std::uint8_t limitChoice = data[8];
    const std::uint32_t limit =
        limitChoice < 64 ? 1 + limitChoice : (limitChoice < 192 ? 1 + limitChoice * 977u : FrameDecoder::maxFrameLength);
    const std::span<const std::uint8_t> stream(data + 9, size - 9);

    const PlainReading expected = readPlainly(stream, limit);

    FrameDecoder decoder;
    decoder.setLimit(limit);
    std::size_t fed = 0;
    std::size_t delivered = 0;
    bool malformed = false;
    Bytes lentPiece;  // a transport's own buffer, valid until the frames in it are taken
    while (!malformed) {
        for (;;) {
            auto output = decoder.next();
            if (auto* frame = std::get_if<FrameDecoder::Frame>(&output)) {
                check(delivered < expected.frames.size(), "a frame the plain reading doesn't have");
                check(frame->kind == expected.frames[delivered].kind, "wrong kind");
                check(frame->payload == expected.frames[delivered].payload, "wrong payload");
                ++delivered;
                continue;
            }
            malformed = std::holds_alternative<FrameDecoder::Malformed>(output);
            break;
        }
        // Drained: nothing of the lent piece may be read any more.
        std::fill(lentPiece.begin(), lentPiece.end(), 0xEE);
        // Memory follows what arrived or was honestly reported waiting (never
        // more than the stream holds): a payload at most twice that plus one
        // growth step, and the read buffer.
        check(decoder.heldBytes() <= 2 * stream.size() + 3 * FrameDecoder::largestChunk, "memory beyond the bytes");
        if (malformed || fed == stream.size()) break;

        const std::size_t left = stream.size() - fed;
        const std::size_t piece = 1 + steps.next() % std::min<std::size_t>(left, 1 + steps.next() % 70'000);
        const std::uint32_t way = steps.next() % 3;
        if (way == 0) {
            decoder.append(stream.subspan(fed, piece));
        } else if (way == 1) {
            const auto bytes = stream.subspan(fed, piece);
            lentPiece.assign(bytes.begin(), bytes.end());
            decoder.lend(lentPiece);
        } else {
            const std::size_t waiting = steps.next() % 2 ? left : 0;
            auto space = decoder.prepare(waiting);
            check(!space.empty(), "prepare offered no space");
            const std::size_t count = std::min(space.size(), piece);
            std::memcpy(space.data(), stream.data() + fed, count);
            decoder.commit(count);
            fed += count;
            continue;
        }
        fed += piece;
    }
    check(malformed == expected.malformed, "malformed where the plain reading isn't, or not where it is");
    check(delivered == expected.frames.size(), "frames missing");
    if (!malformed) {
        std::size_t used = 0;
        for (const auto& frame : expected.frames) used += 5 + frame.payload.size();
        check(decoder.pendingBytes() == stream.size() - used, "pending bytes don't add up");
    }
    return 0;
}
