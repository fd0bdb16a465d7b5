// The system's own services for a viewer session: the real clock, displays,
// console state, display wake, status, screen capture, test picture and encoder.

#include "mac/displays.hpp"
#include "mac/mac_state.hpp"
#include "session/screen_capture_source.hpp"
#include "session/viewer/viewer_session.hpp"

namespace vestrel {

ViewerSession::Services ViewerSession::withSystemDefaults(Services services) {
    if (!services.scheduler) services.scheduler = std::make_shared<QueueScheduler>();
    if (!services.activeDisplays) services.activeDisplays = [] { return activeDisplays(); };
    if (!services.isOnConsole) services.isOnConsole = [] { return isOnConsole(); };
    if (!services.wakeDisplay) services.wakeDisplay = [] { wakeDisplayForViewer(); };
    if (!services.macStatus) services.macStatus = [] { return currentMacStatus(); };
    if (!services.makeScreenSource) {
        services.makeScreenSource = []() -> std::shared_ptr<FrameSource> { return std::make_shared<ScreenCaptureSource>(); };
    }
    if (!services.makeTestPicture) {
        services.makeTestPicture = [](const std::string& macName) { return std::make_shared<DemoSource>(macName); };
    }
    if (!services.makeEncoder) services.makeEncoder = makeVideoEncoder;
    return services;
}

}  // namespace vestrel
