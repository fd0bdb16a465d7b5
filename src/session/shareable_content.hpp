#pragma once
// ShareableContent: the process-wide cache of the displays that can be
// captured. Fetched once and shared by every start and snapshot until the
// screens change (invalidate) or a start finds its display missing.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "platform/screen_grabber.hpp"

namespace vestrel {

class ShareableContent {
public:
    using Content = std::vector<ScreenMonitor>;
    using Fetcher = std::function<Result<Content>()>;

    explicit ShareableContent(Fetcher fetcher) : fetcher_(std::move(fetcher)) {}

    // The one instance, fetching from the X server.
    static ShareableContent& shared();

    // The kept content, or a fresh fetch (kept only when no invalidation
    // happened meanwhile). Fetches run without the lock.
    Result<Content> current();
    // Forgets the kept content; with prefetch, fetches again in the background.
    void invalidate(bool prefetch);
    int64_t generation() const;

private:
    Fetcher fetcher_;
    mutable std::mutex lock_;  // guards the two below, never held while fetching
    std::optional<Content> kept_;
    int64_t generation_ = 0;
};

}  // namespace vestrel
