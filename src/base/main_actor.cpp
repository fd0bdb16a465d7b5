/*
 * Keeps one flag per thread, set by the marks and read by the check, so no lock is needed.
 */
#include "base/main_actor.hpp"

#include <cstdlib>

#include "base/log.hpp"

namespace vestrel {
namespace {

thread_local bool markedMainActor = false;

}  // namespace

MainActorThreadMark::MainActorThreadMark() : before_(markedMainActor) { markedMainActor = true; }

// An inner mark saved true and puts true back, so only the outermost one clears the flag.
MainActorThreadMark::~MainActorThreadMark() { markedMainActor = before_; }

bool onMainActorThread() { return markedMainActor; }

void assertNotOnMainActor([[maybe_unused]] const char* what) {
#ifndef NDEBUG
    if (!markedMainActor) return;
    hostLog().critical("{} was called on the main actor, which must never wait on the computer", what);
    std::abort();
#endif
}

}  // namespace vestrel
