#pragma once
// The menu window: what a click on the tray icon opens, as a popup below the
// icon (at the pointer when the tray gives no place, kept on the screen) that
// closes on a click outside it, or, where the desktop has no tray, an
// ordinary window shown at start. It gets fresh content from `makeContent` on
// every show and follows the content's height, up to the screen's height
// (beyond it the content scrolls, so Quit stays reachable). Main actor.

#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

#include "ui/window_holder.hpp"

class QScrollArea;

namespace vestrel {

class MenuWindow {
public:
    // hasTray false: an ordinary window instead of a popup.
    explicit MenuWindow(bool hasTray);
    ~MenuWindow();
    MenuWindow(const MenuWindow&) = delete;
    MenuWindow& operator=(const MenuWindow&) = delete;

    // Builds the window's content; an empty panel until the menu's views exist.
    std::function<QWidget*()> makeContent;

    // Shows the popup below the tray icon's rectangle (empty: at the pointer).
    void showBelow(const QRect& trayIcon);
    // Shows the ordinary window, centred.
    void showWindow();
    void hide();
    bool isVisible() const { return holder_.isVisible(); }
    bool isPopup() const { return popup_; }
    WindowHolder& holder() { return holder_; }
    // The content `makeContent` built for the current showing (inside its scroller).
    QWidget* content() const { return content_; }

    // Sizes the window to its content, at most the screen's available height,
    // and keeps a popup where it belongs. Runs whenever the content resizes.
    void fitToContent();

    // Where a popup of `size` goes below `anchor` (the icon, or a point),
    // kept inside `screen`.
    static QPoint popupPosition(const QRect& anchor, const QSize& size, const QRect& screen);

private:
    class ResizeWatch;
    QWidget* wrappedContent();
    void fitScroller();
    QRect screenArea() const;

    bool popup_;
    WindowHolder holder_;
    QRect anchor_;  // the popup's anchor, from the last showBelow
    QPointer<QScrollArea> scroller_;
    QPointer<QWidget> content_;
    std::unique_ptr<ResizeWatch> resizeWatch_;
};

}  // namespace vestrel
