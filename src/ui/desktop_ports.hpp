#pragma once
// What the agent views ask of the desktop, behind small ports so tests use
// doubles: choosing a file or folder, and showing a file in the desktop's
// file manager. Main actor only.

#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace vestrel {

struct FileChoice {
    enum class Kind { file, folder };
    Kind kind = Kind::file;
    std::string message;      // what to choose, shown as the dialog's title
    std::string startFolder;  // where the dialog opens
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Runs modally over `parent`; the chosen absolute path, or none when the
    // owner cancels.
    virtual std::optional<std::string> choose(QWidget* parent, const FileChoice& choice) = 0;
};

class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // Opens a file manager window with `path` selected; reports nothing.
    virtual void reveal(const std::string& path) = 0;
};

// Qt's own, non-native file dialog: it stays in this process, so the window
// masking that keeps the host's windows from viewers covers it too.
std::shared_ptr<FileChooser> makeQtFileChooser();

// org.freedesktop.FileManager1.ShowItems on the session bus; when no file
// manager answers, the file's folder is opened with the desktop's default
// handler instead.
std::shared_ptr<FileRevealer> makeDesktopFileRevealer();

}  // namespace vestrel
