/*
 * Turns overlapping requests into a chain of single readings. Callers add what they need to
 * wanted_ under lock_, and the one that finds reading_ false sets it and queues readOnce. That
 * swaps wanted_ out, reads without the lock, stores the results, and then either queues itself
 * again or clears reading_. The readiness probe follows a parallel path from checkReadiness to
 * finishProbe, guarded by probing_. Reports have to be set before the first request, since a
 * reading that ends without onSnapshot_ is stored but told to nobody.
 */
#include "mac/computer_status.hpp"

#include "base/log.hpp"

namespace vestrel {

void ComputerStatus::Wanted::merge(const Wanted& other) {
    any = any || other.any;
    status = status || other.status;
    heartbeat = heartbeat || other.heartbeat;
    // The flags add up, but only the newest switch value survives: on and then off, both asked
    // during one reading, leave just off for the next. A request without a value keeps the one
    // already pending.
    if (other.openAtLogin) openAtLogin = other.openAtLogin;
}

std::shared_ptr<ComputerStatus> ComputerStatus::make(std::shared_ptr<ComputerReads> reads,
                                                     std::shared_ptr<Scheduler> scheduler, Queues queues) {
    return std::shared_ptr<ComputerStatus>(new ComputerStatus(std::move(reads), std::move(scheduler), std::move(queues)));
}

ComputerStatus::ComputerStatus(std::shared_ptr<ComputerReads> reads, std::shared_ptr<Scheduler> scheduler,
                               Queues queues)
    : reads_(std::move(reads)),
      scheduler_(requireScheduler(std::move(scheduler), "ComputerStatus")),
      queue_(std::make_shared<SerialQueue>("app.quintar.computer-status")),
      probeQueue_(std::make_shared<SerialQueue>("app.quintar.readiness")),
      queues_(std::move(queues)) {
    // Each function is filled in separately, so a caller may replace just one. The default
    // captures the queue and not the component, which would otherwise hold a reference to itself.
    if (!queues_.reads) queues_.reads = [queue = queue_](Job job) { queue->async(std::move(job)); };
    if (!queues_.probe) queues_.probe = [queue = probeQueue_](Job job) { queue->async(std::move(job)); };
}

ComputerStatus::~ComputerStatus() { probeLimit_.cancel(); }

void ComputerStatus::setReports(std::function<void(const ComputerSnapshot&)> onSnapshot,
                                std::function<void(const Readiness&)> onReadiness) {
    std::lock_guard guard(lock_);
    onSnapshot_ = std::move(onSnapshot);
    onReadiness_ = std::move(onReadiness);
}

ComputerSnapshot ComputerStatus::readNow() {
    ComputerSnapshot snapshot;
    // Goes straight to queue_, even when the caller supplied its own reads function, because the
    // result must be there on return. The snapshot is returned and kept, not sent to onSnapshot_.
    queue_->sync([&] { snapshot = read(false); });
    std::lock_guard guard(lock_);
    latest_ = snapshot;
    return snapshot;
}

ComputerSnapshot ComputerStatus::latest() const {
    std::lock_guard guard(lock_);
    return latest_;
}

void ComputerStatus::tick(bool withStatus) { request({true, withStatus, true, std::nullopt}, true); }

void ComputerStatus::refresh() { request({true, false, false, std::nullopt}, false); }

void ComputerStatus::takeStatus() { request({true, true, false, std::nullopt}, false); }

void ComputerStatus::setOpenAtLogin(bool on) { request({true, false, false, on}, false); }

void ComputerStatus::request(const Wanted& wanted, bool isTick) {
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        // Tested before the merge, so a skipped tick leaves nothing in wanted_ and causes no extra
        // heartbeat reading afterwards.
        if (isTick && reading_) {
            hostLog().debug("The computer's last reading is still running; this heartbeat skips its own");
            return;
        }
        wanted_.merge(wanted);
        if (reading_) return;  // the reading in flight asks for the next one when it ends
        // Set under the same lock as the test above, so two callers can't both queue readOnce.
        reading_ = true;
    }
    queues_.reads([self = shared_from_this()] { self->readOnce(); });
}

