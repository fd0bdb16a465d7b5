/*
 * Makes video frames, each with its planes in one buffer, and recycles them through a pool of
 * fixed capacity. The shared pointer that acquire returns has a deleter that hands the frame back
 * to the pool, so dropping the last reference is what frees a slot. The pool's lock guards both
 * the free list and the count of frames in use.
 */
#include "session/frame.hpp"

#include <cstring>

namespace vestrel {

std::unique_ptr<Frame> Frame::make(PixelFormat format, int width, int height) {
    if (width <= 0 || height <= 0 || width > maxFrameSide || height > maxFrameSide) return nullptr;
    auto frame = std::make_unique<Frame>();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    if (format == PixelFormat::bgra) {
        frame->storage.assign(w * 4 * h, 0);
        frame->planes[0] = frame->storage.data();
        frame->strides[0] = width * 4;
        return frame;
    }
    if (width % 2 != 0 || height % 2 != 0) return nullptr;
    // A 4 × 2 picture has 8 luma bytes and 2 in each chroma plane: 12 in all, with the planes at
    // offsets 0, 8 and 10.
    const size_t chroma = (w / 2) * (h / 2);
    frame->storage.resize(w * h + 2 * chroma);
    std::memset(frame->storage.data(), 16, w * h);            // black luma
    std::memset(frame->storage.data() + w * h, 128, 2 * chroma);  // neutral chroma
    // The planes point into storage, so it must not be resized after this.
    frame->planes[0] = frame->storage.data();
    frame->planes[1] = frame->planes[0] + w * h;
    frame->planes[2] = frame->planes[1] + chroma;
    frame->strides[0] = width;
    frame->strides[1] = frame->strides[2] = width / 2;
    return frame;
}

size_t Frame::planeHeight(int plane) const {
    if (format == PixelFormat::i420 && plane > 0) return static_cast<size_t>(height) / 2;
    return static_cast<size_t>(height);
}

std::shared_ptr<FramePool> FramePool::make(PixelFormat format, int width, int height, size_t capacity) {
    if (capacity == 0) return nullptr;
    if (width <= 0 || height <= 0 || width > maxFrameSide || height > maxFrameSide) return nullptr;
    if (format == PixelFormat::i420 && (width % 2 != 0 || height % 2 != 0)) return nullptr;
    return std::shared_ptr<FramePool>(new FramePool(format, width, height, capacity));
}

std::shared_ptr<Frame> FramePool::acquire() {
    std::unique_ptr<Frame> frame;
    {
        std::lock_guard guard(lock_);
        if (!free_.empty()) {
            frame = std::move(free_.back());
            free_.pop_back();
        } else if (outstanding_ >= capacity_) {
            return nullptr;
        }
        // Counted before the frame exists, so the slot is reserved while the buffer is allocated
        // outside the lock; a failure below gives it back.
        ++outstanding_;
    }
    if (!frame) frame = Frame::make(format_, width_, height_);
    if (!frame) {
        std::lock_guard guard(lock_);
        --outstanding_;
        return nullptr;
    }
    // Held weakly, so a frame still in use doesn't keep its pool alive; one that outlives the pool
    // is simply deleted.
    std::weak_ptr<FramePool> weakPool = weak_from_this();
    return std::shared_ptr<Frame>(frame.release(), [weakPool](Frame* released) {
        if (auto pool = weakPool.lock()) {
            pool->giveBack(released);
        } else {
            delete released;
        }
    });
}

// Runs on whichever thread drops the last reference. The pixels aren't cleared, so the next holder
// finds the old picture.
void FramePool::giveBack(Frame* frame) {
    std::lock_guard guard(lock_);
    --outstanding_;
    free_.emplace_back(frame);
}

}  // namespace vestrel
