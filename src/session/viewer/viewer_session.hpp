#pragma once
// ViewerSession: everything this computer does for one connected viewer after
// the handshake. It owns the viewer's sealed channel, answers its control
// messages, routes its input, streams a display (or the test picture) with
// sound at a rate that follows the link, takes peeks, exchanges the
// clipboard, hands agent requests to the agent host, and reports its end once.
//
// Queues: the session's own pipeline queue ("app.quintar.pipeline") holds the
// control handling, the stream state and the maintenance timer, and calls
// onChange, onEnd and onRelayOffer. Input is handled at once on the
// channel's queue while nothing waits; a long text is typed in slices on the
// session's input queue ("app.quintar.input"), later input waiting behind it
// (`inputLock_` guards what waits). The clipboard and a peek's status snapshot
// run on the main actor.
//
// What the viewer sends is carried out at the pace the host manages: each
// event keeps its frame's InboundTicket until it is done with, wherever it
// waits, so the connection stops reading while too much waits. Once the
// channel's close is seen, nothing more of the viewer's is carried out but an
// agent run or stop already read and the clipboard write that waits; held
// keys and buttons are let go after the last event, on the input path. Replies to the viewer's own requests wait on the
// pipeline queue while the viewer is backed up (ReplyHold). `lock_` guards the
// fields the owner reads (usesAgents, the test picture, the streamed display)
// and the injector, made at the first input event, for one read or write at a
// time, never across a call out.
//
// Lifetime: the owner's table, the channel's receiver (until the channel has
// closed) and queued work hold the session; timers, frame-source and encoder
// callbacks and peeks hold it weakly.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agents/agent_host.hpp"
#include "base/main_actor.hpp"
#include "base/scheduler.hpp"
#include "base/serial_queue.hpp"
#include "connection/secure_channel.hpp"
#include "mac/host_flags.hpp"
#include "mac/mac_environment.hpp"
#include "session/demo_source.hpp"
#include "session/frame_source.hpp"
#include "session/input/spare_keys.hpp"
#include "session/viewer/pasteboard.hpp"
#include "session/viewer/reply_hold.hpp"
#include "session/viewer/session_agents.hpp"
#include "session/viewer/session_encoder.hpp"
#include "session/viewer/session_injector.hpp"
#include "session/viewer/stream_pacing.hpp"
#include "session/viewer/stream_requests.hpp"
#include "session/viewer/viewer_link.hpp"
#include "wire/control_message.hpp"
#include "wire/uuid.hpp"

namespace vestrel {

class ViewerSession : public std::enable_shared_from_this<ViewerSession> {
public:
    // What the session uses of the computer and the application, passed by
    // its owner. Members left empty get the system's own (see
    // withSystemDefaults), except the scheduler, which the owner must give
    // (the one every component shares); the clipboard has none: without a pasteboard the
    // viewer's clipboard text is dropped and requests get empty text.
    struct Services {
        // The computer's facts and services the system defaults below use.
        std::optional<MacEnvironment> environment;
        std::shared_ptr<Scheduler> scheduler;  // the media clock and the timers; required
        std::shared_ptr<MainActor> mainActor;  // the clipboard runs here
        std::shared_ptr<Pasteboard> pasteboard;
        std::function<std::vector<DisplayInfo>()> activeDisplays;  // main display first
        std::function<bool()> isOnConsole;
        std::function<void()> wakeDisplay;
        // Hands a peek the computer's latest status snapshot, now or once
        // the first is taken; any thread, never reading the computer itself.
        std::function<void(std::function<void(const MacStatus&)>)> macStatus;
        // The injector for this session's viewer; none: input is dropped.
        std::function<std::shared_ptr<SessionInjector>()> makeInjector;
        // The spare keycodes the system's injectors share: the application
        // gives its one and empties them at quit; when none is given, the
        // session's own injector gets spare keys of its own.
        std::shared_ptr<SpareKeys> spareKeys;
        std::function<std::shared_ptr<FrameSource>()> makeScreenSource;
        // The source a session's peeks of the screen use, asked once per
        // session. The application hands every session the same one, so all
        // peeks share one grabber and its image; by default each session
        // makes its own with makeScreenSource.
        std::function<std::shared_ptr<FrameSource>()> peekScreenSource;
        std::function<std::shared_ptr<DemoSource>(const std::string& macName)> makeTestPicture;
        EncoderFactory makeEncoder;
    };
    // The services with every empty member filled with the system's.
    static Services withSystemDefaults(Services services);

private:
    static Services fillMedia(Services services);

public:

