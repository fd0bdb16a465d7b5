// Which stream a viewer wants and what the session may do about it: one
// source starting or running and one stopping at a time, requests folded into
// one pending wish meanwhile, and only that carried out.

#include "session/viewer/stream_requests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vestrel {
namespace {

// The width doubles as the request's label: `describe` prints it, which shows which of several
// requests a start carries.
StreamRequest request(int64_t width) {
    StreamRequest made;
    made.maxWidth = width;
    return made;
}

// A step as a word: "wait", "start 100", "stop", "restart" (a stop a start
// follows), "ended".
std::string describe(const StreamRequests::Step& step) {
    // Each alternative of the step becomes one short text, so a whole case can be written as pairs
    // of words. Whatever is not a wait, start or stop reads as "ended".
    if (std::holds_alternative<StreamRequests::Wait>(step)) return "wait";
    if (const auto* start = std::get_if<StreamRequests::Start>(&step)) {
        std::string text = "start " + std::to_string(start->request.maxWidth);
        // Added only when a display was set, so "start 100 on 2" proves that a change was merged
        // into the kept request and did not replace it.
        if (start->request.displayID) text += " on " + std::to_string(*start->request.displayID);
        return text;
    }
    // The flag tells a stop that ends the stream from one that makes room for a new source.
    if (const auto* stop = std::get_if<StreamRequests::Stop>(&step)) return stop->restart ? "restart" : "stop";
    return "ended";
}

// One input: a request from the viewer, or the report of a start or stop.
struct Input {
    // For the reports, "started" and "failed" are the two results of a start, and "stopped" is the
    // end of a stop.
    std::string what;  // "start N", "stop", "display N", "started", "failed", "stopped"
    std::string expected;
};

// The whole words must be compared before the prefix test further down. "started" also begins with
// "start", and with no number in it `std::stoll` would throw.
StreamRequests::Step apply(StreamRequests& requests, const std::string& what) {
    if (what == "stop") return requests.stopStream();
    if (what == "started") return requests.started(true);
    if (what == "failed") return requests.started(false);
    if (what == "stopped") return requests.stopped();
    const auto number = std::stoll(what.substr(what.find(' ') + 1));
    // `rfind` with position 0 only matches at the beginning, so this is a starts-with test. What
    // is left after it is a display change.
    if (what.rfind("start", 0) == 0) return requests.startStream(request(number));
    // The change edits the request the object keeps, so the width from the earlier start stays as
    // it was.
    return requests.change([&](StreamRequest& kept) { kept.displayID = static_cast<uint32_t>(number); });
}

// The inputs of a case run in order on one object, so each expected step depends on all those
// before it.
struct Case {
    const char* name;
    std::vector<Input> inputs;
};

// While a start or stop is under way, viewer requests get "wait" and only the latest wish counts.
// In the case with many pairs, 100 is starting when 200 and then 300 are asked for; "started"
// therefore answers "restart". A stop and a start of 400 come while the source is stopping, so
// "stopped" answers "start 400", and 200 and 300 never reach a source.
TEST(StreamRequests, FoldWhatComesWhileAStartOrStopIsUnderWay) {
    const Case cases[] = {
        {"a change before any stream is ignored",
         {{"display 2", "wait"}, {"stop", "wait"}, {"start 100", "start 100"}, {"started", "wait"}}},
        {"a change while running restarts the kept request once the source has stopped",
         {{"start 100", "start 100"}, {"started", "wait"}, {"display 2", "restart"}, {"stopped", "start 100 on 2"}}},
        {"a change after a stop restarts the kept request",
         {{"start 100", "start 100"}, {"started", "wait"}, {"stop", "stop"}, {"stopped", "ended"},
          {"display 3", "start 100 on 3"}}},
        {"thousands of pairs while a start is under way come to the last one's result",
         {{"start 100", "start 100"}, {"stop", "wait"}, {"start 200", "wait"}, {"stop", "wait"}, {"start 300", "wait"},
          {"started", "restart"}, {"stop", "wait"}, {"start 400", "wait"}, {"stopped", "start 400"}, {"started", "wait"}}},
        {"a pair that ends with a stop leaves nothing running",
         {{"start 100", "start 100"}, {"stop", "wait"}, {"start 200", "wait"}, {"stop", "wait"}, {"started", "stop"},
          {"start 300", "wait"}, {"stop", "wait"}, {"stopped", "ended"}}},
        {"a restart called off while the source stops ends the stream",
         {{"start 100", "start 100"}, {"started", "wait"}, {"start 200", "restart"}, {"stop", "wait"},
          {"stopped", "ended"}}},
        {"a start that failed lets the next wish go ahead",
         {{"start 100", "start 100"}, {"start 200", "wait"}, {"failed", "start 200"}, {"started", "wait"}}},
        {"a start that failed with nothing pending waits for the viewer",
         {{"start 100", "start 100"}, {"failed", "wait"}, {"stop", "wait"}, {"display 2", "start 100 on 2"}}},
        {"reports that match nothing under way change nothing",
         {{"started", "wait"}, {"stopped", "wait"}, {"start 100", "start 100"}, {"stopped", "wait"},
          {"started", "wait"}, {"started", "wait"}}},
    };
    for (const auto& c : cases) {
        // A fresh object for each case keeps one case's kept request and pending wish out of the
        // next.
        StreamRequests requests;
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            EXPECT_EQ(describe(apply(requests, c.inputs[i].what)), c.inputs[i].expected)
                << c.name << ", step " << i << " (" << c.inputs[i].what << ")";
        }
    }
}

