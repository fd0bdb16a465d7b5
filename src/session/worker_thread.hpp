#pragma once
// A named thread running posted jobs one at a time, in order. It owns what
// must stay on one thread (a codec context). Destruction finishes the job in
// progress, drops the rest and joins.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vestrel {

class WorkerThread {
public:
    explicit WorkerThread(std::string name);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void post(std::function<void()> job);
    // Jobs posted but not yet started.
    size_t pending() const;
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    // Shared with the thread, so it may outlive this object when the last
    // reference to the owner goes away inside one of its own jobs.
    struct State {
        std::string name;
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace vestrel
