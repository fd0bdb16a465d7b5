/*
 * Runs the real H.264 and HEVC encoders and checks what comes out: numbering, times, key frames,
 * parameter sets, colours and the effect of bit rate changes. Frames go in through `encode`, and
 * packets come back on the encoder's own thread into a `PacketSink`. A test therefore attaches the
 * sink before the first frame and waits for the number of packets it expects before it looks at
 * them. Most checks run once per codec; the ones on limits use H.264 alone.
 */
#include "session/video_encoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include "session/annex_b.hpp"
#include "video_decoding.hpp"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

// Collects what an encoder reports, from its thread.
struct PacketSink {
    // Guards `packets` while they are arriving. The tests index the list without it only once
    // `waitFor` has seen as many packets as frames were put in.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<VideoPacket> packets;

    void attach(VideoEncoder& encoder) {
        encoder.onPacket = [this](VideoPacket packet) {
            std::lock_guard guard(lock);
            packets.push_back(std::move(packet));
            arrived.notify_all();
        };
    }
    // Waits until `count` packets have come; false once none has come for
    // 30 s. The time-out is on a stall, not on the whole: how fast the codec
    // gets through a run of frames is no part of what these tests check, and
    // on a busy machine a frame can wait hundreds of milliseconds for the
    // codec's worker threads, so a long run can take many times its usual
    // time while every frame still comes out.
    bool waitFor(size_t count) {
        std::unique_lock guard(lock);
        while (packets.size() < count) {
            // Remembering the count makes each new packet start another 30 s wait, and the
            // predicate keeps a spurious wake-up from passing as progress.
            const size_t seen = packets.size();
            if (!arrived.wait_for(guard, 30s, [&] { return packets.size() != seen; })) return false;
        }
        return true;
    }
    size_t received() {
        std::lock_guard guard(lock);
        return packets.size();
    }
};

// Gives null after recording a failure, so callers assert on the result before using it.
// `ADD_FAILURE` is used because the fatal assertions can't be placed in a function that returns a
// value.
std::unique_ptr<VideoEncoder> makeEncoder(VideoCodec codec, int width = 320, int height = 240, int64_t fps = 30,
                                          int64_t bitrate = 2'000'000) {
    auto made = VideoEncoder::make(width, height, fps, bitrate, codec);
    if (auto* failure = std::get_if<VideoEncoder::Failure>(&made)) {
        ADD_FAILURE() << "encoder not made: " << failure->text();
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<VideoEncoder>>(made));
}

// Fills in memory order blue, green, red, alpha, although the arguments come as red, green, blue.
FrameRef solidBgra(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    std::shared_ptr<Frame> frame = Frame::make(PixelFormat::bgra, width, height);
    for (size_t i = 0; i < frame->storage.size(); i += 4) {
        frame->storage[i] = b;
        frame->storage[i + 1] = g;
        frame->storage[i + 2] = r;
        frame->storage[i + 3] = 255;
    }
    return frame;
}

// Noise barely compresses, so the size of a packet follows the bit rate and not the content. The
// generator is passed by reference so that every frame differs from the last.
FrameRef noiseI420(int width, int height, std::mt19937& random) {
    std::shared_ptr<Frame> frame = Frame::make(PixelFormat::i420, width, height);
    std::uniform_int_distribution<int> byte(16, 235);
    for (auto& value : frame->storage) value = static_cast<uint8_t>(byte(random));
    return frame;
}

// The two codecs keep the unit type in different bits of the header, so the same bytes can't be
// read without knowing the codec.
std::vector<int> nalTypes(VideoCodec codec, const std::vector<std::vector<uint8_t>>& units) {
    std::vector<int> types;
    const NalCodec nal = codec == VideoCodec::hevc ? NalCodec::hevc : NalCodec::h264;
    for (const auto& unit : units) types.push_back(nalType(nal, unit));
    return types;
}

class VideoEncoderTest : public ::testing::TestWithParam<VideoCodec> {};

