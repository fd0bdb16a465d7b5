#include "app/window_mask.hpp"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cmath>

namespace vestrel {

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
        // The frame as the window manager drew it, in device pixels.
        const QRect frame = window->frameGeometry();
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
