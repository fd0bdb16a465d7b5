// Message coding costs per message, and packing a video packet against a plain
// copy of the same bytes (the floor any packer can reach).

#include <cstring>
#include <memory>

#include "ratio.hpp"
#include "wire/wire.hpp"

namespace vestrel {
namespace {

ControlMessage startStream() {
    return StreamRequest{1, 1920, 1080, StreamQuality::automatic, 60, true, VideoCodec::hevc};
}

// Built once, before the timed loop, so neither the random identifier nor the 4096-byte text is
// part of the cost.
ControlMessage agentOutput() {
    return AgentOutput{Uuid::random(), 42, AgentStream::out, std::string(4096, 'x')};
}

// Times a full round trip for each pass. The message type is named for the decoder, as the bytes
// alone can't select it, and DoNotOptimize keeps the unused result from being optimised away.
template <class Message>
void encodeAndDecode(benchmark::State& state, const Message& message) {
    for (auto _ : state) {
        auto bytes = Wire::encode(message);
        auto decoded = Wire::decode<Message>(*bytes);
        benchmark::DoNotOptimize(decoded);
    }
}

void BM_StartStreamMessage(benchmark::State& state) { encodeAndDecode(state, startStream()); }
void BM_PointerInputEvent(benchmark::State& state) {
    encodeAndDecode(state, InputEvent(InputEvent::PointerAbsolute{0.5, 0.25}));
}
void BM_AgentOutput4KiB(benchmark::State& state) { encodeAndDecode(state, agentOutput()); }

// The 65,536 bytes of data far outweigh the 32 bytes of parameter sets, so the copying of the
// payload should dominate.
VideoPacket bigPacket() {
    VideoPacket packet;
    packet.isKeyFrame = true;
    packet.codec = VideoCodec::h264;
    packet.presentationMicros = 1'000'000;
    packet.frameNumber = 9;
    packet.parameterSets = {std::vector<uint8_t>(24, 0x67), std::vector<uint8_t>(8, 0x68)};
    packet.data.assign(64 * 1024, 0x5A);
    return packet;
}

// Baseline: the packed bytes copied whole into a fresh, uninitialised buffer.
void BM_PacketMemcpy(benchmark::State& state) {
    std::vector<uint8_t> packed = *bigPacket().encoded();
    for (auto _ : state) {
        // Allocated anew in each pass, so the baseline pays for its buffer as well as for the
        // copy.
        std::unique_ptr<uint8_t[]> out(new uint8_t[packed.size()]);
        std::memcpy(out.get(), packed.data(), packed.size());
        benchmark::DoNotOptimize(out.get());
        // Makes the compiler treat the copied bytes as read, or it could drop the memcpy.
        benchmark::ClobberMemory();
    }
}

void BM_PacketEncode(benchmark::State& state) {
    VideoPacket packet = bigPacket();
    for (auto _ : state) {
        auto out = packet.encoded();
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(BM_StartStreamMessage);
BENCHMARK(BM_PointerInputEvent);
BENCHMARK(BM_AgentOutput4KiB);
BENCHMARK(BM_PacketMemcpy);
BENCHMARK(BM_PacketEncode);

}  // namespace
}  // namespace vestrel

// The two names must match the functions registered above, or the ratio has nothing to compare.
int main(int argc, char** argv) {
    return vestrel::bench::runWithRatios(argc, argv, {{"packet", "BM_PacketMemcpy", "BM_PacketEncode"}});
}
