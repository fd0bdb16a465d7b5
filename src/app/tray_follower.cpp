#include "app/tray_follower.hpp"

#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace vestrel {

TrayFollower::TrayFollower(std::function<void(bool present)> onChange) : onChange_(std::move(onChange)) {
    // The native interface is a QObject (its one base) whose header is
    // private to Qt, so it is taken as the QObject it is.
    auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    if (!native || QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    // The signal is declared in the xcb plugin's own header, so it is
    // connected by its signature; a platform without it follows nothing.
    if (native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") < 0) return;
    follows_ = static_cast<bool>(
        connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(trayWindowChanged(QScreen*))));
}

void TrayFollower::trayWindowChanged(QScreen*) {
    if (onChange_) onChange_(QSystemTrayIcon::isSystemTrayAvailable());
}

}  // namespace vestrel
