#include "connection/frame_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vestrel {

namespace {

constexpr std::size_t lengthSize = 4;

std::uint32_t readLength(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

}  // namespace

void FrameDecoder::setLimit(std::uint32_t limit) { limit_ = std::clamp<std::uint32_t>(limit, 1, maxFrameLength); }

std::size_t FrameDecoder::pendingBytes() const {
    return buffered() + lent_.size() + (inBody_ ? lengthSize + payloadFilled_ + (haveKind_ ? 1 : 0) : 0);
}

std::size_t FrameDecoder::bytesToFinishFrame() const {
    if (malformed_) return 0;
    const std::size_t have = buffered() + lent_.size();
    if (!inBody_) {
        if (have == 0) return 0;
        if (have < lengthSize) return lengthSize - have;
        std::uint8_t lengthBytes[lengthSize];
        for (std::size_t i = 0; i < lengthSize; ++i) {
            lengthBytes[i] = i < buffered() ? buffer_[begin_ + i] : lent_[i - buffered()];
        }
        const std::uint32_t length = readLength(lengthBytes);
        if (length == 0 || length > limit_) return 0;  // next() reports it
        const std::size_t frame = lengthSize + length;
        return have >= frame ? 0 : frame - have;
    }
    const std::size_t need = (haveKind_ ? 0 : 1) + (payloadSize_ - payloadFilled_);
    return need > have ? need - have : 0;
}

std::size_t FrameDecoder::heldBytes() const { return capacity_ + payload_.capacity(); }

bool FrameDecoder::readsIntoPayload() const {
    return inBody_ && haveKind_ && buffered() == 0 && payloadSize_ - payloadFilled_ >= directReadLeast;
}

std::span<std::uint8_t> FrameDecoder::prepare(std::size_t waiting) {
    if (readsIntoPayload()) {
        const std::size_t arrived = payloadFilled_;
        const std::size_t missing = payloadSize_ - arrived;
        // Straight into the payload, at most doubling what has arrived, or
        // sized at once for the bytes already waiting.
        growPayload(arrived + std::min(missing, std::max({largestChunk, arrived, waiting})));
        preparedPayload_ = true;
        preparedAt_ = arrived;
        preparedSize_ = payload_.size() - arrived;
        return {payload_.data() + arrived, preparedSize_};
    }
    preparedPayload_ = false;
    if (capacity_ == 0) reserveBuffer(smallestChunk);
    if (begin_ > 0) {
        // Only what a read left of a header or a short frame: move it to the front.
        std::memmove(buffer_.get(), buffer_.get() + begin_, buffered());
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == capacity_) reserveBuffer(capacity_ * 2);
    preparedAt_ = end_;
    preparedSize_ = capacity_ - end_;
    return {buffer_.get() + end_, preparedSize_};
}

void FrameDecoder::commit(std::size_t count) {
    count = std::min(count, preparedSize_);
    if (preparedPayload_) {
        payloadFilled_ = preparedAt_ + count;
    } else {
        end_ += count;
        // A read that fills the buffer to the brim says more is waiting: read more at once next time.
        if (count == preparedSize_ && capacity_ < largestChunk) {
            reserveBuffer(std::min(largestChunk, capacity_ * 4));
        }
    }
    preparedPayload_ = false;
    preparedSize_ = 0;
}

void FrameDecoder::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (begin_ == end_) begin_ = end_ = 0;
    if (capacity_ - end_ < bytes.size()) {
        if (begin_ > 0) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, buffered());
            end_ -= begin_;
            begin_ = 0;
        }
        if (capacity_ - end_ < bytes.size()) reserveBuffer(end_ + bytes.size());
    }
    std::memcpy(buffer_.get() + end_, bytes.data(), bytes.size());
    end_ += bytes.size();
}

void FrameDecoder::lend(std::span<const std::uint8_t> bytes) {
    release();
    lent_ = bytes;
}

