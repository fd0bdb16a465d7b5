#pragma once
// Showing a window so that it takes the keyboard. An open Qt popup (the tray's
// menu, a drop-down menu in it) grabs the keyboard and pointer, and the grab
// can't be handed to another window: a window shown under it gets neither
// typing nor its first click, and the first Escape closes the popup. So every
// open popup is closed first, and the window is activated from a queued call,
// once the popup's own event handling (the click that opened the window) is
// over. A popup itself is only shown: it grabs on its own. Main actor.

class QWidget;

namespace vestrel {

void showAndActivate(QWidget& window);

}  // namespace vestrel
