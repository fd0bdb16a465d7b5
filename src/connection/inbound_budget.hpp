#pragma once
// InboundBudget: how much of what one connection has read is not yet carried
// out. Every frame the connection hands on is charged when it is cut from the
// stream, and its InboundTicket travels with it (through the channel, the
// session's queues, the main thread) until whoever finishes with it drops the
// ticket. While more than `limit` bytes are charged the connection stops
// reading its socket; the release that brings them back to the limit wakes it.
//
// No I/O: the owner decides what waking means (posting a read to its queue).
// Any thread: the counts are guarded by one small lock, and wake runs outside
// it, on the thread that released.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vestrel {

class InboundBudget;

// A frame's charge, released when the last copy of the ticket is dropped. An
// empty ticket (default made) charges nothing. Copies share one charge.
class InboundTicket {
public:
    InboundTicket() = default;
    std::size_t bytes() const;

private:
    friend class InboundBudget;
    struct Charge;
    explicit InboundTicket(std::shared_ptr<Charge> charge) : charge_(std::move(charge)) {}
    std::shared_ptr<Charge> charge_;
};

class InboundBudget : public std::enable_shared_from_this<InboundBudget> {
public:
    // A connection stops reading while more than this is charged.
    static constexpr std::int64_t limit = 2 * 1024 * 1024;

    static std::shared_ptr<InboundBudget> make() { return std::shared_ptr<InboundBudget>(new InboundBudget()); }

    // Runs once per waitForRoom() that returned true, when the charge falls
    // to the limit. Set before the first charge.
    void setWake(std::function<void()> wake);

    // Charges a frame of that many bytes; the ticket releases them.
    InboundTicket charge(std::size_t bytes);
    bool overLimit() const;
    std::int64_t charged() const;

    // The reader stops for want of room: true when it must wait for the wake,
    // false when releases made room meanwhile and it reads on.
    bool waitForRoom();

private:
    friend struct InboundTicket::Charge;
    InboundBudget() = default;
    void release(std::size_t bytes);

    mutable std::mutex lock_;
    std::int64_t charged_ = 0;
    bool waiting_ = false;
    std::function<void()> wake_;
};

struct InboundTicket::Charge {
    std::shared_ptr<InboundBudget> budget;
    std::size_t bytes = 0;
    ~Charge();
};

}  // namespace vestrel
