/*
 * Puts the menu's content into a scroll area and shows it in the window that holder_ keeps. Both
 * ways of showing build new content through wrappedContent, which sizes the scroller first, and
 * then call fitToContent to size and place the window. While that content is shown, an event
 * filter calls fitToContent again each time it resizes. The anchor has to be set before the
 * content is wrapped, because it decides which screen's height limits the popup.
 */
#include "app/menu_window.hpp"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "ui/ui_style.hpp"

namespace vestrel {

// Refits the window whenever the content's size changes (sections come and
// go with the model while the menu is open).
class MenuWindow::ResizeWatch : public QObject {
public:
    explicit ResizeWatch(MenuWindow& menu) : menu_(menu) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Content from an earlier showing no longer matches content_, so its resizes are ignored.
        // The event is passed on either way.
        if (event->type() == QEvent::Resize && watched == menu_.content_) menu_.fitToContent();
        return false;
    }

private:
    MenuWindow& menu_;
};

MenuWindow::MenuWindow(bool hasTray)
    : popup_(hasTray),
      holder_({QStringLiteral("menuWindow"), QStringLiteral("Vestrel Host"),
               hasTray ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window, QSize()}),
      resizeWatch_(std::make_unique<ResizeWatch>(*this)) {}

MenuWindow::~MenuWindow() = default;

QWidget* MenuWindow::wrappedContent() {
    QWidget* content = makeContent ? makeContent() : nullptr;
    if (!content) {
        content = new QWidget;
        content->setFixedSize(Metrics::menuWidth, 120);
    }
    auto* scroller = new QScrollArea;
    scroller->setObjectName(QStringLiteral("menuScroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content keeps its own size, which fitScroller measures; a resizable one would be
    // stretched to the viewport instead.
    scroller->setWidgetResizable(false);
    scroller->setWidget(content);
    // Installed after setWidget, so a resize made while wrapping doesn't reach the filter.
    content->installEventFilter(resizeWatch_.get());
    scroller_ = scroller;
    content_ = content;
    fitScroller();  // sized before the window places itself
    return scroller;
}

void MenuWindow::fitScroller() {
    if (!scroller_ || !content_) return;
    const QSize wanted = content_->size();
    const QRect screen = screenArea();
    const int room = screen.isValid() ? screen.height() : wanted.height();
    const bool scrolls = wanted.height() > room;
    // The bar gets width of its own, or it would cover the content with no way to scroll sideways.
    // With a 14 pixel bar, content of 300 × 900 on a screen 800 high gives a scroller of 314 ×
    // 800.
    const int scrollBar = scrolls ? scroller_->verticalScrollBar()->sizeHint().width() : 0;
    scroller_->setFixedSize(wanted.width() + scrollBar, std::min(wanted.height(), room));
}

QRect MenuWindow::screenArea() const {
    QScreen* screen = nullptr;
    if (popup_ && anchor_.isValid()) screen = QGuiApplication::screenAt(anchor_.center());
    if (!screen && holder_.window()) screen = holder_.window()->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void MenuWindow::fitToContent() {
    QWidget* window = holder_.window();
    if (!window || !scroller_ || !content_) return;
    fitScroller();
    // Has to come before the placing below, which reads the window's new size.
    window->adjustSize();
    const QRect screen = screenArea();
    if (!screen.isValid()) return;
    if (popup_) {
        window->move(popupPosition(anchor_, window->size(), screen));
    } else if (!screen.contains(window->frameGeometry())) {
        // A window that grew past the screen's bottom edge moves up into it.
        window->move(window->x(), std::max(screen.top(), screen.bottom() + 1 - window->frameGeometry().height()));
    }
}

// Centred on the anchor: for an icon at (1000, 0) of 24 × 24 and a popup of 300 × 400, x is 1000 +
// 12 - 150 = 862 and y is 24. QRect's right() and bottom() lie one pixel inside the far edge,
// hence the + 1 terms.
QPoint MenuWindow::popupPosition(const QRect& anchor, const QSize& size, const QRect& screen) {
    QPoint position(anchor.x() + anchor.width() / 2 - size.width() / 2, anchor.bottom() + 1);
    // A tray at the bottom of the screen: the popup opens above the icon.
    if (position.y() + size.height() > screen.bottom() + 1) position.setY(anchor.top() - size.height());
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // doesn't allow. A popup wider than the screen starts at its left edge.
    position.setX(std::clamp(position.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width())));
    position.setY(std::clamp(position.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height())));
    return position;
}

void MenuWindow::showBelow(const QRect& trayIcon) {
    anchor_ = trayIcon.isValid() && !trayIcon.isEmpty() ? trayIcon : QRect(QCursor::pos(), QSize(1, 1));
    holder_.show(wrappedContent());
    fitToContent();  // the holder centred it: below the icon instead
}

void MenuWindow::showWindow() {
    holder_.show(wrappedContent());
    fitToContent();
}

void MenuWindow::hide() { holder_.hide(); }

}  // namespace vestrel
