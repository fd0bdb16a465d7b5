#pragma once
// For widget tests that click, type or dock in a tray: the application's
// windows go to an X server of the test's own when the application isn't made
// yet (ctest runs each test in a process of its own), so the pointer, the
// keyboard and the tray are nobody else's. When the application exists
// already (the whole program run at once) its display is used.

#include <QCoreApplication>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/private_xvfb.hpp"
#include "support/qt_application.hpp"

namespace vestrel::test {

// Makes the application if needed; returns the display its windows go to
// ("" without X).
inline std::string qtApplicationOnPrivateDisplay() {
    static std::unique_ptr<PrivateXvfb> xvfb;
    if (!QCoreApplication::instance() && std::getenv("DISPLAY")) {
        xvfb = std::make_unique<PrivateXvfb>();
        if (!xvfb->name().empty()) {
            ::setenv("DISPLAY", xvfb->name().c_str(), 1);
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
    }
    qtApplication();
    const char* display = std::getenv("DISPLAY");
    return onXServer() && display ? display : "";
}

}  // namespace vestrel::test
