// Peeks: one still picture of a display, as JPEG, with the computer's status.

#include <algorithm>

#include <boost/asio/post.hpp>

#include "session/jpeg.hpp"
#include "session/viewer/viewer_session.hpp"
#include "base/serial_queue_executor.hpp"

namespace vestrel {

namespace {

constexpr double peekJpegQuality = 0.62;

}  // namespace

void ViewerSession::peek(int64_t maxWidth) {
    VESTREL_ASSERT_ON(pipeline_);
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
        source = services_.makeScreenSource();
    }
    if (!source) return;

    auto link = link_;
    auto mainActor = services_.mainActor;
    auto macStatus = services_.macStatus;
    // Off the pipeline: drawing or grabbing the picture takes a while. The
    // source is held until its snapshot completes; the session isn't.
    boost::asio::post(sharedWorkerPool(), [source, display = *chosen, maxWidth, link, mainActor, macStatus,
                                           displays]() mutable {
    source->snapshot(display, maxWidth, [source, link, mainActor, macStatus, displays](FrameRef image) {
        std::optional<std::vector<uint8_t>> jpeg;
        if (image) jpeg = jpegData(*image, peekJpegQuality);
        auto answer = [link, macStatus, displays, jpeg = std::move(jpeg)]() mutable {
            PeekResult result{std::move(jpeg), macStatus(), displays};
            sendControl(*link, ControlMessage(std::move(result)));
        };
        if (mainActor) {
            mainActor->post(std::move(answer));
        } else {
            answer();
        }
    });
    });
}

}  // namespace vestrel
