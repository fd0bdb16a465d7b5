#pragma once
// AgentsSection: the menu window's agent controls. The switch turns agents on
// and off, the command rows open the editor, "Add Command" starts a new
// command from a preset or blank, "Stop after" sets the time limit, and the
// recent runs show with a Stop button while they run.
//
// It follows the model: built once, updated in place when agentsEnabled,
// agentCommands, agentTimeLimit or agentRuns change (under signal blockers),
// and it writes back only from the owner's own clicks and choices.
// Main actor only.

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "agents/agent_command.hpp"
#include "model/observation.hpp"

class QComboBox;
class QVBoxLayout;

namespace vestrel {

class AgentCommandPanel;
class FileRevealer;
class HostModel;
class PlainLabel;
class SwitchButton;

struct AgentViewServices {
    std::shared_ptr<AgentCommandPanel> panel;  // the application's one editor panel
    std::shared_ptr<FileRevealer> revealer;
    std::filesystem::path runLogFile;
    // The moment relative start times are measured from.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class AgentsSection : public QWidget {
public:
    AgentsSection(std::shared_ptr<HostModel> model, AgentViewServices services, QWidget* parent = nullptr);

    // Starts a new command from a preset item (by its index in the "Add
    // Command" menu) or blank, as the menu's items do.
    void addFromPreset(std::size_t index);
    void addBlank();
    void showLog();

protected:
    // Run rows say how long ago each run started: recomputed each time the
    // menu shows.
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void syncEnabled();
    void syncCommands();
    void syncTimeLimit();
    void syncRuns();
    void openEditor(const AgentCommand& command, bool isNew);

    std::shared_ptr<HostModel> model_;
    AgentViewServices services_;
    std::vector<ObservationToken> observations_;

    SwitchButton* enabled_ = nullptr;
    QWidget* enabledBlock_ = nullptr;
    PlainLabel* hint_ = nullptr;
    QWidget* commandRows_ = nullptr;
    QComboBox* timeLimit_ = nullptr;
    QWidget* runsBlock_ = nullptr;
    QWidget* runRows_ = nullptr;
};

}  // namespace vestrel
