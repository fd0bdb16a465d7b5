#pragma once
// SessionInjector: what a viewer session needs of the input injector: post
// the viewer's events on the streamed display, follow the display that is
// actually streamed, and let go of every key and button it holds.
// Any thread; the injector takes its own lock.

#include <cstdint>
#include <optional>

#include "session/input/deferred_input.hpp"
#include "wire/input_event.hpp"

namespace vestrel {

class SessionInjector {
public:
    virtual ~SessionInjector() = default;
    // Absent once the event is done; else what is left of it, for later.
    virtual std::optional<DeferredInput> handle(const InputEvent& event) = 0;
    virtual void setDisplay(std::uint32_t displayID) = 0;
    virtual void releaseAll() = 0;
};

}  // namespace vestrel
