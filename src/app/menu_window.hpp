#pragma once
// The menu window: what a click on the tray icon opens, as a popup below the
// icon (at the pointer when the tray gives no place, kept on the screen), or,
// where the desktop has no tray, an ordinary window shown at start. It gets
// fresh content from `makeContent` on every show. Main actor.

#include <QRect>

#include <functional>

#include "ui/window_holder.hpp"

namespace vestrel {

class MenuWindow {
public:
    // hasTray false: an ordinary window instead of a popup.
    explicit MenuWindow(bool hasTray);

    // Builds the window's content; an empty panel until the menu's views exist.
    std::function<QWidget*()> makeContent;

    // Shows the popup below the tray icon's rectangle (empty: at the pointer).
    void showBelow(const QRect& trayIcon);
    // Shows the ordinary window, centred.
    void showWindow();
    void hide();
    bool isVisible() const { return holder_.isVisible(); }
    WindowHolder& holder() { return holder_; }

    // Where a popup of `size` goes below `anchor` (the icon, or a point),
    // kept inside `screen`.
    static QPoint popupPosition(const QRect& anchor, const QSize& size, const QRect& screen);

private:
    QWidget* content();
    WindowHolder holder_;
};

}  // namespace vestrel