TEST_P(VideoEncoderTest, FirstPacketIsANumberedKeyFrameThatDecodesToTheRightPicture) {
    const VideoCodec codec = GetParam();
    auto encoder = makeEncoder(codec);
    ASSERT_TRUE(encoder);
    PacketSink sink;
    sink.attach(*encoder);
    // Red in BT.709 video range: Y 63, Cb 102, Cr 240. Times go backwards on
    // purpose: what leaves the encoder must still be strictly increasing.
    const int64_t times[] = {1'000'000, 1'033'333, 1'033'333, 1'000'000, 1'100'000};
    // The third time repeats the second and the fourth goes back to the first, so the encoder has
    // to move both forward to keep the order.
    for (int64_t time : times) encoder->encode(solidBgra(320, 240, 255, 0, 0), time);
    ASSERT_TRUE(sink.waitFor(5));

    const VideoPacket& first = sink.packets[0];
    EXPECT_TRUE(first.isKeyFrame);
    EXPECT_EQ(first.codec, codec);
    EXPECT_EQ(first.frameNumber, 1u);
    // HEVC has a video, a sequence and a picture parameter set (32, 33, 34); H.264 has only the
    // last two (7, 8). The order counts as well.
    const std::vector<int> expectedSets = codec == VideoCodec::hevc ? std::vector<int>{32, 33, 34} : std::vector<int>{7, 8};
    EXPECT_EQ(nalTypes(codec, first.parameterSets), expectedSets);
    for (const auto& set : first.parameterSets) {
        ASSERT_GE(set.size(), 3u);
        // An Annex B start code begins with two zero bytes; the size check above makes reading
        // both of them valid.
        EXPECT_FALSE(set[0] == 0 && set[1] == 0) << "a parameter set kept its start code";
    }
    for (size_t i = 0; i < sink.packets.size(); ++i) {
        const auto& packet = sink.packets[i];
        EXPECT_EQ(packet.frameNumber, i + 1);
        EXPECT_TRUE(test::lengthPrefixedUnits(packet.data).has_value()) << "packet " << i;
        if (i > 0) {
            // Strictly greater: a time equal to the one before would fail too.
            EXPECT_GT(packet.presentationMicros, sink.packets[i - 1].presentationMicros);
            EXPECT_FALSE(packet.isKeyFrame);
            EXPECT_TRUE(packet.parameterSets.empty());
        }
    }

    test::TestDecoder decoder(codec);
    ASSERT_TRUE(decoder.opened());
    auto picture = decoder.decode(first);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 320);
    EXPECT_EQ(picture->height, 240);
    // Lossy coding may move a value a little, hence the 3. A conversion with BT.601 weights would
    // give red a luma of about 81, well outside that.
    EXPECT_NEAR(picture->lumaAt(160, 120), 63, 3);
    EXPECT_NEAR(picture->cbAt(160, 120), 102, 3);
    EXPECT_NEAR(picture->crAt(160, 120), 240, 3);
    // The stream must also state its matrix and its limited range, or a viewer could decode the
    // right samples and still show wrong colours.
    EXPECT_EQ(decoder.lastColorspace, AVCOL_SPC_BT709);
    EXPECT_EQ(decoder.lastColorRange, AVCOL_RANGE_MPEG);
}