    static std::shared_ptr<ViewerSession> make(std::shared_ptr<SecureChannel> channel,
                                               std::shared_ptr<HostFlags> flags, std::string macName,
                                               std::shared_ptr<AgentHost> agents, Services services);
    // The same over any link and agent service (tests use doubles).
    static std::shared_ptr<ViewerSession> make(std::shared_ptr<ViewerLink> link, std::shared_ptr<HostFlags> flags,
                                               std::string macName, std::shared_ptr<SessionAgents> agents,
                                               Services services);
    ~ViewerSession();
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    // Set by the owner before start; called on the pipeline queue.
    std::function<void()> onChange;
    std::function<void(Uuid)> onEnd;
    std::function<void(RelayOffer, PeerInfo)> onRelayOffer;

    // Installs the receiver, sends hostInfo then displays, starts the
    // maintenance timer. Called once.
    void start(const HostInfo& hostInfo);
    // Says goodbye (the message, or "Disconnected from <Mac>'s menu.") and
    // closes once that is sent, or after 1 s at the latest. The session then
    // ends through its channel's close.
    void disconnect(std::optional<std::string> message = {});

    const Uuid& id() const { return id_; }
    WallTime startedAt() const { return startedAt_; }
    // The channel (none for a session made over another link).
    const std::shared_ptr<SecureChannel>& channel() const { return channel_; }
    const ViewerLink& link() const { return *link_; }
    const std::string& macName() const { return macName_; }

    // Lock-guarded, for the owner, from any thread.
    std::optional<DisplayInfo> display() const;
    std::shared_ptr<DemoSource> demo() const;
    bool showsTestPicture() const { return demo() != nullptr; }
    bool usesAgents() const;

    const SerialQueue& pipeline() const { return pipeline_; }
    // Whether a frame source is starting or stopping, so stream requests
    // wait; on the pipeline. A source's stop is heard only once it is gone,
    // after its own completion has returned.
    bool streamBusy() const;

    // Sends the answer to the viewer's own request of that kind (a clipboard
    // read, a peek), once per request it answers (`copies`), as the reply
    // hold allows: while the viewer is backed up, at most one answer of each
    // kind waits and the rest are dropped. Encoded on the calling thread, then
    // on the pipeline queue; dropped once the session has ended. Any thread.
    void sendReply(ReplyHold::Kind kind, const ControlMessage& message, int copies = 1);

private:
    ViewerSession(std::shared_ptr<SecureChannel> channel, std::shared_ptr<ViewerLink> link,
                  std::shared_ptr<HostFlags> flags, std::string macName, std::shared_ptr<SessionAgents> agents,
                  Services services);

    // Lifecycle (viewer_session.cpp).
    void receive(SecureChannel::Incoming incoming, InboundTicket ticket);
    void releaseInjectedInput();
    void scheduleMaintenance(Duration delay);
    void end();
    void send(const ControlMessage& message) { sendControl(*link_, message); }
    void sendNotice(Notice::Kind kind, std::string title, std::string message);
    double mediaNow() const;

    // Input (viewer_session_input.cpp).
    void receiveInput(InputEvent event, InboundTicket ticket);
    void typeNextInput();
    void closeInput();
    std::optional<DeferredInput> handleInput(const InputEvent& event);
    // Puts what the injector couldn't type yet first in line, typed again
    // after its wait; false when the session's input has ended meanwhile.
    bool typeLater(DeferredInput deferred, InboundTicket ticket);
    std::shared_ptr<SessionInjector> injector() const;
    // The display the viewer's pointer refers to, now or once the injector is made.
    void followDisplay(std::uint32_t displayID);

    // Control messages (viewer_session_control.cpp).
    void handleControl(const ControlMessage& message, const InboundTicket& ticket);
    void markAgentsUsed();
    AgentHost::Viewer agentViewer() const;

    // The clipboard (viewer_session_clipboard.cpp).
    void setMacClipboard(std::string text, InboundTicket ticket);
    void sendMacClipboard();
    void sendClipboardReply(std::shared_ptr<const Bytes> payload);

    // Peeks (viewer_session_peek.cpp).
    void peek(int64_t maxWidth);
    void peekAnswered(std::optional<ReplyHold::Reply> reply);