void FrameDecoder::release() { bufferLent(lent_.size()); }

void FrameDecoder::bufferLent(std::size_t count) {
    if (malformed_) {
        lent_ = {};  // nothing is decoded any more: keep nothing
        return;
    }
    count = std::min(count, lent_.size());
    if (count == 0) return;
    const auto taken = lent_.first(count);
    lent_ = lent_.subspan(count);
    append(taken);
}

void FrameDecoder::reserveBuffer(std::size_t room) {
    if (room <= capacity_) return;
    auto bigger = std::make_unique<std::uint8_t[]>(room);  // value-initialised once per growth, not per read
    if (buffered() > 0) std::memcpy(bigger.get(), buffer_.get() + begin_, buffered());
    end_ -= begin_;
    begin_ = 0;
    buffer_ = std::move(bigger);
    capacity_ = room;
}

void FrameDecoder::growPayload(std::size_t size) {
    if (size <= payload_.size()) return;
    // Doubling keeps the copies few while memory stays within twice what
    // arrived; each byte is zeroed once, when the payload grows over it.
    payload_.resize(std::min(payloadSize_, std::max(size, payload_.size() * 2)));
}

void FrameDecoder::takeBody(const std::uint8_t* bytes, std::size_t count) {
    if (payloadFilled_ == 0 && count == payloadSize_) {
        payload_.assign(bytes, bytes + count);  // the common case: the whole payload at once
    } else {
        growPayload(payloadFilled_ + count);
        std::memcpy(payload_.data() + payloadFilled_, bytes, count);
    }
    payloadFilled_ += count;
}

FrameDecoder::Output FrameDecoder::next() {
    if (malformed_) return Malformed{};
    if (!inBody_) {
        // A header split between deliveries is completed in the buffer; one
        // that is all in the lent bytes is read where it lies.
        if (buffered() > 0 && buffered() < lengthSize) bufferLent(lengthSize - buffered());
        const bool fromBuffer = buffered() >= lengthSize;
        if (!fromBuffer && lent_.size() < lengthSize) {
            bufferLent(lent_.size());
            return NeedMore{};
        }
        const std::uint32_t length = readLength(fromBuffer ? buffer_.get() + begin_ : lent_.data());
        if (length == 0 || length > limit_) {
            malformed_ = true;
            buffer_.reset();
            capacity_ = begin_ = end_ = 0;
            lent_ = {};
            return Malformed{};
        }
        if (fromBuffer) {
            begin_ += lengthSize;
        } else {
            lent_ = lent_.subspan(lengthSize);
        }
        inBody_ = true;
        haveKind_ = false;
        payloadSize_ = length - 1;
        payload_ = Bytes();
        payloadFilled_ = 0;
    }
    if (!haveKind_) {
        if (buffered() > 0) {
            kind_ = buffer_[begin_++];
        } else if (!lent_.empty()) {
            kind_ = lent_.front();
            lent_ = lent_.subspan(1);
        } else {
            return NeedMore{};
        }
        haveKind_ = true;
    }
    // Buffered bytes come before lent ones.
    const std::size_t take = std::min(buffered(), payloadSize_ - payloadFilled_);
    if (take > 0) takeBody(buffer_.get() + begin_, take);
    begin_ += take;
    if (begin_ == end_) begin_ = end_ = 0;
    const std::size_t takeLent = std::min(lent_.size(), payloadSize_ - payloadFilled_);
    if (takeLent > 0) takeBody(lent_.data(), takeLent);
    lent_ = lent_.subspan(takeLent);
    if (payloadFilled_ < payloadSize_) return NeedMore{};
    inBody_ = false;
    haveKind_ = false;
    payload_.resize(payloadFilled_);  // never more than the payload's size: only trims
    payloadFilled_ = 0;
    return Frame{kind_, std::exchange(payload_, Bytes())};
}

}  // namespace vestrel
