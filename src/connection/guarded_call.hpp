#pragma once
// Runs a callback of an owner (a handler, a completion) or an Asio completion
// body so that no exception reaches the worker thread, where it would end the
// process. A throw is a fault of the callback: it is logged and dropped.

#include <exception>
#include <utility>

#include "base/log.hpp"
#include "base/serial_queue.hpp"

namespace vestrel {

template <typename Call>
void guardedCall(const SerialQueue& queue, const char* what, Call&& call) {
    try {
        std::forward<Call>(call)();
    } catch (const std::exception& e) {
        hostLog().error("A {} on {} failed: {}", what, queue.label(), e.what());
    } catch (...) {
        hostLog().error("A {} on {} failed with an unknown exception", what, queue.label());
    }
}

}  // namespace vestrel
