#pragma once
// TrayHost: a system tray (trayer) on a display a test owns, started and
// stopped by the test, as a desktop's panel would come and go. Stopped and
// reaped on destruction.

#include <sys/types.h>

#include <string>

namespace vestrel::test {

class TrayHost {
public:
    // panelWidth > 0: a panel that wide in pixels, wider than the icons it
    // holds; otherwise as wide as they ask.
    explicit TrayHost(std::string display, int panelWidth = 0) : display_(std::move(display)), panelWidth_(panelWidth) {}
    ~TrayHost() { stop(); }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // Starts trayer along the screen's top edge; false when it can't run.
    // Whether it has claimed the screen yet is XDesktop::hasSystemTray.
    bool start();
    // SIGTERM, then waits for it to end.
    void stop();
    bool running() const { return pid_ > 0; }

private:
    std::string display_;
    int panelWidth_ = 0;
    pid_t pid_ = 0;
};

}  // namespace vestrel::test