// Whatever the viewer sends and whenever starts and stops complete, a new
// source starts only once the previous one has stopped.
TEST(StreamRequests, NeverMoreThanOneSourceStartingOrRunningNorAStartBeforeTheStop) {
    // The test keeps its own small model of the sources beside the object and checks each returned
    // step against it.
    StreamRequests requests;
    int alive = 0;  // sources started and not yet stopped (starting, running or stopping)
    bool starting = false, stopping = false;
    std::uint32_t seed = 12345;
    auto next = [&] {
        // A fixed seed and unsigned arithmetic that wraps give the same run every time, so a
        // failure can be repeated. The upper bits are used because the low bits of such a
        // generator repeat after short cycles.
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % 6;
    };
    for (int i = 0; i < 20'000; ++i) {
        StreamRequests::Step step;
        switch (next()) {
            case 0:
                step = requests.startStream(request(i));
                break;
            case 1:
                step = requests.stopStream();
                break;
            case 2:
                step = requests.change([](StreamRequest& kept) { kept.audio = !kept.audio; });
                break;
            case 3:
                // A report is only fed in when the model has a start under way; otherwise the draw
                // is dropped. The model is updated before the call, so the step that comes back is
                // judged against the state after the report.
                if (!starting) continue;
                starting = false;
                step = requests.started(true);
                break;
            case 4:
                if (!stopping) continue;
                stopping = false;
                // A source stops counting as alive only here or when its start fails, not when the
                // stop is asked for. That gap is what the test is about.
                --alive;
                step = requests.stopped();
                break;
            default:
                if (!starting) continue;
                starting = false;
                // A failed start leaves no source behind and needs no stop, so the next start may
                // come back from this very call.
                --alive;
                step = requests.started(false);
                break;
        }
        if (std::holds_alternative<StreamRequests::Start>(step)) {
            ASSERT_FALSE(starting || stopping) << "a start while another start or a stop is under way";
            // Clearing `starting` is not enough for a new start: a source that is running also has
            // to be gone first.
            ASSERT_EQ(alive, 0) << "a start while another source lives";
            starting = true;
            ++alive;
        } else if (std::holds_alternative<StreamRequests::Stop>(step)) {
            ASSERT_FALSE(starting || stopping) << "a stop while a start or stop is under way";
            // A stop must have a source to act on, and the count stays at 1 until its report
            // comes.
            ASSERT_EQ(alive, 1);
            stopping = true;
        }
    }
}

}  // namespace
}  // namespace vestrel