    // Replies to the viewer's own requests (viewer_session_replies.cpp).
    void deliverReply(ReplyHold::Kind kind, ReplyHold::Reply reply, int copies);
    void releaseReplies();
    // The video limit for the current bit rate, which replies wait below;
    // also published for the agent host's replays.
    int64_t replyLimit();

    // Streaming (viewer_session_stream.cpp).
    void carryOut(StreamRequests::Step step);
    void startStream(const StreamRequest& request);
    void stopSource(bool restart);
    void streamEnded();
    std::shared_ptr<FrameSource> makeSource(bool testPicture, uint64_t generation);
    void launchSource(std::shared_ptr<FrameSource> newSource, DisplayInfo display, int64_t width, int64_t height,
                      int64_t framesPerSecond, bool audio);
    void sourceStarted(const std::shared_ptr<FrameSource>& started, bool running);
    void sourceStopped();
    void frameArrived(uint64_t generation, FrameRef frame, int64_t presentationMicros);
    void encodeFrame(const FrameRef& frame, int64_t presentationMicros);
    void sendVideo(const VideoPacket& packet);
    void sendAudio(const AudioPacket& packet);
    void maintain();
    static void stopInBackground(std::shared_ptr<FrameSource> source);
    void setDisplay(std::optional<DisplayInfo> display);
    void setDemo(std::shared_ptr<DemoSource> demo);

    // Fixed at creation.
    const Uuid id_;
    const std::shared_ptr<SecureChannel> channel_;
    const std::shared_ptr<ViewerLink> link_;
    const std::shared_ptr<HostFlags> flags_;
    const std::string macName_;
    const std::shared_ptr<SessionAgents> agents_;
    const Services services_;
    const WallTime startedAt_;
    SerialQueue pipeline_{"app.quintar.pipeline"};
    SerialQueue input_{"app.quintar.input"};

    // Guarded by lock_.
    mutable std::mutex lock_;
    bool usesAgents_ = false;
    std::shared_ptr<DemoSource> demo_;
    std::optional<DisplayInfo> display_;
    std::shared_ptr<SessionInjector> injector_;  // made on the input path only
    std::optional<std::uint32_t> injectorDisplay_;

    // Whether the injector may hold keys or buttons of this viewer.
    std::atomic<bool> injectorMayHold_{false};
    // The video limit, as replyLimit() last found it; read by the agent host
    // (through the agent viewer record) before it replays a run.
    const std::shared_ptr<std::atomic<int64_t>> publishedReplyLimit_ =
        std::make_shared<std::atomic<int64_t>>(StreamPacing::lowRateLimitBytes);

    // Input waiting behind a text being typed, each with its frame's ticket
    // (a text's on its last slice), so what waits is bounded by the
    // connection's reading; guarded by inputLock_.
    struct WaitingInput {
        InputEvent event;
        InboundTicket ticket;
    };
    std::mutex inputLock_;
    std::deque<WaitingInput> waitingInput_;
    bool typing_ = false;       // typeNextInput is queued or running
    bool inputClosed_ = false;  // the session ended: nothing more is typed

    // On the input path (the channel's queue, or the input queue while it types; never both at once).
    bool injectorMade_ = false;
    std::atomic<bool> textCutLogged_{false};
    // The channel closed: clipboard work left for the session is dropped.
    std::atomic<bool> closed_{false};

    // The clipboard write that waits for the main actor: at most one, a newer
    // one replacing it; set even after the channel closed.
    struct ClipboardWrite {
        std::mutex lock;
        std::optional<std::string> text;
        InboundTicket ticket;
    };
    const std::shared_ptr<ClipboardWrite> clipboardWrite_ = std::make_shared<ClipboardWrite>();

    // On the pipeline queue.
    StreamRequests streamRequests_;
    std::shared_ptr<FrameSource> source_;  // starting or running
    std::shared_ptr<SessionEncoder> encoder_;
    std::optional<DisplayInfo> lastDisplay_;
    uint64_t generation_ = 0;
    FrameRef lastFrame_;
    StreamPacing pacing_;
    ReplyHold replies_;
    // Peek requests the peek in flight answers (0: none in flight).
    int peekRequests_ = 0;
    std::shared_ptr<FrameSource> peekSource_;  // the screen's, asked for at the first peek
    ScheduledJob maintenance_;
    bool started_ = false;
    bool ended_ = false;
    // Clipboard requests waiting for the read in flight (none: no read in flight).
    int clipboardRequests_ = 0;
};

}  // namespace vestrel
