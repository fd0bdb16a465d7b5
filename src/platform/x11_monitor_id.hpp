#pragma once
// One identifier for an X monitor wherever the host names it (the displays it
// lists to viewers, the capture, the input): its first RandR output, or its
// name atom when it has no output. Both sides must agree, or a stream of one
// display captures another.

#include <X11/extensions/Xrandr.h>

#include <cstdint>

namespace vestrel {

inline std::uint32_t x11MonitorID(const XRRMonitorInfo& info) {
    if (info.noutput > 0 && info.outputs) return static_cast<std::uint32_t>(info.outputs[0]);
    return static_cast<std::uint32_t>(info.name);
}

}  // namespace vestrel
