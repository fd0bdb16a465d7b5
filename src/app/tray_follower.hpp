#pragma once
// TrayFollower: tells when the desktop's tray comes or goes after start. A
// tray announces itself by owning _NET_SYSTEM_TRAY_S<screen> and sending a
// MANAGER message on the root window; Qt's xcb integration tracks both (and
// the tray window's end) and reports it as its native interface's
// systemTrayWindowChanged. Where the platform has no such report (not xcb),
// nothing is followed and the answer at start stands. Main actor.

#include <QObject>

#include <functional>

class QScreen;

namespace vestrel {

class TrayFollower : public QObject {
    Q_OBJECT

public:
    // onChange(present) runs on each change the platform reports.
    explicit TrayFollower(std::function<void(bool present)> onChange);

    // Whether the platform reports the tray's changes at all.
    bool follows() const { return follows_; }

private slots:
    void trayWindowChanged(QScreen* screen);

private:
    std::function<void(bool)> onChange_;
    bool follows_ = false;
};

}  // namespace vestrel
