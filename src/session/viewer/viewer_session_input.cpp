// Input: a viewer's events reach the test picture or the injector in the
// order they came, every one of them while the channel is open (none is
// merged or dropped: what waits keeps its frame's ticket, so the connection
// stops reading instead). An event is handled at once on the channel's queue
// while nothing waits; a text longer than one slice is typed slice by slice
// on the session's input queue, and whatever comes meanwhile waits behind it.
// Once the channel's close is seen nothing more is carried out: what waits is
// dropped and typing stops after the slice in hand. A slice that needs a
// spare key still held for earlier characters stops there: its rest goes
// first in line, keeping its frame's ticket, and typing goes on after the
// wait, on the scheduler, with no thread waiting meanwhile.

#include "base/log.hpp"
#include "session/input/text_slices.hpp"
#include "session/viewer/viewer_session.hpp"

namespace vestrel {

void ViewerSession::receiveInput(InputEvent event, InboundTicket ticket) {
    if (link_->closeSeen()) return;
    std::vector<InputEvent> parts;
    if (const auto* text = event.as<InputEvent::Text>()) {
        auto sliced = input::sliceText(text->text);
        if (sliced.cut && !textCutLogged_.exchange(true)) {
            hostLog().info("Input: a text of more than {} characters was cut to its first {}",
                           input::kMaxTextCodePoints, input::kMaxTextCodePoints);
        }
        for (auto& slice : sliced.slices) parts.emplace_back(InputEvent::Text{std::move(slice)});
    } else {
        parts.push_back(std::move(event));
    }
    if (parts.empty()) return;

    bool handleNow = false;
    bool startTyping = false;
    {
        std::lock_guard guard(inputLock_);
        if (inputClosed_) return;
        if (!typing_ && parts.size() == 1) {
            handleNow = true;
        } else {
            // The frame counts until its last part is typed.
            for (std::size_t i = 0; i < parts.size(); ++i) {
                waitingInput_.push_back({std::move(parts[i]), i + 1 == parts.size() ? ticket : InboundTicket{}});
            }
            startTyping = !typing_;
            typing_ = true;
        }
    }
    // Only this queue starts typing, so nothing is typed while this runs.
    if (handleNow) {
        if (auto deferred = handleInput(parts.front())) typeLater(std::move(*deferred), std::move(ticket));
    }
    if (startTyping) input_.async([self = shared_from_this()] { self->typeNextInput(); });
}

void ViewerSession::typeNextInput() {
    std::optional<WaitingInput> next;
    {
        std::lock_guard guard(inputLock_);
        if (inputClosed_ || link_->closeSeen() || waitingInput_.empty()) {
            waitingInput_.clear();
            typing_ = false;
            return;
        }
        next = std::move(waitingInput_.front());
        waitingInput_.pop_front();
    }
    auto deferred = handleInput(next->event);
    bool closed = false;
    {
        std::lock_guard guard(inputLock_);
        closed = inputClosed_ || link_->closeSeen();
        if (closed) typing_ = false;
    }
    if (!closed && deferred) {
        if (typeLater(std::move(*deferred), std::move(next->ticket))) return;
        closed = true;
    }
    if (!closed) {
        // Queued again rather than looped: the session's end is seen between two slices.
        input_.async([self = shared_from_this()] { self->typeNextInput(); });
        return;
    }
    // The session ended while this slice was typed, perhaps after the end let
    // go of everything: let go again.
    if (auto held = injector()) held->releaseAll();
}

bool ViewerSession::typeLater(DeferredInput deferred, InboundTicket ticket) {
    {
        std::lock_guard guard(inputLock_);
        if (inputClosed_) {
            typing_ = false;
            return false;
        }
        waitingInput_.push_front({std::move(deferred.rest), std::move(ticket)});
        typing_ = true;
    }
    services_.scheduler->after(input_, deferred.after, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->typeNextInput();
    });
    return true;
}

void ViewerSession::closeInput() {
    closed_ = true;
    std::deque<WaitingInput> dropped;
    {
        std::lock_guard guard(inputLock_);
        inputClosed_ = true;
        dropped.swap(waitingInput_);
    }
}

std::optional<DeferredInput> ViewerSession::handleInput(const InputEvent& event) {
    // The viewer has gone: nothing of it reaches the desktop any more.
    if (link_->closeSeen()) return std::nullopt;
    if (auto picture = demo()) {
        releaseInjectedInput();
        picture->apply(event);
        return std::nullopt;
    }
    auto target = injector();
    if (!target && !injectorMade_ && flags_->canControl() && services_.makeInjector) {
        // The injector's X connection opens at the first event that needs it.
        injectorMade_ = true;
        target = services_.makeInjector();
        std::optional<std::uint32_t> display;
        {
            std::lock_guard guard(lock_);
            injector_ = target;
            display = injectorDisplay_;
        }
        if (target && display) target->setDisplay(*display);
    }
    if (!flags_->canControl() || !target) {
        releaseInjectedInput();
        return std::nullopt;
    }
    injectorMayHold_ = true;
    return target->handle(event);
}

std::shared_ptr<SessionInjector> ViewerSession::injector() const {
    std::lock_guard guard(lock_);
    return injector_;
}

void ViewerSession::followDisplay(std::uint32_t displayID) {
    std::shared_ptr<SessionInjector> target;
    {
        std::lock_guard guard(lock_);
        injectorDisplay_ = displayID;
        target = injector_;
    }
    if (target) target->setDisplay(displayID);
}

void ViewerSession::releaseInjectedInput() {
    if (!injectorMayHold_.exchange(false)) return;
    if (auto held = injector()) held->releaseAll();
}

}  // namespace vestrel
