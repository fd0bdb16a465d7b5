#pragma once
// SaveQueue: writes a store's file off the caller's thread. A request asks
// for the store's state as it is when the write runs: requests that come while
// one waits fold into it, and writes run one at a time, in order, on a serial
// queue of their own. A write that fails leaves the store's running values
// alone and the change pending: it is tried again 10 s later (on the
// scheduler), at each later request and at every flush, until one works. The
// log says once that saves fail and once that they work again. Safe to use
// from any thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "base/scheduler.hpp"

namespace vestrel {

class SaveQueue {
public:
    // Runs on the save queue and writes the owner's current state.
    using Write = std::function<Result<void>()>;
    static constexpr std::chrono::seconds retryDelay{10};

    // label: the queue's name; what: what is saved, for the log ("the
    // settings"); the scheduler times the retries.
    SaveQueue(std::string label, std::string what, Write write, std::shared_ptr<Scheduler> scheduler);
    // Writes what is still pending, a change that failed included; `write` is
    // never called afterwards.
    ~SaveQueue();
    SaveQueue(const SaveQueue&) = delete;
    SaveQueue& operator=(const SaveQueue&) = delete;

    // Asks for a write; returns at once.
    void request();
    // Waits until every write asked for so far has run, tries once more a
    // change whose write failed, and returns the last write's result. Once
    // the worker threads have stopped (quitting), the write runs on the
    // calling thread.
    Result<void> flush();

    struct State;  // shared with the queued writes

private:
    std::shared_ptr<State> state_;
};

}  // namespace vestrel
