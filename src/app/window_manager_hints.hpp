#pragma once
// What Qt has no call for: asking the X window manager to keep a window on
// every workspace and above the others (_NET_WM_STATE_STICKY and
// _NET_WM_STATE_ABOVE, and _NET_WM_DESKTOP = all). Does nothing on other
// platforms or without a window manager.

class QWidget;

namespace vestrel {

void keepOnEveryWorkspaceAndAbove(QWidget& window);

}  // namespace vestrel
