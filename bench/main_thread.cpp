// How late the main actor runs its jobs while the host works against a slow
// desktop: the real program's components (SystemHost) on a QApplication and a
// private Xvfb, with stand-ins on a private bus for a logind that takes 2 s to
// answer each call and a file manager that never answers. While a viewer
// connects, watches and asks for 200 peeks, at least 5 heartbeats pass, the
// owner checks readiness, presses "Show Log" and changes a setting, a sampler
// thread posts a job to the main actor every 5 ms and records how late each
// one runs, from the end of start-up to the viewer's goodbye.
//
// It runs twice, each time in a process image of its own: on a desktop with a tray
// (the menu opens from its icon, as on most desktops), and on one without,
// where the menu is a window that stays open and is laid out and painted
// again on the main thread whenever a viewer comes or goes.
//
// Prints `ratio main_thread VALUE` (with a tray) and `ratio
// main_thread_window VALUE` (without): one 60 Hz frame (16.7 ms) over the
// worst delay (goal: at least 1, no frame missed), and the delays' median
// and 99th percentile for reading. Without Xvfb, dbus-daemon or a tray it
// says so and prints no ratio for that run.

#include <QApplication>
#include <QCoreApplication>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/host_app.hpp"
#include "app/qt_main_actor.hpp"
#include "app/system_host.hpp"
#include "base/serial_queue.hpp"
#include "connection/key_ring.hpp"
#include "connection/trust_store.hpp"
#include "model/host_model.hpp"
#include "platform/file_cloud_key_value_store.hpp"
#include "platform/file_user_defaults.hpp"
#include "platform/keychain.hpp"
#include "platform/owner_consent.hpp"
#include "private_xvfb.hpp"
#include "support/platform/bus_stand_in.hpp"
#include "support/test_viewer.hpp"
#include "support/tray_host.hpp"
#include "ui/ui_style.hpp"
#include "wire/coders.hpp"
#include "platform/x11_displays.hpp"

extern char** environ;

