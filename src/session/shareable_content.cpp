/*
 * Keeps one list of displays and a generation count under one lock, with the slow fetch between
 * two short locked sections, so a screen change can be noted while a fetch runs.
 */
#include "session/shareable_content.hpp"

#include <boost/asio/post.hpp>

#include "base/serial_queue_executor.hpp"

namespace vestrel {

ShareableContent& ShareableContent::shared() {
    static ShareableContent instance([]() -> Result<Content> {
        auto grabber = openX11ScreenGrabber();
        if (!grabber) return grabber.error();
        return (*grabber)->monitors();
    });
    return instance;
}

Result<ShareableContent::Content> ShareableContent::current() {
    int64_t seen = 0;
    {
        std::lock_guard guard(lock_);
        if (kept_) return *kept_;
        seen = generation_;
    }
    Result<Content> fetched = fetcher_();
    if (!fetched) return fetched;
    std::lock_guard guard(lock_);
    // An invalidation during the fetch raised the count, say from 3 to 4, so this list may be
    // stale: the caller still gets it, but it isn't kept for later calls.
    if (generation_ == seen) kept_ = *fetched;
    return fetched;
}

void ShareableContent::invalidate(bool prefetch) {
    {
        std::lock_guard guard(lock_);
        kept_.reset();
        ++generation_;
    }
    if (prefetch) boost::asio::post(sharedWorkerPool(), [this] { (void)current(); });
}

int64_t ShareableContent::generation() const {
    std::lock_guard guard(lock_);
    return generation_;
}

}  // namespace vestrel
