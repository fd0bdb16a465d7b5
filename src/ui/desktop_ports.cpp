#include "ui/desktop_ports.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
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
            dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        }
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
        return QFileInfo(files.front()).absoluteFilePath().toStdString();
    }
};

class DesktopFileRevealer final : public FileRevealer {
public:
    void reveal(const std::string& path) override {
        const QString file = QString::fromStdString(path);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage) return;
        hostLog().info("No file manager answered ({}); opening the folder instead", reply.errorName().toStdString());
        const QString folder = QFileInfo(file).absolutePath();
        if (!QDir(folder).exists()) return;
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
};

}  // namespace

std::shared_ptr<FileChooser> makeQtFileChooser() { return std::make_shared<QtFileChooser>(); }

std::shared_ptr<FileRevealer> makeDesktopFileRevealer() { return std::make_shared<DesktopFileRevealer>(); }

}  // namespace vestrel
