#pragma once
// AgentCommandEditor: the form in which the owner adds, changes or removes
// one agent command; AgentCommandPanel: the floating panel that shows it.
//
// The editor loads its command once, when it is made; after that only the
// owner's typing and choices change its fields (a model change while the
// owner types never touches them). It reads the model's list when it saves
// and changes the model only through saveAgentCommand and removeAgentCommand.
// Main actor only.

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agents/agent_command.hpp"
#include "ui/agent_command_form.hpp"
#include "ui/window_holder.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vestrel {

class FileChooser;
class HostModel;
class PlainLabel;
class SymbolTile;

class AgentCommandEditor : public QWidget {
public:
    AgentCommandEditor(std::shared_ptr<HostModel> model, AgentCommand original, bool isNew,
                       std::shared_ptr<FileChooser> chooser, std::function<void()> close, QWidget* parent = nullptr);

    AgentCommandForm form() const;
    const std::optional<std::string>& problem() const { return problem_; }

    // The buttons' actions, as the owner triggers them.
    void save();
    void remove();
    void cancel();
    void chooseProgram();
    void chooseFolder();

private:
    void buildLayout();
    void fieldsEdited();
    void setProblem(std::optional<std::string> problem);

    std::shared_ptr<HostModel> model_;
    AgentCommand original_;
    bool isNew_;
    std::shared_ptr<FileChooser> chooser_;
    std::function<void()> close_;
    std::optional<std::string> problem_;

    SymbolTile* kindTile_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* program_ = nullptr;
    QLineEdit* arguments_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QLabel* preview_ = nullptr;
    PlainLabel* hint_ = nullptr;
    QWidget* problemRow_ = nullptr;
    PlainLabel* problemText_ = nullptr;
};

// The one editor panel of the application (its owner keeps it for the
// process's life): created on the first show, hidden by the editor's close,
// and given a new editor on every show, so nothing typed survives.
class AgentCommandPanel {
public:
    explicit AgentCommandPanel(std::shared_ptr<FileChooser> chooser);

    void show(std::shared_ptr<HostModel> model, const AgentCommand& command, bool isNew);
    void hide();

    QWidget* window() const { return holder_.window(); }
    AgentCommandEditor* editor() const;
    bool isVisible() const { return holder_.isVisible(); }

private:
    std::shared_ptr<FileChooser> chooser_;
    WindowHolder holder_;
};

}  // namespace vestrel
