/*
 * Queues posted jobs to a plain QObject, so they run in the event loop of the thread that created
 * it, even when posted from there.
 */
#include "app/qt_main_actor.hpp"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace vestrel {

QtMainActor::QtMainActor() : context_(std::make_unique<QObject>()) {}

QtMainActor::~QtMainActor() = default;

void QtMainActor::post(std::function<void()> job) {
    QMetaObject::invokeMethod(context_.get(), std::move(job), Qt::QueuedConnection);
}

bool QtMainActor::isCurrent() const { return QThread::currentThread() == context_->thread(); }

}  // namespace vestrel
