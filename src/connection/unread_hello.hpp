#pragma once
// Whether bytes a stranger has sent, still unread in its socket, begin with a
// complete clientHello frame: such a stranger counts as one that said hello
// when the host chooses whom to close, though its hello hasn't been handled.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vestrel {

// The most bytes worth looking at: a handshake frame's header and its largest payload.
constexpr std::size_t unreadHelloMostBytes = 4 + 65'536;

bool beginsWithCompleteHello(std::span<const std::uint8_t> bytes);

}  // namespace vestrel