TEST_P(VideoEncoderTest, KeyFrameOnRequestIsOneIdrThatDecodesOnItsOwn) {
    const VideoCodec codec = GetParam();
    auto encoder = makeEncoder(codec);
    ASSERT_TRUE(encoder);
    PacketSink sink;
    sink.attach(*encoder);
    std::mt19937 random(7);
    int64_t time = 0;
    // 33,333 microseconds is one frame at 30 per second; the time is advanced before it is passed
    // on.
    for (int i = 0; i < 5; ++i) encoder->encode(noiseI420(320, 240, random), time += 33'333);
    encoder->requestKeyFrame();
    encoder->requestKeyFrame();  // two requests between frames: one key frame
    for (int i = 0; i < 5; ++i) encoder->encode(noiseI420(320, 240, random), time += 33'333);
    ASSERT_TRUE(sink.waitFor(10));

    std::vector<uint32_t> keyFrames;
    for (const auto& packet : sink.packets) {
        if (packet.isKeyFrame) keyFrames.push_back(packet.frameNumber);
    }
    // Five frames went in before the requests, so the sixth is the forced one. A second key frame
    // for the second request would show up as 7.
    EXPECT_EQ(keyFrames, (std::vector<uint32_t>{1, 6}));
    // Index 5 is frame number 6, since numbers start at 1.
    const VideoPacket& forced = sink.packets[5];
    EXPECT_FALSE(forced.parameterSets.empty());
    auto units = test::lengthPrefixedUnits(forced.data);
    ASSERT_TRUE(units);
    const NalCodec nal = codec == VideoCodec::hevc ? NalCodec::hevc : NalCodec::h264;
    bool hasIdr = false;
    // The packet's flag is only the encoder's word for it; this looks for an IDR unit in the data
    // itself.
    for (const auto& unit : *units) hasIdr = hasIdr || isIdrUnit(nal, unit);
    EXPECT_TRUE(hasIdr);

    test::TestDecoder fresh(codec);  // has seen nothing before the key frame
    auto picture = fresh.decode(forced);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 320);
}

TEST_P(VideoEncoderTest, BitRateChangesMoveTheOutputWithoutAKeyFrame) {
    const VideoCodec codec = GetParam();
    auto encoder = makeEncoder(codec, 640, 360, 30, 8'000'000);
    ASSERT_TRUE(encoder);
    PacketSink sink;
    sink.attach(*encoder);
    std::mt19937 random(11);
    int64_t time = 0;
    constexpr int perPhase = 60;  // two seconds of video at each rate
    // Waits for all packets so far, 60 after phase 0 and 120 after phase 1. The rate is thus
    // changed only when no frame of the earlier phase is still in the encoder.
    auto encodePhase = [&](int phase) {
        for (int i = 0; i < perPhase; ++i) encoder->encode(noiseI420(640, 360, random), time += 33'333);
        return sink.waitFor(static_cast<size_t>((phase + 1) * perPhase));
    };
    // The mean size of the second half of a phase, once the rate has settled.
    auto settledBytes = [&](int phase) {
        // For phase 1 this adds up packets 90 to 119 and divides by 30. The first half is left out
        // because the rate control is still adjusting there.
        size_t total = 0;
        for (int i = phase * perPhase + perPhase / 2; i < (phase + 1) * perPhase; ++i) total += sink.packets[i].data.size();
        return static_cast<double>(total) / (perPhase / 2);
    };
    ASSERT_TRUE(encodePhase(0)) << sink.received() << " packets came";
    // The call returns the length of the rate limit's window in seconds, four frame times: 4 / 30
    // at 30 frames per second.
    EXPECT_NEAR(encoder->setBitrate(1'000'000), 4.0 / 30, 1e-9);
    EXPECT_EQ(encoder->bitrate(), 1'000'000);
    ASSERT_TRUE(encodePhase(1)) << sink.received() << " packets came";
    encoder->setBitrate(6'000'000);
    ASSERT_TRUE(encodePhase(2)) << sink.received() << " packets came";

    const double high = settledBytes(0), low = settledBytes(1), raised = settledBytes(2);
    // The rates differ eightfold here and sixfold in the next check, but only a factor of three is
    // asked for, which leaves room for imprecise rate control.
    EXPECT_LT(low, high / 3) << "8 Mbit/s: " << high << " bytes a frame, 1 Mbit/s: " << low;
    EXPECT_GT(raised, low * 3) << "1 Mbit/s: " << low << " bytes a frame, 6 Mbit/s: " << raised;
    // Starts at packet 60, the first one after a rate change, which leaves out the key frame that
    // opens the stream.
    for (size_t i = perPhase; i < sink.packets.size(); ++i) {
        EXPECT_FALSE(sink.packets[i].isKeyFrame) << "rate change forced a key frame at " << i;
    }
}

// The last argument names each instance after its codec, so a failing test shows which one it was.
INSTANTIATE_TEST_SUITE_P(Codecs, VideoEncoderTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return info.param == VideoCodec::hevc ? "hevc" : "h264"; });

// Covers an empty picture, an odd width, a negative height and a width of 1,048,576. Each must
// come back as a `Failure` value with the same text, not as an encoder that breaks later.
TEST(VideoEncoderLimits, RefusesSizesItCantEncode) {
    struct Case {
        int64_t width, height;
    };
    for (Case bad : {Case{0, 0}, Case{321, 240}, Case{320, -2}, Case{1 << 20, 240}}) {
        auto made = VideoEncoder::make(bad.width, bad.height, 30, 2'000'000, VideoCodec::h264);
        auto* failure = std::get_if<VideoEncoder::Failure>(&made);
        ASSERT_TRUE(failure) << bad.width << "x" << bad.height;
        EXPECT_EQ(failure->text(), "create(-22)");
    }
}

// Four divided by the frame rate, with rates below 1 counted as 1. So 0 and -5 give 4 seconds,
// with no division by zero and no negative window.
TEST(VideoEncoderLimits, WindowIsFourFrameTimes) {
    EXPECT_NEAR(VideoEncoder::limitWindowSeconds(30), 0.1333, 1e-4);
    EXPECT_EQ(VideoEncoder::limitWindowSeconds(1), 4.0);
    EXPECT_EQ(VideoEncoder::limitWindowSeconds(0), 4.0);
    EXPECT_EQ(VideoEncoder::limitWindowSeconds(-5), 4.0);
}

// Zero, a negative rate and one that doesn't fit in 32 bits must all still lead to a working
// encoder.
TEST(VideoEncoderLimits, AbsurdFrameRatesStillEncode) {
    for (int64_t fps : {int64_t{0}, int64_t{-3}, int64_t{1} << 40}) {
        auto encoder = makeEncoder(VideoCodec::h264, 320, 240, fps);
        ASSERT_TRUE(encoder) << fps;
        PacketSink sink;
        sink.attach(*encoder);
        encoder->encode(solidBgra(320, 240, 0, 0, 0), 1);
        // One frame has to be enough: the encoder may not hold it back until more frames come.
        EXPECT_TRUE(sink.waitFor(1)) << fps;
    }
}

}  // namespace
}  // namespace vestrel
