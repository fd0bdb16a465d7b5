/*
 * Asks the desktop to pick a file or folder and to show a file in its file manager. Choosing
 * blocks until the dialog closes. Revealing sends a D-Bus call without waiting, and the reply,
 * mapped by revealAnswerFor, arrives later through the event loop. Outcomes end in finish, which
 * logs failures, opens the containing folder when no file manager answered, and passes the answer
 * to onAnswer if one is set.
 */
#include "ui/desktop_ports.hpp"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

#include "base/log.hpp"

namespace vestrel {
namespace {

class QtFileChooser final : public FileChooser {
public:
    std::optional<std::string> choose(QWidget* parent, const FileChoice& choice) override {
        QFileDialog dialog(parent, QString::fromStdString(choice.message), QString::fromStdString(choice.startFolder));
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (choice.kind == FileChoice::Kind::folder) {
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly, true);
        } else {
            dialog.setFileMode(QFileDialog::ExistingFile);
            // Hidden and system entries are listed too, so a program inside a dot folder can be
            // picked.
            dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        }
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList files = dialog.selectedFiles();
        // Accepting without a usable selection counts as cancelling.
        if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
        return QFileInfo(files.front()).absoluteFilePath().toStdString();
    }
};

class DesktopFileRevealer final : public FileRevealer {
public:
    explicit DesktopFileRevealer(FileRevealerOptions options) : options_(std::move(options)) {
        // A caller's own openFolder is kept; the default is filled in here so finish can call it
        // unchecked.
        if (!options_.openFolder)
            options_.openFolder = [](const std::string& folder) {
                QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
            };
    }

    void reveal(const std::string& path) override {
        const QString file = QString::fromStdString(path);
        // For /a/b/run.log this is /a/b, worked out now because the reply handler needs it as a
        // fallback.
        const std::string folder = QFileInfo(file).absolutePath().toStdString();
        QDBusConnection bus = options_.busAddress.empty()
                                  ? QDBusConnection::sessionBus()
                                  : QDBusConnection::connectToBus(QString::fromStdString(options_.busAddress),
                                                                  QStringLiteral("vestrel-file-revealer"));
        // Here the answer comes before reveal returns, so onAnswer must cope with being called
        // from inside it.
        if (!bus.isConnected()) {
            finish(RevealAnswer::noFileManager, "no session bus", folder);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes a list of URIs and a startup id, which stays empty. Full encoding turns
        // a space in the path into %20.
        call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
        const int timeout = static_cast<int>(options_.timeout.count());
        // The watcher has no parent and frees itself when finished, so it can outlive the
        // revealer.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeout));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [this, weak = std::weak_ptr<int>(alive_), folder](QDBusPendingCallWatcher* done) {
                             done->deleteLater();
                             // Must come before any use of the captured this: alive_ is the sole
                             // strong reference and goes away with the revealer.
                             if (weak.expired()) return;  // the revealer is gone
                             const QDBusError error = done->error();
                             // A successful reply leaves the name empty, which revealAnswerFor
                             // reads as shown.
                             const std::string name = done->isError() ? error.name().toStdString() : std::string();
                             finish(revealAnswerFor(name), error.message().toStdString(), folder);
                         });
    }

private:
    void finish(RevealAnswer answer, const std::string& why, const std::string& folder) {
        switch (answer) {
            case RevealAnswer::shown: break;
            case RevealAnswer::noFileManager:
                hostLog().info("No file manager answered ({}); opening the folder instead", why);
                options_.openFolder(folder);
                break;
            // A slow file manager may still act on the call, so opening the folder too could give
            // two windows.
            case RevealAnswer::noAnswer:
                hostLog().info("The file manager didn't answer in time ({}); nothing else is opened", why);
                break;
            case RevealAnswer::refused: hostLog().info("The file manager couldn't show the run log: {}", why); break;
        }
        if (options_.onAnswer) options_.onAnswer(answer);
    }

    FileRevealerOptions options_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // answers after the revealer went are dropped
};

}  // namespace

std::shared_ptr<FileChooser> makeQtFileChooser() { return std::make_shared<QtFileChooser>(); }

RevealAnswer revealAnswerFor(const std::string& errorName) {
    if (errorName.empty()) return RevealAnswer::shown;
    // These names mean nobody is there to take the call, so finish falls back to the folder; the
    // next group means no reply came in time.
    if (errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        errorName == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        errorName == "org.freedesktop.DBus.Error.UnknownMethod" || errorName == "org.freedesktop.DBus.Error.Disconnected")
        return RevealAnswer::noFileManager;
    if (errorName == "org.freedesktop.DBus.Error.NoReply" || errorName == "org.freedesktop.DBus.Error.Timeout" ||
        errorName == "org.freedesktop.DBus.Error.TimedOut")
        return RevealAnswer::noAnswer;
    // Any other error name, an unfamiliar one included, counts as a refusal and opens nothing.
    return RevealAnswer::refused;
}

std::shared_ptr<FileRevealer> makeDesktopFileRevealer(FileRevealerOptions options) {
    return std::make_shared<DesktopFileRevealer>(std::move(options));
}

}  // namespace vestrel
