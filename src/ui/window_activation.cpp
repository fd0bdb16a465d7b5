#include "ui/window_activation.hpp"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace vestrel {

namespace {

void closeOpenPopups(const QWidget& keep) {
    // Popups stack (a drop-down menu over the tray's menu): close them from the
    // top. A popup that refuses to close ends the loop.
    QWidget* previous = nullptr;
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (popup == &keep || popup == previous) return;
        previous = popup;
        popup->close();
    }
}

}  // namespace

void showAndActivate(QWidget& window) {
    const bool popup = window.windowType() == Qt::Popup;
    if (!popup) closeOpenPopups(window);
    window.show();
    window.raise();
    window.activateWindow();
    if (popup) return;
    QPointer<QWidget> shown(&window);
    QMetaObject::invokeMethod(
        &window,
        [shown] {
            if (!shown || !shown->isVisible()) return;
            closeOpenPopups(*shown);
            shown->raise();
            shown->activateWindow();
        },
        Qt::QueuedConnection);
}

}  // namespace vestrel
