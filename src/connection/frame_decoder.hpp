#pragma once
// FrameDecoder: cuts frames (4-byte big-endian length L, kind byte, L - 1
// bytes of payload) out of a byte stream that arrives in pieces of any size.
// It does no I/O: the stream reader reads into the space it offers, the relay
// transport lends it each message's bytes, and both take frames out one at a
// time.
//
// Memory follows the bytes that arrived, never the length a header announces:
// a payload grows at most to twice what has arrived or is waiting to be read
// (and at least by one read chunk), so a peer that announces 32 MiB and sends
// nothing costs nothing.
// The read buffer starts small and grows only while reads keep filling it.
//
// Lengths are checked against the limit in force when the header is complete,
// so a handler that raises the limit (the handshake handing over to a
// channel) applies to the very next frame. Not thread-safe: one owner.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace vestrel {

class FrameDecoder {
public:
    using Bytes = std::vector<std::uint8_t>;

    static constexpr std::uint32_t maxFrameLength = 33'554'432;
    // The read buffer's first and largest size.
    static constexpr std::size_t smallestChunk = 4 * 1024;
    static constexpr std::size_t largestChunk = 256 * 1024;
    // A payload missing at least this much is read straight into place: one
    // read more is cheaper than copying that much out of the read buffer.
    static constexpr std::size_t directReadLeast = 64 * 1024;

    struct Frame {
        std::uint8_t kind = 0;
        Bytes payload;
    };
    // Every byte that arrived is used; more must come before the next frame.
    struct NeedMore {};
    // A length of 0 or above the limit. Final: nothing more is decoded.
    struct Malformed {};
    using Output = std::variant<NeedMore, Frame, Malformed>;

    FrameDecoder() = default;
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // The largest L accepted for headers completed from now on (1...maxFrameLength).
    void setLimit(std::uint32_t limit);
    std::uint32_t limit() const { return limit_; }

    // Where the next read should land: free space in the read buffer, or, in
    // the middle of a large payload with nothing buffered, the next stretch
    // of that payload itself, so its bytes are never copied. Never empty.
    // `waiting`: bytes the transport holds ready to read now. They have
    // arrived, so a payload may grow to take them in one read.
    std::span<std::uint8_t> prepare(std::size_t waiting = 0);
    // True when prepare() would offer a stretch of a payload: the transport's
    // count of waiting bytes is worth asking for.
    bool readsIntoPayload() const;
    // `count` bytes were written at the start of the span prepare() returned.
    void commit(std::size_t count);
    // Copies bytes in, for transports that deliver buffers of their own.
    void append(std::span<const std::uint8_t> bytes);
    // Decodes straight from a transport's own buffer: whole frames in it are
    // copied once, into their payloads. The bytes must stay valid until
    // next() returns NeedMore (by then every lent byte is used) or until
    // release(). Bytes still lent from before are kept first.
    void lend(std::span<const std::uint8_t> bytes);
    // Copies what is still lent into the decoder's own buffer, so the
    // transport may reuse its bytes. Cheap when everything was decoded.
    void release();

    // The next whole frame, or why there is none.
    Output next();

    // Bytes that arrived and aren't part of a returned frame yet.
    std::size_t pendingBytes() const;
    // Bytes that must still arrive before the frame that has begun is whole
    // (its length first, while that is cut): 0 when no frame has begun, or
    // when next() has everything it needs for the next output.
    std::size_t bytesToFinishFrame() const;
    // Memory held for buffered bytes and the payload being assembled.
    std::size_t heldBytes() const;

private:
    std::size_t buffered() const { return end_ - begin_; }
    void reserveBuffer(std::size_t room);
    void growPayload(std::size_t size);
    void takeBody(const std::uint8_t* bytes, std::size_t count);
    // Moves up to `count` lent bytes to the end of the buffer.
    void bufferLent(std::size_t count);

    std::uint32_t limit_ = maxFrameLength;
    bool malformed_ = false;

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t preparedAt_ = 0;  // where the span of the last prepare() starts
    std::size_t preparedSize_ = 0;
    bool preparedPayload_ = false;

    bool inBody_ = false;        // the header is read; the kind and payload are coming
    bool haveKind_ = false;
    std::uint8_t kind_ = 0;
    std::size_t payloadSize_ = 0;
    Bytes payload_;              // sized ahead of what arrived, zeroed once
    std::size_t payloadFilled_ = 0;  // bytes of payload_ that arrived

    // Lent bytes not decoded yet; they come after the buffered ones.
    std::span<const std::uint8_t> lent_;
};

}  // namespace vestrel
