#include "app/window_mask.hpp"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cmath>

namespace vestrel {

namespace {

// Where a window shows, in logical pixels. A window the window manager framed
// is masked with its frame. A frameless one has no frame: what Qt reports
// around it is the window it is embedded in, for the tray icon the tray's
// whole panel, which isn't ours to hide; it is masked by its own rectangle.
// For an embedded window mapToGlobal asks the X server, so the rectangle is
// wherever the tray put the icon last.
QRect screenArea(QWidget& window) {
    if (window.windowFlags().testFlag(Qt::FramelessWindowHint))
        return QRect(window.mapToGlobal(QPoint(0, 0)), window.size());
    return window.frameGeometry();
}

}  // namespace

AppWindowMask::AppWindowMask() {
    qApp->installEventFilter(this);
    refresh();
}

AppWindowMask::~AppWindowMask() {
    if (qApp) qApp->removeEventFilter(this);
}

std::vector<ScreenRect> AppWindowMask::hiddenRectangles() const {
    std::lock_guard guard(lock_);
    return rectangles_;
}

void AppWindowMask::refresh() {
    std::vector<ScreenRect> rectangles;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        const QRect frame = screenArea(*window);
        const qreal ratio = window->devicePixelRatioF();
        const int left = static_cast<int>(std::floor(frame.x() * ratio));
        const int top = static_cast<int>(std::floor(frame.y() * ratio));
        const int right = static_cast<int>(std::ceil((frame.x() + frame.width()) * ratio));
        const int bottom = static_cast<int>(std::ceil((frame.y() + frame.height()) * ratio));
        rectangles.push_back({left, top, right - left, bottom - top});
    }
    std::lock_guard guard(lock_);
    rectangles_ = std::move(rectangles);
}

bool AppWindowMask::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            // A window's rectangle is in place before the X server maps it:
            // the show event comes first.
            if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) refresh();
            break;
        default: break;
    }
    return false;
}

}  // namespace vestrel
