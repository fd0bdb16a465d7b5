/*
 * Defaults for a source that overrides nothing: each completes inside the call, start with
 * success, snapshot with no image.
 */
#include "session/frame_source.hpp"

namespace vestrel {

void FrameSource::start(const DisplayInfo&, int64_t, int64_t, int64_t, bool, StartCompletion done) {
    if (done) done(Result<void>{});
}

void FrameSource::stop(StopCompletion done) {
    if (done) done();
}

void FrameSource::snapshot(const DisplayInfo&, int64_t, SnapshotCompletion done) {
    if (done) done(nullptr);
}

}  // namespace vestrel
