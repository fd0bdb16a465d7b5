#pragma once
// XClipboardOwner: another program on an X display that owns the CLIPBOARD
// selection and answers requests for UTF8_STRING as it is told to: all at
// once, incrementally (INCR, in chunks, each after the reader deleted the
// last), or never. It runs on a thread of its own and gives the selection up
// when destroyed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

struct xcb_connection_t;

namespace vestrel::test {

class XClipboardOwner {
public:
    enum class Answer { whole, incremental, never };

    XClipboardOwner(const std::string& display, std::string text, Answer answer, std::size_t chunk = 256 * 1024);
    ~XClipboardOwner();
    XClipboardOwner(const XClipboardOwner&) = delete;
    XClipboardOwner& operator=(const XClipboardOwner&) = delete;

    bool ok() const { return ok_; }
    int requests() const { return requests_; }

private:
    void serve();

    const std::string text_;
    const Answer answer_;
    const std::size_t chunk_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t window_ = 0;
    bool ok_ = false;
    std::atomic<int> requests_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace vestrel::test
