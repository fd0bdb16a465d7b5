#pragma once
// The one QApplication of a widget test program, made on first use with the
// application's own appearance. Widgets are tested on a real X server (the
// xcb platform, Xvfb in the test services) when DISPLAY names one; without
// one the offscreen platform is used and tests that need X skip.

#include <QApplication>
#include <QGuiApplication>

#include "ui/ui_style.hpp"

namespace vestrel::test {

inline QApplication& qtApplication() {
    static QApplication* application = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
        static int argc = 1;
        static char name[] = "vestrel-tests";
        static char* argv[] = {name, nullptr};
        // Kept until the process ends: widgets of static test fixtures may outlive any scope.
        auto* made = new QApplication(argc, argv);
        made->setQuitOnLastWindowClosed(false);
        installAppearance(*made);
        return made;
    }();
    return *application;
}

inline bool onXServer() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

}  // namespace vestrel::test
