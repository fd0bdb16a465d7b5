#pragma once
// The agents section's two rows. AgentCommandRow: one command as a button
// (kind tile, name, detail line, a warning when its program is missing) that
// opens the editor. AgentRunRow: one recent run with its status, its first
// line of text, when it started and how it ended, and Stop while it runs.
// Both show outside text (device names, what a viewer typed, messages) as
// plain text only. Main actor only.

#include <QAbstractButton>
#include <QWidget>

#include <chrono>
#include <functional>

#include "agents/agent_command.hpp"
#include "agents/agent_run_record.hpp"

namespace vestrel {

class AgentCommandRow : public QAbstractButton {
public:
    AgentCommandRow(const AgentCommand& command, std::function<void()> edit, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class AgentRunRow : public QWidget {
public:
    AgentRunRow(const AgentRunRecord& run, std::chrono::system_clock::time_point now, std::function<void()> stop,
                QWidget* parent = nullptr);
};

}  // namespace vestrel
