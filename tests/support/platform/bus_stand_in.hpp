#pragma once
// BusStandIn: a stand-in for a service on a D-Bus bus (the tests' private
// bus): it owns a well-known name and answers every method call sent to it on
// a thread of its own, after a delay of the test's choosing, or never.
// slowLogind and silentFileManager are the two the host meets most.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

namespace vestrel::test {

class BusStandIn {
public:
    struct Answer {
        std::chrono::milliseconds delay{0};
        // Sends the reply to `call` (sd_bus_reply_method_*); empty: never answered.
        std::function<void(sd_bus_message* call)> reply;
    };
    // Decides, on the serving thread, how a call is answered.
    using Answers = std::function<Answer(sd_bus_message* call)>;

    BusStandIn(const std::string& address, const std::string& name, Answers answers);
    ~BusStandIn();
    BusStandIn(const BusStandIn&) = delete;
    BusStandIn& operator=(const BusStandIn&) = delete;

    // False without the bus, or when the name stayed taken for 20 s.
    bool ready() const { return ready_; }
    int calls() const { return calls_; }

private:
    struct Pending {
        sd_bus_message* call;
        std::chrono::steady_clock::time_point due;
        std::function<void(sd_bus_message*)> reply;
    };
    static int filter(sd_bus_message* message, void* self, sd_bus_error* error);
    void serve();

    Answers answers_;
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> calls_{0};
    std::vector<Pending> pending_;  // serving thread only
    std::vector<sd_bus_message*> unanswered_;
    std::thread thread_;
};

// logind's Inhibit answered with a descriptor and every other call with an
// error, each after `delay`.
std::unique_ptr<BusStandIn> slowLogind(const std::string& address, std::chrono::milliseconds delay);
// A file manager that takes every call and never answers.
std::unique_ptr<BusStandIn> silentFileManager(const std::string& address);

}  // namespace vestrel::test
