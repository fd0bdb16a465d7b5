#pragma once
// The application's side of hiding its own windows from capture: the frame
// rectangles of its visible top-level windows (the pairing panel, the welcome
// window, the menu window, panels and their dialogs) and the tray icon's own
// rectangle (not the tray's panel it is embedded in), kept up to date from the
// windows' own show, hide, move and resize events on the main actor and read
// by the capture threads under a lock.

#include <QObject>

#include <mutex>
#include <vector>

#include "session/capture_mask.hpp"

namespace vestrel {

class AppWindowMask final : public QObject, public CaptureMask {
public:
    // Watches every window of the running QApplication.
    AppWindowMask();
    ~AppWindowMask() override;

    std::vector<ScreenRect> hiddenRectangles() const override;
    // Reads the windows again (main actor).
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    mutable std::mutex lock_;
    std::vector<ScreenRect> rectangles_;
};

}  // namespace vestrel
