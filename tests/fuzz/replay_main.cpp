// Runs a fuzz target without a fuzzing engine: every file named on the
// command line (a corpus entry or a crash to replay), or, with none, a fixed
// set of generated streams of well-formed, damaged and oversized frames.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

// Defined by the fuzz target this main is linked with. The frame decoder's target aborts on a
// failed check, so a call that returns means the input passed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Lays out bytes as the frame decoder's target reads them: eight for its seed, one for the limit
// choice, then up to nine frames.
std::vector<std::uint8_t> generated(std::mt19937& random) {
    std::vector<std::uint8_t> input(9);
    for (auto& b : input) b = static_cast<std::uint8_t>(random());
    const int frames = static_cast<int>(random() % 10);
    for (int i = 0; i < frames; ++i) {
        const std::size_t size = random() % 5 == 0 ? random() % 400'000 : random() % 300;
        // The length counts the kind byte as well as the payload, so an empty payload gives 1. A
        // payload of 299 bytes gives 300, written high byte first as 0, 0, 1, 44.
        const auto length = static_cast<std::uint32_t>(size + 1);
        input.insert(input.end(), {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                   static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                                   static_cast<std::uint8_t>(random())});
        for (std::size_t j = 0; j < size; ++j) input.push_back(static_cast<std::uint8_t>(random()));
    }
    // About one input in three gets one byte overwritten, past the nine leading ones. The size
    // check keeps the modulus from being zero when there are no frames.
    if (random() % 3 == 0 && input.size() > 9) input[9 + random() % (input.size() - 9)] = static_cast<std::uint8_t>(random());
    // At most three extra bytes, too few to form another length, so an undamaged stream ends in an
    // unfinished frame.
    for (int i = static_cast<int>(random() % 4); i > 0; --i) input.push_back(static_cast<std::uint8_t>(random()));
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream file(argv[i], std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "can't read %s\n", argv[i]);
                return 1;
            }
            const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(file), {}};
            LLVMFuzzerTestOneInput(input.data(), input.size());
        }
        std::printf("%d inputs passed\n", argc - 1);
        return 0;
    }
    std::mt19937 random(20261217);
    constexpr int rounds = 300;
    for (int round = 0; round < rounds; ++round) {
        const auto input = generated(random);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%d generated inputs passed\n", rounds);
    return 0;
}
