#pragma once
// The desktop's clipboard for viewer sessions. Main actor.
//
// Qt's clipboard lives on the main thread and, when another program owns the
// selection, waits there for that program's answer. So Qt is asked only for
// the text this application put there itself (QClipboard::ownsClipboard());
// its shared copy is turned into UTF-8 on the worker pool. Another program's
// text is read by a ClipboardReader on its own X connection, on the worker
// pool, one read at a time: requests that come meanwhile share its answer.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/clipboard_reader.hpp"
#include "session/viewer/pasteboard.hpp"

namespace vestrel {

class QtPasteboard final : public Pasteboard {
public:
    explicit QtPasteboard(std::shared_ptr<ClipboardReader> reader);

    void readText(std::size_t maxBytes, ReadCompletion done) override;
    void setText(const std::string& text) override;

private:
    struct OtherProgramReads {
        std::mutex lock;
        std::vector<ReadCompletion> waiting;  // guarded by lock; not empty while a read runs
    };
    void readOtherProgram(std::size_t maxBytes, ReadCompletion done);

    const std::shared_ptr<ClipboardReader> reader_;
    const std::shared_ptr<OtherProgramReads> reads_ = std::make_shared<OtherProgramReads>();
};

}  // namespace vestrel
