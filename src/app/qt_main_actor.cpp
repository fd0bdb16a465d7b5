#include "app/qt_main_actor.hpp"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cassert>

namespace vestrel {

QtMainActor::QtMainActor() : context_(std::make_unique<QObject>()) {}

QtMainActor::~QtMainActor() = default;

void QtMainActor::post(std::function<void()> job) {
    QMetaObject::invokeMethod(context_.get(), std::move(job), Qt::QueuedConnection);
}

bool QtMainActor::isCurrent() const { return QThread::currentThread() == context_->thread(); }

ScheduledJob QtMainActor::after(Duration delay, std::function<void()> job) {
    return startTimer(delay, false, std::move(job));
}

ScheduledJob QtMainActor::every(Duration interval, std::function<void()> job) {
    return startTimer(interval, true, std::move(job));
}

ScheduledJob QtMainActor::startTimer(Duration interval, bool repeating, std::function<void()> job) {
    assert(isCurrent());
    auto* timer = new QTimer(context_.get());
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeating);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, repeating, job = std::move(job)] {
        if (!repeating) timer->deleteLater();
        job();
    });
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(interval).count();
    timer->start(static_cast<int>(std::max<long long>(milliseconds, 0)));
    return ScheduledJob([guarded = QPointer<QTimer>(timer)] {
        if (!guarded) return;
        guarded->stop();
        guarded->deleteLater();
    });
}

}  // namespace vestrel
