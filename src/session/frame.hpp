#pragma once
// Frame: one picture handed from a frame source to the encoder (or to a peek).
// A delivered frame is immutable: sources fill a frame they got from a pool
// while nobody else holds it, then hand it over as FrameRef (const). The pool
// reuses a buffer only once the last FrameRef to it is gone, so a frame that
// a session keeps for refinement never changes under it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vestrel {

enum class PixelFormat {
    bgra,  // 8-bit B, G, R, A (Cairo's ARGB32 on little-endian), premultiplied
    i420,  // planar 4:2:0 Y'CbCr, BT.709, video range
};

struct Frame {
    PixelFormat format = PixelFormat::bgra;
    int width = 0;
    int height = 0;
    // bgra uses plane 0 only; i420 uses Y, Cb, Cr.
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    std::vector<uint8_t> storage;

    // A zero-filled frame (never uninitialised memory: an undrawn frame must
    // not show what the heap held before). Sizes must be positive and even for
    // i420; returns nullptr on an invalid or absurd size.
    static std::unique_ptr<Frame> make(PixelFormat format, int width, int height);

    size_t planeHeight(int plane) const;
};

using FrameRef = std::shared_ptr<const Frame>;

// Largest picture side a frame may have; guards the byte-size arithmetic.
inline constexpr int maxFrameSide = 16384;

// A fixed number of reusable frames of one format and size. acquire() gives a
// frame nobody else holds, or nullptr when all are in use (the caller skips
// that tick). Frames return to the pool when their last reference goes, even
// after the pool itself is gone (they are then freed).
class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    static std::shared_ptr<FramePool> make(PixelFormat format, int width, int height, size_t capacity);

    std::shared_ptr<Frame> acquire();

    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }

private:
    FramePool(PixelFormat format, int width, int height, size_t capacity)
        : format_(format), width_(width), height_(height), capacity_(capacity) {}
    void giveBack(Frame* frame);

    PixelFormat format_;
    int width_;
    int height_;
    size_t capacity_;
    std::mutex lock_;
    std::vector<std::unique_ptr<Frame>> free_;
    size_t outstanding_ = 0;
};

}  // namespace vestrel