namespace {

using namespace vestrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double frameMilliseconds = 1000.0 / 60;
constexpr int peeks = 200;
constexpr int heartbeats = 5;
constexpr auto startUpSettles = std::chrono::seconds(1);

// A private session bus (dbus-daemon --session); stopped on destruction.
class PrivateBus {
public:
    PrivateBus() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const char* args[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        const bool spawned = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(args),
                                            environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (!spawned) {
            pid_ = 0;
            ::close(fds[0]);
            return;
        }
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
        ::close(fds[0]);
    }
    ~PrivateBus() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = 0;
    std::string address_;
};

// The owner set the host up before: welcome done, both permissions given, one
// device paired (its key issued here, through the host's own stores).
KeyRing::Issued setUpOwner(const PeerInfo& device) {
    auto scheduler = std::make_shared<QueueScheduler>();
    auto defaults = std::make_shared<FileUserDefaults>(scheduler);
    defaults->set(HostModel::Keys::didWelcome, true);
    OwnerConsent consent(defaults);
    consent.record(Permission::screenRecording);
    consent.record(Permission::accessibility);
    FileCloudKeyValueStore cloud(scheduler);
    FileKeychain keychain;
    TrustStore store(keychain, *defaults, cloud);
    KeyRing ring(store, false, [] { return std::chrono::system_clock::now(); }, scheduler);
    auto issued = ring.issueKey(device);
    (void)defaults->flush();
    if (!issued) throw std::runtime_error("the owner's device key couldn't be stored");
    return *issued;
}

struct Delays {
    std::mutex mutex;
    std::vector<double> milliseconds;
};

// What the run decided; the exit status even when an X connection that
// outlives main (held by work the stopped worker threads dropped) finds the
// private X server gone at exit.
int runStatus = 1;

int exitWithRunStatus(Display*) { std::_Exit(runStatus); }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

// A desktop's tray, claimed on the private display; false when none came up.
bool trayClaimed(const std::string& display) {
    Display* x = openXDisplay(display);
    if (!x) return false;
    const Atom tray = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
    const auto deadline = Clock::now() + 10s;
    while (XGetSelectionOwner(x, tray) == None && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    const bool claimed = XGetSelectionOwner(x, tray) != None;
    closeXDisplay(x);
    return claimed;
}

int runOnDesktop(bool withTray, int argc, char** argv) {
    const char* ratioName = withTray ? "main_thread" : "main_thread_window";
    bench::PrivateXvfb xvfb(1920, 1200);
    if (xvfb.display().empty()) {
        std::fprintf(stderr, "Xvfb could not start: no %s ratio\n", ratioName);
        return 0;
    }
    PrivateBus bus;
    if (bus.address().empty()) {
        std::fprintf(stderr, "dbus-daemon could not start: no %s ratio\n", ratioName);
        return 0;
    }
    test::TrayHost tray(xvfb.display());
    if (withTray && !(tray.start() && trayClaimed(xvfb.display()))) {
        std::fprintf(stderr, "no tray (trayer) came up: no %s ratio\n", ratioName);
        return 0;
    }
    char home[] = "/tmp/vestrel-main-thread-XXXXXX";
    if (!::mkdtemp(home)) return 1;
    ::setenv("HOME", home, 1);
    ::setenv("XDG_CONFIG_HOME", (fs::path(home) / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (fs::path(home) / ".local" / "share").c_str(), 1);
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    if (!std::getenv("VESTREL_LOG_LEVEL")) ::setenv("VESTREL_LOG_LEVEL", "warn", 1);

    auto logind = test::slowLogind(bus.address(), 2s);
    auto fileManager = test::silentFileManager(bus.address());
    if (!logind->ready() || !fileManager->ready()) {
        std::fprintf(stderr, "the bus stand-ins could not start: no %s ratio\n", ratioName);
        return 1;
    }

    const PeerInfo device = test::testViewerIdentity("Bench iPad");
    const KeyRing::Issued issued = setUpOwner(device);

    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    installAppearance(application);
    int failures = 0;
    Delays delays;
    {
        SystemHost host;
        QObject::connect(&application, &QCoreApplication::aboutToQuit, [&host] { host.app().quit(); });
        QtMainActor& mainActor = host.mainActor();
        mainActor.post([&host] { host.app().finishLaunching(); });

        std::atomic<bool> sampling{false};
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done) {
                std::this_thread::sleep_for(5ms);
                if (!sampling) continue;
                const auto posted = Clock::now();
                mainActor.post([&delays, posted] {
                    const double late = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
                    std::lock_guard lock(delays.mutex);
                    delays.milliseconds.push_back(late);
                });
            }
        });

        // What the owner does, asked on the main actor as the menu would.
        auto onMain = [&](std::function<void()> job) { mainActor.post(std::move(job)); };

        std::thread driver([&] {
            // The listener is up once the model says so.
            std::atomic<std::uint16_t> port{0};
            const auto deadline = Clock::now() + 60s;
            while (port == 0 && Clock::now() < deadline) {
                onMain([&] {
                    if (auto* ready = std::get_if<ServerReady>(&host.model().serverState())) port = ready->port;
                });
                std::this_thread::sleep_for(50ms);
            }
            if (port == 0) {
                std::fprintf(stderr, "the host never listened\n");
                ++failures;
            } else {
                // Start-up ends with the menu window's first paint (its icons
                // rendered, its backing store made), which runs on the main
                // thread by design; sampling starts once that has settled.
                std::this_thread::sleep_for(startUpSettles);
                sampling = true;
                auto viewer = test::TestViewer::connect(port, device);
                auto connected = viewer ? viewer->connectWithKeys({issued.keyID}, issued.key)
                                        : Result<void>(makeError("no connection"));
                if (!connected) {
                    std::fprintf(stderr, "the viewer couldn't connect: %s\n", connected.error().message.c_str());
                    ++failures;
                } else {
                    StreamRequest stream;
                    stream.maxWidth = 800;
                    stream.maxHeight = 500;
                    stream.framesPerSecond = 30;
                    viewer->sendControl(stream);
                    onMain([&] { host.model().checkReadiness(); });
                    onMain([&] { host.showLog(); });
                    onMain([&] { host.model().setKeepAwakeWhileConnected(false); });
                    onMain([&] { host.model().setKeepAwakeWhileConnected(true); });
                    int answered = 0, beats = 0, asked = 0;
                    const auto until = Clock::now() + 120s;
                    while ((answered < peeks || beats < heartbeats) && Clock::now() < until) {
                        if (asked == answered && asked < peeks) {
                            viewer->sendControl(ControlMessage::Peek{320});
                            ++asked;
                        }
                        auto frame = viewer->readSealed(1s);
                        if (!frame || frame->kind != Wire::Kind::control) continue;
                        auto message = Wire::decode<ControlMessage>(frame->payload);
                        if (!message) continue;
                        if (message->is<PeekResult>()) ++answered;
                        if (message->is<MacStatus>()) ++beats;
                    }
                    std::printf("peeks answered %d of %d, heartbeats %d\n", answered, peeks, beats);
                    if (answered < peeks || beats < heartbeats) ++failures;
                    viewer->close();
                }
                sampling = false;
            }
            onMain([] { QCoreApplication::quit(); });
        });

        application.exec();
        done = true;
        driver.join();
        sampler.join();
        host.app().quit();
        stopSharedWorkerPool();
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);

    std::lock_guard lock(delays.mutex);
    const auto& all = delays.milliseconds;
    if (all.empty() || failures > 0) {
        std::fprintf(stderr, "no %s ratio: the run didn't finish\n", ratioName);
        return 1;
    }
    runStatus = 0;
    ::XSetIOErrorHandler(&exitWithRunStatus);
    const double worst = *std::max_element(all.begin(), all.end());
    std::printf("%s: main actor delays over %zu samples: median %.2f ms, 99th percentile %.2f ms, worst %.2f ms\n",
                withTray ? "with a tray" : "without a tray", all.size(), percentile(all, 0.5),
                percentile(all, 0.99), worst);
    std::printf("ratio %s %.3f\n", ratioName, frameMilliseconds / std::max(worst, 0.001));
    std::fflush(stdout);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--desktop=window") return runOnDesktop(false, argc, argv);
    const int status = runOnDesktop(true, argc, argv);
    if (status != 0) return status;
    // The second desktop in this process made anew (one QApplication and one
    // host per process). Not in a child: the host ends older copies of its
    // own program, and this process would be one.
    std::fflush(stdout);
    std::fflush(stderr);
    char window[] = "--desktop=window";
    char* args[] = {argv[0], window, nullptr};
    ::execv("/proc/self/exe", args);
    std::perror("the run without a tray couldn't start");
    return 1;
}