void ComputerStatus::readOnce() {
    Wanted wanted;
    {
        std::lock_guard guard(lock_);
        // Takes everything asked so far and leaves an empty request; whatever is merged from here
        // on belongs to the next reading.
        wanted = std::exchange(wanted_, Wanted{});
        if (stopped_ || !wanted.any) {
            reading_ = false;
            return;
        }
    }
    // Comes before the reading, so that snapshot.loginItem shows what the system made of the
    // change, a failed one included.
    if (wanted.openAtLogin) reads_->setOpenAtLogin(*wanted.openAtLogin);
    ComputerSnapshot snapshot = read(wanted.status);
    snapshot.isHeartbeat = wanted.heartbeat;
    snapshot.answersOpenAtLogin = wanted.openAtLogin.has_value();

    std::function<void(const ComputerSnapshot&)> report;
    std::vector<std::function<void(const MacStatus&)>> waiting;
    bool again = false;
    {
        std::lock_guard guard(lock_);
        latest_ = snapshot;
        // A reading without status leaves latestStatus_ alone, so whenStatus can still answer from
        // an earlier one while latest_ carries none. The waiting callbacks are moved out, so each
        // runs once.
        if (snapshot.status) {
            latestStatus_ = snapshot.status;
            waiting = std::exchange(waitingForStatus_, {});
        }
        if (!stopped_) report = onSnapshot_;
        // Decided under the lock that request takes: a new request is either seen here or finds
        // reading_ false and queues its own job. Clearing the flag after unlocking could strand a
        // request in between.
        again = wanted_.any && !stopped_;
        if (!again) reading_ = false;
    }
    // The lock is released by now, because a callback may call whenStatus or refresh, which lock
    // the same non-recursive mutex.
    for (auto& use : waiting) use(*snapshot.status);
    if (report) report(snapshot);
    if (again) queues_.reads([self = shared_from_this()] { self->readOnce(); });
}

ComputerSnapshot ComputerStatus::read(bool withStatus) {
    // readNow and readOnce both pass here, so the preparation runs before whichever reading comes
    // first.
    std::call_once(prepared_, [this] { reads_->prepare(); });
    ComputerSnapshot snapshot;
    snapshot.canRecordScreen = reads_->canRecordScreen();
    snapshot.canControl = reads_->canControl();
    snapshot.loginItem = reads_->loginItemStatus();
    snapshot.computerName = reads_->computerName();
    snapshot.isOnConsole = reads_->isOnConsole();
    snapshot.isOnACPower = reads_->isOnACPower();
    if (withStatus) snapshot.status = reads_->currentStatus();
    return snapshot;
}

void ComputerStatus::checkReadiness() {
    {
        std::lock_guard guard(lock_);
        if (stopped_ || probing_) return;  // the running probe's answer is the one to wait for
        probing_ = true;
        // The weak pointer keeps a pending limit from prolonging the component's life. A timer
        // already firing when the probe ends finds probing_ false and logs nothing.
        probeLimit_ = scheduler_->after(*queue_, kReadinessTimeLimit, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard guard(self->lock_);
            if (!self->probing_) return;
            hostLog().warn("The readiness check is taking longer than {} s; its facts stay unknown until it answers",
                           kReadinessTimeLimit.count());
        });
    }
    queues_.probe([self = shared_from_this()] { self->finishProbe(self->reads_->probeReadiness()); });
}

void ComputerStatus::finishProbe(const Readiness& facts) {
    std::function<void(const Readiness&)> report;
    {
        std::lock_guard guard(lock_);
        probing_ = false;
        probeLimit_.cancel();
        if (!stopped_) report = onReadiness_;
    }
    if (report) report(facts);
}

void ComputerStatus::refreshDisplayNames(std::function<void()> then) {
    queues_.reads([self = shared_from_this(), then = std::move(then)] {
        self->reads_->refreshDisplayNames();
        if (then) then();
    });
}

void ComputerStatus::whenStatus(std::function<void(const MacStatus&)> use) {
    std::optional<MacStatus> status;
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        // Looking and joining the list happen under one lock, so a status stored by readOnce is
        // either seen here or its reading finds this callback waiting.
        if (latestStatus_) {
            status = latestStatus_;
        } else {
            waitingForStatus_.push_back(std::move(use));
        }
    }
    if (status) {
        use(*status);
        return;
    }
    // Called after unlocking, since request takes lock_ itself. Several early callers merge into a
    // shared reading.
    takeStatus();
}

void ComputerStatus::stop() {
    // Declared outside the locked block so that the dropped callbacks, and whatever they captured,
    // are destroyed after lock_ is released.
    std::vector<std::function<void(const MacStatus&)>> dropped;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        onSnapshot_ = nullptr;
        onReadiness_ = nullptr;
        dropped = std::exchange(waitingForStatus_, {});
        probeLimit_.cancel();
    }
}

}  // namespace vestrel
