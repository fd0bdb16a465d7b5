#pragma once
// StreamRequests: which stream a session's viewer wants, and what the session
// may do about it now. A session has at most one frame source starting or
// running and one stopping, and a new one starts only once the previous one
// has stopped; requests that come while a start or stop is under way fold
// into one pending wish, and only that is carried out. So a viewer that
// sends thousands of start/stop pairs costs a handful of real starts.
//
// The wish follows the requests in order: `startStream` wants that stream
// (and keeps its request); `stopStream` wants none (the request is kept); a
// change (display, quality, sound) edits the kept request and wants it
// streamed, and is ignored before any `startStream`.
//
// Plain state, no I/O: the session calls it on its pipeline queue and carries
// out the step it returns.

#include <optional>
#include <variant>

#include "wire/stream_payloads.hpp"

namespace vestrel {

class StreamRequests {
public:
    // Nothing to do now.
    struct Wait {};
    // Make and start a source for this request (send its format).
    struct Start {
        StreamRequest request;
    };
    // Stop the source that runs. `restart`: a start follows once it has stopped.
    struct Stop {
        bool restart = false;
    };
    // The stream is over: nothing starts, runs or is wanted.
    struct Ended {};
    using Step = std::variant<Wait, Start, Stop, Ended>;

    Step startStream(const StreamRequest& request);
    Step stopStream();
    // Edits the kept request; Wait (and nothing changes) before any startStream.
    template <class Change>
    Step change(Change&& edit) {
        if (!kept_) return Wait{};
        edit(*kept_);
        return want(*kept_);
    }

    // The start that began with Start finished: `running` when the source
    // runs, false when it couldn't be made or started.
    Step started(bool running);
    // The stop that began with Stop finished.
    Step stopped();

    // The last request startStream gave, with the changes since.
    const std::optional<StreamRequest>& kept() const { return kept_; }
    bool busy() const { return phase_ == Phase::starting || phase_ == Phase::stopping; }
    bool running() const { return phase_ == Phase::running; }

private:
    enum class Phase { idle, starting, running, stopping };
    // The stream wanted: a request, or none.
    using Wish = std::optional<StreamRequest>;

    Step want(Wish wish);
    // Acts on a wish when nothing is under way.
    Step act(const Wish& wish);

    Phase phase_ = Phase::idle;
    std::optional<StreamRequest> kept_;
    // A wish that came while a start or stop was under way.
    std::optional<Wish> pending_;
};

}  // namespace vestrel
