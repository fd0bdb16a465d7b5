// The system's own services for a viewer session: the real clock, displays,
// console state, display wake, status, input, screen capture, test picture
// and encoder.

#include "mac/displays.hpp"
#include "mac/mac_state.hpp"
#include "session/input/input_injector.hpp"
#include "session/screen_capture_source.hpp"
#include "session/viewer/viewer_session.hpp"

namespace vestrel {

namespace {

// Lets a session drive an InputInjector through the SessionInjector interface, sharing ownership
// so the injector lives at least as long as the adapter.
class InputInjectorAdapter final : public SessionInjector {
public:
    explicit InputInjectorAdapter(std::shared_ptr<InputInjector> injector) : injector_(std::move(injector)) {}
    std::optional<DeferredInput> handle(const InputEvent& event) override { return injector_->handle(event); }
    void setDisplay(std::uint32_t displayID) override { injector_->setDisplay(displayID); }
    void releaseAll() override { injector_->releaseAll(); }

private:
    std::shared_ptr<InputInjector> injector_;
};

}  // namespace

// Fills in only what the caller left empty, so a caller can supply some services and get the
// system's for the rest. Both paths end in fillMedia.
ViewerSession::Services ViewerSession::withSystemDefaults(Services services) {
    // The environment is needed only when one of these five is missing; with all five supplied,
    // systemMacEnvironment isn't called.
    const bool needsEnvironment = !services.activeDisplays || !services.isOnConsole || !services.wakeDisplay ||
                                  !services.macStatus || !services.makeInjector;
    if (!needsEnvironment) return fillMedia(std::move(services));
    if (!services.environment) services.environment = systemMacEnvironment();
    // A copy, which each closure below copies again, so they stay valid after services has been
    // moved on.
    const MacEnvironment environment = *services.environment;
    if (!services.activeDisplays) services.activeDisplays = [environment] { return activeDisplays(environment); };
    if (!services.isOnConsole) services.isOnConsole = [environment] { return isOnConsole(environment); };
    if (!services.wakeDisplay) services.wakeDisplay = [environment] { wakeDisplayForViewer(environment); };
    if (!services.macStatus) {
        // Read where the peek asks (its worker), as nothing else keeps a snapshot here.
        services.macStatus = [environment](const std::function<void(const MacStatus&)>& use) {
            use(currentMacStatus(environment));
        };
    }
    if (!services.makeInjector) {
        // The scheduler has to be settled before SpareKeys::make takes it.
        services.scheduler = requireScheduler(std::move(services.scheduler), "ViewerSession");
        if (!services.spareKeys) services.spareKeys = SpareKeys::make(services.scheduler);
        // Each call makes a new injector, but all of them share the same spare keys.
        services.makeInjector = [displays = environment.displays,
                                 spareKeys = services.spareKeys]() -> std::shared_ptr<SessionInjector> {
            return std::make_shared<InputInjectorAdapter>(makeInputInjector(displays, spareKeys));
        };
    }
    return fillMedia(std::move(services));
}

ViewerSession::Services ViewerSession::fillMedia(Services services) {
    // Needed here too, since the path with a complete environment comes straight to this point;
    // the test picture below captures the result.
    services.scheduler = requireScheduler(std::move(services.scheduler), "ViewerSession");
    if (!services.makeScreenSource) {
        services.makeScreenSource = []() -> std::shared_ptr<FrameSource> {
            return std::make_shared<ScreenCaptureSource>();
        };
    }
    // Has to follow the default above, as it copies that factory: a caller who supplied only
    // makeScreenSource gets it for peeks as well.
    if (!services.peekScreenSource) services.peekScreenSource = services.makeScreenSource;
    if (!services.makeTestPicture) {
        services.makeTestPicture = [scheduler = services.scheduler](const std::string& macName) {
            return std::make_shared<DemoSource>(macName, scheduler);
        };
    }
    if (!services.makeEncoder) services.makeEncoder = makeVideoEncoder;
    return services;
}

}  // namespace vestrel
