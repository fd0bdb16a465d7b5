#pragma once
// SaveQueue: writes a store's file off the caller's thread. A request asks
// for the store's state as it is when the write runs: requests that come while
// one waits fold into it, and writes run one at a time, in order, on a serial
// queue of their own. A write that fails leaves the store's running values
// alone, is logged once (until a write succeeds again) and is tried again at
// the next request. Safe to use from any thread.

#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace vestrel {

class SaveQueue {
public:
    // Runs on the save queue and writes the owner's current state.
    using Write = std::function<Result<void>()>;

    // label: the queue's name; what: what is saved, for the log ("the settings").
    SaveQueue(std::string label, std::string what, Write write);
    // Writes what is still asked for; `write` is never called afterwards.
    ~SaveQueue();
    SaveQueue(const SaveQueue&) = delete;
    SaveQueue& operator=(const SaveQueue&) = delete;

    // Asks for a write; returns at once.
    void request();
    // Waits until every write asked for so far has run and returns the last
    // one's result. Once the worker threads have stopped (quitting), the
    // waiting write runs on the calling thread.
    Result<void> flush();

    struct State;  // shared with the queued writes

private:
    std::shared_ptr<State> state_;
};

}  // namespace vestrel
