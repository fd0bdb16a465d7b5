/*
 * Keeps one top-level window and swaps the content inside it. The window is created on the first
 * show and reused after that, hidden but not destroyed when closed. Each show replaces the
 * content, measures, centres and activates the window, in that order, and then calls onShown.
 */
#include "ui/window_holder.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/window_activation.hpp"

namespace vestrel {

WindowHolder::WindowHolder(Options options) : options_(std::move(options)) {}

WindowHolder::~WindowHolder() = default;

void WindowHolder::show(QWidget* content) {
    if (!window_) {
        window_ = std::make_unique<QWidget>(nullptr, options_.flags);
        window_->setObjectName(options_.objectName);
        window_->setWindowTitle(options_.title);
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->setSizeConstraint(QLayout::SetMinimumSize);
        if (!options_.size.isEmpty()) window_->resize(options_.size);
        if (onCreate) onCreate(*window_);
    }
    // The old content is deleted later, not at once, since the call may come from one of its own
    // handlers. Pass a fresh widget each time: the one already shown would be scheduled for
    // deletion.
    if (content_) {
        content_->hide();
        window_->layout()->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = content;
    if (content) {
        content->setParent(window_.get());
        window_->layout()->addWidget(content);
        content->show();
    }
    window_->layout()->activate();
    QSize size = options_.size.isEmpty() ? window_->sizeHint() : options_.size;
    // The set size gives way to what the content needs: 480 × 440 with a minimum hint of 500 × 400
    // becomes 500 × 440.
    size = size.expandedTo(window_->minimumSizeHint());
    window_->resize(size);
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame(QPoint(0, 0), size);
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    showAndActivate(*window_);
    if (onShown) onShown(*window_);
}

void WindowHolder::hide() {
    if (window_) window_->hide();
}

}  // namespace vestrel
