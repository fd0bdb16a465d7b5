#pragma once
// WindowHolder: one top-level window (or floating panel) for the life of the
// process. The window is created on its first show, hidden rather than
// closed or deleted, and given freshly built content on every show, so
// nothing typed in an earlier showing survives.

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace vestrel {

class WindowHolder {
public:
    struct Options {
        QString objectName;     // for tests and the gallery
        QString title;          // the window's title for the window manager
        Qt::WindowFlags flags = Qt::Window;
        QSize size;             // the initial size; the content may make it taller
    };

    explicit WindowHolder(Options options);
    ~WindowHolder();
    WindowHolder(const WindowHolder&) = delete;
    WindowHolder& operator=(const WindowHolder&) = delete;

    // Runs once, right after the window is created (before its first show).
    std::function<void(QWidget& window)> onCreate;
    // Runs after every show, once the window is visible.
    std::function<void(QWidget& window)> onShown;

    // Replaces the content with `content` (the holder takes it; the old
    // content is deleted later), then centres the window on its screen,
    // shows it, raises it and asks for it to be activated (over any open
    // popup: see showAndActivate).
    void show(QWidget* content);
    // Hides the window when there is one; the window and its content stay.
    void hide();

    QWidget* window() const { return window_.get(); }  // null until the first show
    QWidget* content() const { return content_; }
    bool isVisible() const { return window_ && window_->isVisible(); }

private:
    Options options_;
    std::unique_ptr<QWidget> window_;
    QPointer<QWidget> content_;
};

}  // namespace vestrel
