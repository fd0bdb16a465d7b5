// Peeks: one still picture of a display, as JPEG, with the computer's status.
// One peek is in flight per session: requests that come meanwhile are
// answered with copies of its reply, so asking faster never takes more
// pictures.

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>

#include "base/serial_queue_executor.hpp"
#include "session/jpeg.hpp"
#include "session/viewer/viewer_session.hpp"
#include "wire/coders.hpp"

namespace vestrel {

namespace {

constexpr double peekJpegQuality = 0.62;

}  // namespace

void ViewerSession::peek(int64_t maxWidth) {
    VESTREL_ASSERT_ON(pipeline_);
    if (peekRequests_ > 0) {
        ++peekRequests_;
        return;
    }
    std::vector<DisplayInfo> displays = services_.activeDisplays();

    // The streamed display as stored (even when it was unplugged), else the
    // last stream's display while it is still active, else main, else first.
    std::optional<DisplayInfo> chosen = display();
    if (!chosen && lastDisplay_) {
        auto again = std::find_if(displays.begin(), displays.end(),
                                  [&](const DisplayInfo& d) { return d.id == lastDisplay_->id; });
        if (again != displays.end()) chosen = *again;
    }
    if (!chosen) {
        auto main = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.isMain; });
        if (main != displays.end()) {
            chosen = *main;
        } else if (!displays.empty()) {
            chosen = displays.front();
        }
    }
    if (!chosen) return;  // no display at all: no answer

    std::shared_ptr<FrameSource> source;
    if (flags_->testPicture()) {
        auto running = demo();
        source = running ? running : services_.makeTestPicture(macName_);
    } else {
        // Kept for the session's later peeks, and its grabber with it.
        if (!peekSource_) peekSource_ = services_.peekScreenSource();
        source = peekSource_;
    }
    if (!source) return;

    peekRequests_ = 1;
    std::weak_ptr<ViewerSession> weakSelf = weak_from_this();
    auto macStatus = services_.macStatus;
    // Off the pipeline: drawing or grabbing the picture takes a while. The
    // source is held until its snapshot completes; the session isn't, and a
    // reply for a session that has gone is dropped.
    boost::asio::post(sharedWorkerPool(), [source, display = *chosen, maxWidth, weakSelf, macStatus,
                                           displays]() mutable {
    source->snapshot(display, maxWidth, [source, weakSelf, macStatus, displays](FrameRef image) {
        std::optional<std::vector<uint8_t>> jpeg;
        if (image) jpeg = jpegData(*image, peekJpegQuality);
        // The status is the latest snapshot the computer's status took, never a read here.
        macStatus([weakSelf, displays, jpeg = std::move(jpeg)](const MacStatus& status) mutable {
            auto self = weakSelf.lock();
            if (!self) return;
            PeekResult result{std::move(jpeg), status, displays};
            // Encoded and sent off the main actor.
            self->pipeline_.async([self, result = std::move(result)]() mutable {
                self->peekAnswered(Wire::encode(ControlMessage(std::move(result))));
            });
        });
    });
    });
}

void ViewerSession::peekAnswered(std::optional<ReplyHold::Reply> reply) {
    VESTREL_ASSERT_ON(pipeline_);
    // The next request takes a new picture, even when this one failed to encode.
    const int requests = std::exchange(peekRequests_, 0);
    if (ended_ || !reply || requests < 1) return;
    deliverReply(ReplyHold::Kind::peek, std::move(*reply), requests);
}

}  // namespace vestrel
