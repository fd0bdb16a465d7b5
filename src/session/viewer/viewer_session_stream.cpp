// Streaming: starting and stopping a stream, moving frames onto the pipeline,
// back-pressure, sending media, and the maintenance tick (statistics,
// still-screen refinement, the rate check).

#include <cmath>

#include <boost/asio/post.hpp>

#include "base/log.hpp"
#include "base/serial_queue_executor.hpp"
#include "session/viewer/stream_plan.hpp"
#include "session/viewer/viewer_session.hpp"

namespace vestrel {

void ViewerSession::stopInBackground(std::shared_ptr<FrameSource> source) {
    if (!source) return;
    boost::asio::post(sharedWorkerPool(), [source] { source->stop([source] {}); });
}

void ViewerSession::startStream(const StreamRequest& request) {
    VESTREL_ASSERT_ON(pipeline_);
    generation_ += 1;
    auto oldSource = std::exchange(source_, nullptr);
    encoder_.reset();
    setDemo(nullptr);
    lastFrame_.reset();
    pacing_.forgetFrame();
    request_ = request;

    const std::vector<DisplayInfo> displays = services_.activeDisplays();
    const std::optional<DisplayInfo> chosen = chooseStreamDisplay(displays, request.displayID);
    if (!chosen) {
        stopInBackground(std::move(oldSource));
        sendNotice(Notice::Kind::warning, "No display", "This Mac has no display to show.");
        // Nothing streams: the owner stops counting this viewer as watching a display.
        setDisplay(std::nullopt);
        if (onChange) onChange();
        return;
    }
    const DisplayInfo display = *chosen;
    setDisplay(display);
    lastDisplay_ = display;
    followDisplay(display.id);

    const StreamPlan plan = planStream(display, request);
    pacing_.setTarget(plan.bitrate);

    const bool testPicture = flags_->testPicture();
    auto newSource = makeSource(testPicture, generation_);
    if (!newSource) {
        stopInBackground(std::move(oldSource));
        sendNotice(Notice::Kind::permission, "Can't see the screen", "The picture source couldn't be made.");
        return;
    }
    if (testPicture) {
        setDemo(std::static_pointer_cast<DemoSource>(newSource));
        releaseInjectedInput();  // input now goes to the test picture
    } else {
        services_.wakeDisplay();
        if (!services_.isOnConsole()) {
            sendNotice(Notice::Kind::warning, "Another user is using " + macName_,
                       "The picture comes back when they switch back to this account.");
        }
    }
    source_ = newSource;
    const bool audio = request.audio && !testPicture;
    launchSource(std::move(oldSource), newSource, display, plan.width, plan.height, plan.framesPerSecond, audio);

    EncoderOrFailure made = services_.makeEncoder(
        EncoderSettings{plan.width, plan.height, plan.framesPerSecond, pacing_.currentBitrate(), request.codec});
    if (auto* failure = std::get_if<std::string>(&made)) {
        sendNotice(Notice::Kind::warning, "Couldn't start the encoder", *failure);
        // The source is stopped once its start completes (sourceStarted sees it replaced).
        source_.reset();
        setDemo(nullptr);
        setDisplay(std::nullopt);
        if (onChange) onChange();
        return;
    }
    encoder_ = std::move(std::get<std::unique_ptr<SessionEncoder>>(made));
    std::weak_ptr<ViewerSession> weakSelf = weak_from_this();
    encoder_->onPacket = [weakSelf](VideoPacket packet) {
        if (auto self = weakSelf.lock()) self->sendVideo(packet);
    };

    StreamFormat format;
    format.displayID = display.id;
    format.width = plan.width;
    format.height = plan.height;
    format.framesPerSecond = plan.framesPerSecond;
    format.codec = request.codec;
    if (audio) format.audio = AudioCodec::pcm16;
    format.pointWidth = display.pointWidth;
    format.pointHeight = display.pointHeight;
    send(format);
    if (onChange) onChange();
}

std::shared_ptr<FrameSource> ViewerSession::makeSource(bool testPicture, uint64_t generation) {
    std::shared_ptr<FrameSource> source;
    if (testPicture) {
        source = services_.makeTestPicture(macName_);
    } else {
        source = services_.makeScreenSource();
    }
    if (!source) return nullptr;
    std::weak_ptr<ViewerSession> weakSelf = weak_from_this();
    source->onFrame = [weakSelf, generation](FrameRef frame, int64_t presentationMicros) {
        auto self = weakSelf.lock();
        if (!self) return;
        self->pipeline_.async([self, generation, frame = std::move(frame), presentationMicros] {
            self->frameArrived(generation, frame, presentationMicros);
        });
    };
    source->onAudio = [weakSelf](AudioPacket packet) {
        if (auto self = weakSelf.lock()) self->sendAudio(packet);
    };
    source->onStopped = [weakSelf](std::string reason) {
        if (auto self = weakSelf.lock()) self->sendNotice(Notice::Kind::warning, "Screen sharing stopped", reason);
    };
    return source;
}

void ViewerSession::launchSource(std::shared_ptr<FrameSource> oldSource, std::shared_ptr<FrameSource> newSource,
                                 DisplayInfo display, int64_t width, int64_t height, int64_t framesPerSecond,
                                 bool audio) {
    std::weak_ptr<ViewerSession> weakSelf = weak_from_this();
    auto link = link_;
    auto startNew = [weakSelf, link, newSource, display, width, height, framesPerSecond, audio] {
        newSource->start(display, width, height, framesPerSecond, audio,
                         [weakSelf, link, newSource](Result<void> started) {
                             if (!started) {
                                 sendControl(*link, Notice{Notice::Kind::permission, "Can't see the screen",
                                                           started.error().message});
                                 return;
                             }
                             auto self = weakSelf.lock();
                             if (!self) {
                                 stopInBackground(newSource);
                                 return;
                             }
                             self->pipeline_.async([self, newSource] { self->sourceStarted(newSource); });
                         });
    };
    // The old source lets go of the display before the new one takes it.
    boost::asio::post(sharedWorkerPool(), [oldSource = std::move(oldSource), startNew]() mutable {
        if (!oldSource) return startNew();
        auto held = oldSource;
        held->stop([oldSource = std::move(oldSource), startNew] { startNew(); });
    });
}

void ViewerSession::sourceStarted(const std::shared_ptr<FrameSource>& started) {
    VESTREL_ASSERT_ON(pipeline_);
    // A later start or stop, the encoder's failure or the end replaced it meanwhile.
    if (source_ != started) {
        stopInBackground(started);
        return;
    }
    // A capture that fell back to another display shows that one: the
    // viewer's pointer goes where the viewer is looking.
    if (auto shown = started->streamedDisplay()) followDisplay(*shown);
}

void ViewerSession::frameArrived(uint64_t generation, FrameRef frame, int64_t presentationMicros) {
    VESTREL_ASSERT_ON(pipeline_);
    if (generation != generation_ || ended_) return;  // a frame of a replaced source
    pacing_.frameArrived(mediaNow());
    lastFrame_ = frame;
    encodeFrame(frame, presentationMicros);
}

void ViewerSession::encodeFrame(const FrameRef& frame, int64_t presentationMicros) {
    VESTREL_ASSERT_ON(pipeline_);
    if (!encoder_) return;
    if (!pacing_.admitsFrame(link_->bytesInFlight())) return;
    encoder_->encode(frame, presentationMicros);
}

void ViewerSession::sendVideo(const VideoPacket& packet) {
    // Encoded video is never dropped: back-pressure acts before encoding.
    auto bytes = packet.encoded();
    if (!bytes) {
        hostLog().error("A video packet couldn't be written: {}", bytes.error().message);
        return;
    }
    link_->send(Wire::Kind::video, std::move(*bytes));
}

void ViewerSession::sendAudio(const AudioPacket& packet) {
    if (!StreamPacing::admitsAudio(link_->bytesInFlight())) return;
    link_->send(Wire::Kind::audio, packet.encoded());
}

void ViewerSession::stopStream() {
    VESTREL_ASSERT_ON(pipeline_);
    generation_ += 1;
    auto source = std::exchange(source_, nullptr);
    encoder_.reset();
    setDemo(nullptr);
    setDisplay(std::nullopt);
    lastFrame_.reset();
    pacing_.forgetFrame();
    stopInBackground(std::move(source));
    if (onChange) onChange();
}

void ViewerSession::maintain() {
    VESTREL_ASSERT_ON(pipeline_);
    const double now = mediaNow();
    if (auto counts = pacing_.reportDue(now, source_ != nullptr)) {
        hostLog().debug("Stream: {} frames, {} encoded, {} skipped, {} bytes queued", counts->frames,
                        counts->encoded, counts->skipped, link_->bytesInFlight());
    }
    if (lastFrame_ && pacing_.refinementDue(now)) {
        encodeFrame(lastFrame_, static_cast<int64_t>(std::floor(now * 1'000'000.0)));
    }
    if (auto rate = pacing_.rateCheck(now, encoder_ != nullptr)) encoder_->setBitrate(*rate);
    // Control withdrawn: let go of whatever the viewer was holding down.
    if (!flags_->canControl()) releaseInjectedInput();
    releaseReplies();
}

}  // namespace vestrel
