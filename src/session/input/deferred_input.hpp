#pragma once
// DeferredInput: what an injector couldn't type yet because every spare key
// was still held for the characters before it: the rest of the event, to be
// handled again after `after`, before anything that came later.

#include "base/serial_queue.hpp"
#include "wire/input_event.hpp"

namespace vestrel {

struct DeferredInput {
    InputEvent rest;
    Duration after{};
};

}  // namespace vestrel
