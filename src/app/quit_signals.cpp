/*
 * Turns a signal into an ordinary call on the Qt event loop. The handler finds the pipe's write
 * end in signalPipe, and the notifier on the read end calls drain, which hands each byte to
 * onSignal_. The pipe and notifier are ready before the handlers are installed, and the destructor
 * goes in the reverse order.
 */
#include "app/quit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/log.hpp"

namespace vestrel {

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> signalPipe{-1};

void onSignal(int number) {
    // The write may change errno while the interrupted code is about to read it.
    const int saved = errno;
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    // Non-blocking, so the handler can't hang on a full pipe and drain's loop ends once the pipe
    // is empty.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        hostLog().error("Can't watch for quit signals: {}", std::strerror(errno));
        return;
    }
    signalPipe.store(pipe_[1]);
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });
    struct sigaction action {};
    action.sa_handler = &vestrel::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : handledSignals) ::sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : handledSignals) ::sigaction(number, &action, nullptr);
    signalPipe.store(-1);
    notifier_.reset();
    for (int fd : pipe_)
        if (fd >= 0) ::close(fd);
}

void QuitSignals::drain() {
    unsigned char byte = 0;
    while (::read(pipe_[0], &byte, 1) == 1) {
        hostLog().info("Quitting on signal {}", static_cast<int>(byte));
        if (onSignal_) onSignal_(byte);
    }
}

}  // namespace vestrel
