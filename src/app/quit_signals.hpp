#pragma once
// SIGTERM, SIGINT and SIGHUP lead into the application's normal quit path
// (another copy asking this one to quit, a logout, Ctrl+C in a terminal).
// The handler only writes the signal number to a pipe; the main actor reads
// it and calls onSignal. One instance at a time; the destructor restores the
// default handlers.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace vestrel {

class QuitSignals {
public:
    explicit QuitSignals(std::function<void(int signal)> onSignal);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    void drain();
    std::function<void(int)> onSignal_;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vestrel
