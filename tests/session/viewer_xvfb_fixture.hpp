#pragma once
// Viewer sessions whose input reaches an X server of the test's own through
// the real injector, with the process's spare keys as the system has them.

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/display_server.hpp"
#include "session/input/spare_keys.hpp"
#include "support/private_xvfb.hpp"
#include "support/required_service.hpp"
#include "viewer_e2e_fixture.hpp"

namespace vestrel::test {

class ViewerOnXvfbE2E : public ViewerSessionE2E {
protected:
    void SetUp() override {
        ViewerSessionE2E::SetUp();
        if (!std::getenv("DISPLAY")) VESTREL_SKIP_WITHOUT_SERVICE("No X display (DISPLAY is not set)");
        xvfb = std::make_unique<PrivateXvfb>();
        if (xvfb->name().empty()) VESTREL_SKIP_WITHOUT_SERVICE("Xvfb could not be started");
        flags->setCanControl(true);
    }

    // The session's injector: the real one, on the test's X server.
    std::function<std::shared_ptr<SessionInjector>()> injectorOnXvfb() {
        const std::string name = xvfb->name();
        auto spareKeys = SpareKeys::make(scheduler, [name] { return makeX11InputExecutor(name); });
        return [name, spareKeys]() -> std::shared_ptr<SessionInjector> {
            return std::make_shared<InjectorOver>(std::make_shared<InputInjector>(
                makeX11InputExecutor(name), std::make_shared<X11DisplayServer>(name), spareKeys));
        };
    }

    std::unique_ptr<PrivateXvfb> xvfb;
};

}  // namespace vestrel::test
