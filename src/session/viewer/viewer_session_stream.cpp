// Streaming: starting and stopping a stream, moving frames onto the pipeline,
// back-pressure, sending media, and the maintenance tick (statistics,
// still-screen refinement, the rate check).

#include <malloc.h>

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

void ViewerSession::carryOut(StreamRequests::Step step) {
    VESTREL_ASSERT_ON(pipeline_);
    std::visit(Overloaded{
                   [](StreamRequests::Wait&) {},
                   [&](StreamRequests::Start& start) { startStream(start.request); },
                   [&](StreamRequests::Stop& stop) { stopSource(stop.restart); },
                   [&](StreamRequests::Ended&) { streamEnded(); },
               },
               step);
}

void ViewerSession::startStream(const StreamRequest& request) {
    VESTREL_ASSERT_ON(pipeline_);
    generation_ += 1;
    encoder_.reset();
    setDemo(nullptr);
    lastFrame_.reset();
    pacing_.forgetFrame();

    const std::vector<DisplayInfo> displays = services_.activeDisplays();
    const std::optional<DisplayInfo> chosen = chooseStreamDisplay(displays, request.displayID);
    if (!chosen) {
        sendNotice(Notice::Kind::warning, "No display", "This Mac has no display to show.");
        // Nothing streams: the owner stops counting this viewer as watching a display.
        setDisplay(std::nullopt);
        if (onChange) onChange();
        return carryOut(streamRequests_.started(false));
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
        sendNotice(Notice::Kind::permission, "Can't see the screen", "The picture source couldn't be made.");
        return carryOut(streamRequests_.started(false));
    }
    EncoderOrFailure made = services_.makeEncoder(
        EncoderSettings{plan.width, plan.height, plan.framesPerSecond, pacing_.currentBitrate(), request.codec});
    if (auto* failure = std::get_if<std::string>(&made)) {
        // The source was never started: dropping it is all it needs.
        sendNotice(Notice::Kind::warning, "Couldn't start the encoder", *failure);
        setDisplay(std::nullopt);
        if (onChange) onChange();
        return carryOut(streamRequests_.started(false));
    }
    encoder_ = std::move(std::get<std::unique_ptr<SessionEncoder>>(made));
    std::weak_ptr<ViewerSession> weakSelf = weak_from_this();
    encoder_->onPacket = [weakSelf](VideoPacket packet) {
        if (auto self = weakSelf.lock()) self->sendVideo(packet);
    };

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
    launchSource(newSource, display, plan.width, plan.height, plan.framesPerSecond, audio);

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

void ViewerSession::launchSource(std::shared_ptr<FrameSource> newSource, DisplayInfo display, int64_t width,
                                 int64_t height, int64_t framesPerSecond, bool audio) {
    std::weak_ptr<ViewerSession> weakSelf = weak_from_this();
    auto link = link_;
    // Off the pipeline: a capture's start opens X connections. Any earlier
    // source has stopped by now, so the display is free.
    boost::asio::post(sharedWorkerPool(), [weakSelf, link, newSource, display, width, height, framesPerSecond,
                                           audio] {
        newSource->start(display, width, height, framesPerSecond, audio,
                         [weakSelf, link, newSource](Result<void> started) {
                             if (!started) {
                                 sendControl(*link, Notice{Notice::Kind::permission, "Can't see the screen",
                                                           started.error().message});
                             }
                             auto self = weakSelf.lock();
                             if (!self) {
                                 if (started) stopInBackground(newSource);
                                 return;
                             }
                             const bool running = started.ok();
                             self->pipeline_.async(
                                 [self, newSource, running] { self->sourceStarted(newSource, running); });
                         });
    });
}

void ViewerSession::sourceStarted(const std::shared_ptr<FrameSource>& started, bool running) {
    VESTREL_ASSERT_ON(pipeline_);
    // The session ended meanwhile: nothing else stops it.
    if (ended_ || source_ != started) {
        if (running) stopInBackground(started);
        return;
    }
    if (!running) {
        source_.reset();
        encoder_.reset();
        setDemo(nullptr);
        return carryOut(streamRequests_.started(false));
    }
    // A capture that fell back to another display shows that one: the
    // viewer's pointer goes where the viewer is looking.
    if (auto shown = started->streamedDisplay()) followDisplay(*shown);
    carryOut(streamRequests_.started(true));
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

void ViewerSession::stopSource(bool restart) {
    VESTREL_ASSERT_ON(pipeline_);
    generation_ += 1;
    auto source = std::exchange(source_, nullptr);
    encoder_.reset();
    setDemo(nullptr);
    lastFrame_.reset();
    pacing_.forgetFrame();
    if (!restart) {
        setDisplay(std::nullopt);
        if (onChange) onChange();
    }
    if (!source) return carryOut(streamRequests_.stopped());
    std::weak_ptr<ViewerSession> weakSelf = weak_from_this();
    // The session hears that the source stopped only once the source is
    // gone, so the next one never lives beside it: `stopping` owns it, and
    // when the stop job and its completion have dropped their last copy,
    // on whichever thread and however late, it lets go of the source first.
    std::shared_ptr<FrameSource> stopping(source.get(), [weakSelf, source](FrameSource*) mutable {
        source.reset();
        // A capture and an encoder free tens of megabytes on threads of
        // their own, which the allocator keeps in per-thread arenas: give
        // it back, or a viewer that restarts its stream again and again
        // makes the host's memory grow with every arena.
        ::malloc_trim(0);
        if (auto self = weakSelf.lock()) self->pipeline_.async([self] { self->sourceStopped(); });
    });
    source.reset();
    boost::asio::post(sharedWorkerPool(), [stopping] { stopping->stop([stopping] {}); });
}

bool ViewerSession::streamBusy() const {
    VESTREL_ASSERT_ON(pipeline_);
    return streamRequests_.busy();
}

void ViewerSession::sourceStopped() {
    VESTREL_ASSERT_ON(pipeline_);
    if (ended_) return;
    carryOut(streamRequests_.stopped());
}

void ViewerSession::streamEnded() {
    VESTREL_ASSERT_ON(pipeline_);
    // A restart that a later stopStream called off: nothing streams now.
    if (!display()) return;
    setDisplay(std::nullopt);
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
