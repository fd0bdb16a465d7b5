#pragma once
// What the agent views ask of the desktop, behind small ports so tests use
// doubles: choosing a file or folder, and showing a file in the desktop's
// file manager. Main actor only; neither waits on the desktop but for the
// modal dialog the owner answers.

#include <chrono>
#include <functional>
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
    // Asks for a file manager window with `path` selected; returns at once
    // and reports nothing.
    virtual void reveal(const std::string& path) = 0;
};

// How a file manager took a request to show a file.
enum class RevealAnswer {
    shown,          // a file manager answered
    noFileManager,  // none on the bus (or no bus): the folder is opened instead
    noAnswer,       // the call timed out: one may still open, so nothing else is opened
    refused,        // a file manager answered with an error
};

// The answer a D-Bus error name (empty: a reply) stands for.
RevealAnswer revealAnswerFor(const std::string& errorName);

struct FileRevealerOptions {
    std::string busAddress;  // empty: the session bus
    std::chrono::milliseconds timeout{25'000};
    // Opens a folder with the desktop's default handler (QDesktopServices by default).
    std::function<void(const std::string& folder)> openFolder;
    // Told each answer, on the main actor (tests).
    std::function<void(RevealAnswer)> onAnswer;
};

// Qt's own, non-native file dialog: it stays in this process, so the window
// masking that keeps the host's windows from viewers covers it too.
std::shared_ptr<FileChooser> makeQtFileChooser();

// org.freedesktop.FileManager1.ShowItems, called without waiting (the answer
// comes back to the main actor's event loop); only when no file manager is on
// the bus is the file's folder opened with the desktop's default handler
// instead, so the owner never gets two windows.
std::shared_ptr<FileRevealer> makeDesktopFileRevealer(FileRevealerOptions options = {});

}  // namespace vestrel
