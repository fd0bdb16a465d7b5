#pragma once
// The main actor: where HostModel and the user interface live. In the
// application it posts to Qt's event loop; in tests to a loop the test drives.
//
// The main actor never waits on the computer: blocking platform calls (X
// display queries, logind over D-Bus, the readiness probe, login items) check
// with assertNotOnMainActor that they run elsewhere. The main actor marks the
// thread it runs on (MainActorThreadMark), which is what the check reads.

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

// Marks the calling thread as the main actor's for the mark's life (it
// restores what was there before, so marks nest).
class MainActorThreadMark {
public:
    MainActorThreadMark();
    ~MainActorThreadMark();
    MainActorThreadMark(const MainActorThreadMark&) = delete;
    MainActorThreadMark& operator=(const MainActorThreadMark&) = delete;

private:
    bool before_;
};

// True on a thread a main actor marked.
bool onMainActorThread();

// Debug builds: logs `what` and aborts when called on the main actor's thread.
// Release builds: does nothing.
void assertNotOnMainActor(const char* what);

}  // namespace vestrel
