#pragma once
// The main actor: where HostModel and the user interface live. In the
// application it posts to Qt's event loop; in tests to a loop the test drives.

#include <functional>

namespace vestrel {

class MainActor {
public:
    virtual ~MainActor() = default;
    // Runs the job later on the main actor; safe from any thread.
    virtual void post(std::function<void()> job) = 0;
    // True while the caller runs on the main actor.
    virtual bool isCurrent() const = 0;
};

}  // namespace vestrel
