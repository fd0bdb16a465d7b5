#include "connection/silent_sockets.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "base/log.hpp"
#include "base/serial_queue_executor.hpp"

namespace vestrel {

namespace asio = boost::asio;

struct SilentSockets::Watch {
    Watch(const QueueStrand& strand, std::function<void()> onWoken)
        : descriptor(strand), onWoken(std::move(onWoken)) {}
    asio::posix::stream_descriptor descriptor;  // the epoll instance
    bool armed = false;
    // Set when the owner goes away: a wait that completed before then still
    // runs afterwards, and must not call into the owner.
    bool closed = false;
    const std::function<void()> onWoken;
};

SilentSockets::SilentSockets(const SerialQueue& queue, std::function<void()> onWoken)
    : watch_(std::make_shared<Watch>(queue.executor(), std::move(onWoken))) {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        hostLog().error("Can't watch connections that haven't spoken yet: {}", std::generic_category().message(errno));
        return;
    }
    boost::system::error_code error;
    watch_->descriptor.assign(epoll, error);
    if (error) {
        hostLog().error("Can't watch connections that haven't spoken yet: {}", error.message());
        ::close(epoll);
    }
}

SilentSockets::~SilentSockets() {
    closeAll();
    // A wait still pending ends as cancelled, but one that has completed
    // already is queued to run: it holds the watch, not this, and finds it
    // closed.
    watch_->closed = true;
    boost::system::error_code ignored;
    watch_->descriptor.close(ignored);
}

bool SilentSockets::add(const Uuid& id, int fd) {
    const std::uint64_t key = nextKey_++;
    epoll_event event{};
    // One report per socket: it is handed back (or closed) as soon as it wakes.
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = key;
    if (!watch_->descriptor.is_open() ||
        ::epoll_ctl(watch_->descriptor.native_handle(), EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        return false;
    }
    held_.emplace(key, Held{id, fd});
    byID_.emplace(id, key);
    arm();
    return true;
}

bool SilentSockets::close(const Uuid& id) {
    auto it = byID_.find(id);
    if (it == byID_.end()) return false;
    auto held = held_.find(it->second);
    // Closing the last descriptor of a socket also takes it off the epoll instance.
    ::close(held->second.fd);
    held_.erase(held);
    byID_.erase(it);
    return true;
}

std::size_t SilentSockets::peek(const Uuid& id, std::span<std::uint8_t> into) const {
    auto it = byID_.find(id);
    if (it == byID_.end() || into.empty()) return 0;
    const auto count = ::recv(held_.at(it->second).fd, into.data(), into.size(), MSG_PEEK | MSG_DONTWAIT);
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::optional<int> SilentSockets::take(const Uuid& id) {
    auto it = byID_.find(id);
    if (it == byID_.end()) return std::nullopt;
    auto held = held_.find(it->second);
    const int fd = held->second.fd;
    ::epoll_ctl(watch_->descriptor.native_handle(), EPOLL_CTL_DEL, fd, nullptr);
    held_.erase(held);
    byID_.erase(it);
    return fd;
}

void SilentSockets::closeAll() {
    for (const auto& [key, held] : held_) ::close(held.fd);
    held_.clear();
    byID_.clear();
}

void SilentSockets::arm() {
    if (watch_->armed || !watch_->descriptor.is_open()) return;
    watch_->armed = true;
    watch_->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                  [watch = watch_](const boost::system::error_code& error) {
                                      watch->armed = false;
                                      if (watch->closed || error == asio::error::operation_aborted) return;
                                      if (error) hostLog().warn("Watching connections that haven't spoken failed: {}", error.message());
                                      if (watch->onWoken) watch->onWoken();
                                  });
}

SilentSockets::Woken SilentSockets::takeWoken() {
    Woken woken;
    if (!watch_->descriptor.is_open() || held_.empty()) return woken;
    // Armed before looking: a socket that wakes after the look still wakes the wait.
    arm();
    std::array<epoll_event, 64> events{};
    for (;;) {
        const int count = ::epoll_wait(watch_->descriptor.native_handle(), events.data(),
                                       static_cast<int>(events.size()), 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        for (int i = 0; i < count; ++i) {
            // The kernel's epoll_event is packed: copy its fields before use,
            // never bind a reference to them.
            const std::uint64_t key = events[static_cast<std::size_t>(i)].data.u64;
            const std::uint32_t happened = events[static_cast<std::size_t>(i)].events;
            auto it = held_.find(key);
            if (it == held_.end()) continue;  // closed already, on its way out
            const Held held = it->second;
            held_.erase(it);
            byID_.erase(held.id);
            if (happened & (EPOLLERR | EPOLLHUP)) {
                // Reset or closed both ways: nothing it sent can be answered.
                ::close(held.fd);
                woken.gone.push_back(held.id);
            } else {
                ::epoll_ctl(watch_->descriptor.native_handle(), EPOLL_CTL_DEL, held.fd, nullptr);
                woken.speaking.emplace_back(held.id, held.fd);
            }
        }
        if (static_cast<std::size_t>(count) < events.size()) break;
    }
    return woken;
}

}  // namespace vestrel
