/*
 * Answers clipboard reads on one of two paths, chosen by whether this application owns the
 * selection, and sets the clipboard's text. The completion runs on a worker thread, except when
 * our own clipboard holds no text: then it runs before readText returns.
 */
#include "app/qt_pasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <boost/asio/post.hpp>

#include "base/serial_queue_executor.hpp"

namespace vestrel {

QtPasteboard::QtPasteboard(std::shared_ptr<ClipboardReader> reader) : reader_(std::move(reader)) {}

void QtPasteboard::readText(std::size_t maxBytes, ReadCompletion done) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard()) {
        readOtherProgram(maxBytes, std::move(done));
        return;
    }
    // Our own text: nothing to wait for, and the copy shares Qt's buffer.
    const QMimeData* data = clipboard->mimeData();
    if (!data || !data->hasText()) {
        done({});
        return;
    }
    // The job takes the text itself, not the mime data, which belongs to the clipboard and may go
    // when its content changes.
    boost::asio::post(sharedWorkerPool(), [text = data->text(), maxBytes, done = std::move(done)] {
        // Every UTF-16 unit is at least one byte of UTF-8: a text this long is too large unconverted.
        if (static_cast<std::size_t>(text.size()) > maxBytes) {
            done({nullptr, true});
            return;
        }
        const QByteArray utf8 = text.toUtf8();
        // The unit count above is only a lower bound: three euro signs are 3 units but 9 bytes, so
        // with a limit of 5 they pass there and are refused here.
        if (static_cast<std::size_t>(utf8.size()) > maxBytes) {
            done({nullptr, true});
            return;
        }
        done({std::make_shared<const std::string>(utf8.constData(), static_cast<std::size_t>(utf8.size())), false});
    });
}

void QtPasteboard::readOtherProgram(std::size_t maxBytes, ReadCompletion done) {
    {
        std::lock_guard guard(reads_->lock);
        reads_->waiting.push_back(std::move(done));
        if (reads_->waiting.size() > 1) return;  // the read in flight answers this one too
    }
    // The job holds the reader and the waiting list, not this object, so it can finish after the
    // pasteboard is gone.
    boost::asio::post(sharedWorkerPool(), [reader = reader_, reads = reads_, maxBytes] {
        ClipboardText read = reader->read(maxBytes);
        PasteboardText answer;
        if (read.outcome == ClipboardText::Outcome::text) {
            answer.text = std::make_shared<const std::string>(std::move(read.text));
        } else if (read.outcome == ClipboardText::Outcome::tooLarge) {
            answer.tooLarge = true;
        }
        std::vector<ReadCompletion> waiting;
        {
            std::lock_guard guard(reads->lock);
            // Emptying the list under the lock lets the next request start a new read. The
            // completions run after the lock is released, so one of them may ask for the text
            // again without a deadlock.
            waiting.swap(reads->waiting);
        }
        for (auto& waiter : waiting) waiter(answer);
    });
}

void QtPasteboard::setText(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

}  // namespace vestrel
