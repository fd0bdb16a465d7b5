#include "app/menu_window.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "ui/ui_style.hpp"

namespace vestrel {

MenuWindow::MenuWindow(bool hasTray)
    : holder_({QStringLiteral("menuWindow"), QStringLiteral("Vestrel Host"),
               hasTray ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window, QSize()}) {}

QWidget* MenuWindow::content() {
    if (makeContent) return makeContent();
    auto* empty = new QWidget;
    empty->setFixedSize(Metrics::menuWidth, 120);
    return empty;
}

QPoint MenuWindow::popupPosition(const QRect& anchor, const QSize& size, const QRect& screen) {
    QPoint position(anchor.x() + anchor.width() / 2 - size.width() / 2, anchor.bottom() + 1);
    // A tray at the bottom of the screen: the popup opens above the icon.
    if (position.y() + size.height() > screen.bottom() + 1) position.setY(anchor.top() - size.height());
    position.setX(std::clamp(position.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width())));
    position.setY(std::clamp(position.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height())));
    return position;
}

void MenuWindow::showBelow(const QRect& trayIcon) {
    holder_.show(content());
    QWidget* window = holder_.window();
    const QRect anchor = trayIcon.isValid() && !trayIcon.isEmpty() ? trayIcon : QRect(QCursor::pos(), QSize(1, 1));
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    window->adjustSize();
    if (screen) window->move(popupPosition(anchor, window->size(), screen->availableGeometry()));
}

void MenuWindow::showWindow() { holder_.show(content()); }

void MenuWindow::hide() { holder_.hide(); }

}  // namespace vestrel
