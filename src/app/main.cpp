// vestrel-host: builds every component over this computer's real services,
// hands them to the host model and runs the Qt event loop.

#include <QApplication>

#include "app/host_app.hpp"
#include "app/qt_main_actor.hpp"
#include "app/quit_signals.hpp"
#include "app/system_host.hpp"
#include "base/serial_queue.hpp"
#include "ui/ui_style.hpp"

using namespace vestrel;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    installAppearance(application);  // the style, fonts and symbol theme every view is drawn with

    int status = 0;
    {
        SystemHost host;
        QObject::connect(&application, &QCoreApplication::aboutToQuit, [&host] { host.app().quit(); });
        QuitSignals quitSignals([](int) { QCoreApplication::quit(); });

        host.mainActor().post([&host] { host.app().finishLaunching(); });
        status = application.exec();
        host.app().quit();  // done already when the event loop ended through aboutToQuit
        // No worker thread runs past this point, so the host's components
        // and then its stores go with nothing writing to them; a save still
        // waiting is written by its store on the way out.
        stopSharedWorkerPool();
    }
    return status;
}
