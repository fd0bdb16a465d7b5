/*
 * Builds the agents controls once and keeps them in step with the model. A click or choice calls a
 * model method or opens the editor panel, and the handlers don't update the widgets themselves.
 * Changes come back through the observed properties, each tied to one sync method that reads the
 * model afresh. Command and run rows are thrown away and rebuilt on every such sync, while the
 * switch and the picker are updated in place with their signals blocked.
 */
#include "ui/agents_section.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "agents/program_resolution.hpp"
#include "model/host_model.hpp"
#include "ui/agent_command_editor.hpp"
#include "ui/agent_row_widgets.hpp"
#include "ui/agent_rows.hpp"
#include "ui/buttons.hpp"
#include "ui/desktop_ports.hpp"
#include "ui/labels.hpp"
#include "ui/switch_button.hpp"
#include "ui/symbol_catalog.hpp"
#include "ui/ui_style.hpp"

namespace vestrel {
namespace {

QString sectionText(const std::string& text) { return QString::fromStdString(text); }

// Removes every row of a rows container; they are rebuilt from the model.
void clearAgentRows(QWidget* container) {
    auto* layout = container->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // A rebuild can be started by a click inside one of these rows, so the widget is
            // deleted later, once control is back in the event loop. Until then it is hidden, so
            // old and new rows don't show together.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the layout item over to the caller; deleting it leaves the widget alone.
        delete item;
    }
}

QWidget* rowsContainer(const char* objectName, int spacing, QWidget* parent) {
    auto* container = new QWidget(parent);
    container->setObjectName(QString::fromLatin1(objectName));
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return container;
}

}  // namespace

AgentsSection::AgentsSection(std::shared_ptr<HostModel> model, AgentViewServices services, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), services_(std::move(services)) {
    setObjectName(QStringLiteral("agentsSection"));
    build();
    using P = HostModel::Property;
    // The widgets must be built by now, since the sync methods use their pointers unchecked. The
    // tokens live in a member declared after model_, so they are destroyed before the section lets
    // go of the model.
    observations_.push_back(model_->observe(P::agentsEnabled, [this] { syncEnabled(); }));
    observations_.push_back(model_->observe(P::agentCommands, [this] { syncCommands(); }));
    observations_.push_back(model_->observe(P::agentTimeLimit, [this] { syncTimeLimit(); }));
    observations_.push_back(model_->observe(P::agentRuns, [this] { syncRuns(); }));
    // Fills the widgets with the current values, without counting on an observer having run.
    syncEnabled();
    syncCommands();
    syncTimeLimit();
    syncRuns();
}

void AgentsSection::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // The switch and its two-line label.
    auto* switchRow = new QHBoxLayout;
    switchRow->setSpacing(8);
    auto* labels = new QVBoxLayout;
    labels->setSpacing(1);
    auto* title = new PlainLabel(QStringLiteral("Run commands from my devices"), this);
    applyText(title, TextStyle::body);
    auto* explanation =
        new PlainLabel(QStringLiteral("Only the commands listed here. What you type goes in as one argument."), this);
    explanation->setWrapping(true);
    applyText(explanation, TextStyle::caption, Tone::secondary);
    labels->addWidget(title);
    labels->addWidget(explanation);
    switchRow->addLayout(labels, 1);
    enabled_ = new SwitchButton(this, SwitchButton::Size::small);
    enabled_->setObjectName(QStringLiteral("agentsEnabled"));
    enabled_->setCheckable(true);
    switchRow->addWidget(enabled_, 0, Qt::AlignTop);
    column->addLayout(switchRow);
    // clicked comes from the owner's click and not from setChecked, so syncEnabled can't loop back
    // into the model.
    connect(enabled_, &QAbstractButton::clicked, this, [this](bool on) { model_->setAgentsEnabled(on); });

    // What shows only while agents are on.
    enabledBlock_ = new QWidget(this);
    enabledBlock_->setObjectName(QStringLiteral("agentsOn"));
    auto* onColumn = new QVBoxLayout(enabledBlock_);
    onColumn->setContentsMargins(0, 0, 0, 0);
    onColumn->setSpacing(10);
    hint_ = new PlainLabel(QStringLiteral("Add a command to start. Echo sends back what you type, to try it out."),
                           enabledBlock_);
    hint_->setObjectName(QStringLiteral("noCommandsHint"));
    hint_->setWrapping(true);
    applyText(hint_, TextStyle::caption, Tone::secondary);
    onColumn->addWidget(hint_);
    commandRows_ = rowsContainer("commandRows", 10, enabledBlock_);
    onColumn->addWidget(commandRows_);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    auto* add = new QToolButton(enabledBlock_);
    add->setObjectName(QStringLiteral("addCommand"));
    add->setText(QStringLiteral("Add Command"));
    add->setIcon(SymbolCatalog::icon("plus"));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setAutoRaise(true);
    add->setPopupMode(QToolButton::InstantPopup);
    add->setFont(textFont(TextStyle::caption));
    auto* menu = new QMenu(add);
    menu->setObjectName(QStringLiteral("addCommandMenu"));
    const auto& presets = addCommandPresetItems();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        QAction* action = menu->addAction(SymbolCatalog::icon(presets[i].symbol), sectionText(presets[i].label));
        action->setObjectName(sectionText("preset-" + std::string(presets[i].preset.rawValue())));
        // The index is captured by value, since i changes with the loop; it refers to the same
        // static list that addFromPreset reads.
        connect(action, &QAction::triggered, this, [this, i] { addFromPreset(i); });
    }
    menu->addSeparator();
    QAction* other = menu->addAction(SymbolCatalog::icon(kOtherCommandSymbol), QString::fromUtf8(kOtherCommandLabel));
    other->setObjectName(QStringLiteral("other"));
    connect(other, &QAction::triggered, this, [this] { addBlank(); });
    add->setMenu(menu);
    controls->addWidget(add);
    controls->addStretch(1);
    auto* stopAfter = new QLabel(QStringLiteral("Stop after"), enabledBlock_);
    stopAfter->setTextFormat(Qt::PlainText);
    applyText(stopAfter, TextStyle::caption);
    controls->addWidget(stopAfter);
    timeLimit_ = new QComboBox(enabledBlock_);
    timeLimit_->setObjectName(QStringLiteral("timeLimit"));
    timeLimit_->setFont(textFont(TextStyle::caption));
    timeLimit_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    controls->addWidget(timeLimit_);
    onColumn->addLayout(controls);
    // activated is sent for the owner's choice and not when syncTimeLimit changes the index in
    // code. The seconds travel as item data, so the label text is never parsed back.
    connect(timeLimit_, &QComboBox::activated, this, [this](int index) {
        const QVariant seconds = timeLimit_->itemData(index);
        if (seconds.isValid()) model_->setAgentTimeLimit(seconds.toLongLong());
    });
    column->addWidget(enabledBlock_);

    // Recent runs, whether agents are on or off.
    runsBlock_ = new QWidget(this);
    runsBlock_->setObjectName(QStringLiteral("recentRuns"));
    auto* runsColumn = new QVBoxLayout(runsBlock_);
    runsColumn->setContentsMargins(0, 2, 0, 0);
    runsColumn->setSpacing(8);
    auto* runsHeader = new QHBoxLayout;
    auto* runsTitle = new PlainLabel(QStringLiteral("Recent runs"), runsBlock_);
    applyText(runsTitle, TextStyle::caption, Tone::secondary);
    runsHeader->addWidget(runsTitle);
    runsHeader->addStretch(1);
    auto* showLogButton = makeButton(QStringLiteral("Show Log"), ControlSize::small, false, runsBlock_);
    showLogButton->setObjectName(QStringLiteral("showLog"));
    showLogButton->setFlat(true);
    applyText(showLogButton, TextStyle::caption, Tone::tint);
    connect(showLogButton, &QPushButton::clicked, this, [this] { showLog(); });
    runsHeader->addWidget(showLogButton);
    runsColumn->addLayout(runsHeader);
    runRows_ = rowsContainer("runRows", 8, runsBlock_);
    runsColumn->addWidget(runRows_);
    column->addWidget(runsBlock_);
}

void AgentsSection::syncEnabled() {
    // setChecked would otherwise emit toggled for a change that came from the model.
    const QSignalBlocker blocker(enabled_);
    enabled_->setChecked(model_->agentsEnabled());
    enabledBlock_->setVisible(model_->agentsEnabled());
}

// An empty list brings in the hint and hides the rows container, which as a visible empty widget
// would still cost a 10 pixel gap in the column.
void AgentsSection::syncCommands() {
    const auto& commands = model_->agentCommands();
    hint_->setVisible(commands.empty());
    clearAgentRows(commandRows_);
    for (const AgentCommand& command : commands) {
        // Each callback holds its own copy of the command, so it doesn't depend on the model's
        // list staying unchanged until the click.
        auto* row = new AgentCommandRow(command, [this, command] { openEditor(command, false); }, commandRows_);
        commandRows_->layout()->addWidget(row);
        // A child added to a parent that is already visible has to be shown explicitly.
        row->show();
    }
    commandRows_->setVisible(!commands.empty());
}

void AgentsSection::syncTimeLimit() {
    // Clearing and refilling move the current index, which would emit change signals without the
    // blocker.
    const QSignalBlocker blocker(timeLimit_);
    const std::int64_t stored = model_->agentTimeLimit();
    timeLimit_->clear();
    for (const TimeLimitChoice& choice : timeLimitChoices(stored)) {
        timeLimit_->addItem(sectionText(choice.label), QVariant::fromValue<qlonglong>(choice.seconds));
        // timeLimitChoices always includes the stored value, so one item matches. With 900 stored
        // it is the fourth item added, and count() - 1 selects index 3.
        if (choice.seconds == stored) timeLimit_->setCurrentIndex(timeLimit_->count() - 1);
    }
}

void AgentsSection::syncRuns() {
    const auto& runs = model_->agentRuns();
    runsBlock_->setVisible(!runs.empty());
    clearAgentRows(runRows_);
    // One reading of the clock serves all rows, so their relative times agree. now must hold a
    // function; unlike panel and revealer it is used without a check.
    const auto now = services_.now();
    for (std::size_t i = 0; i < runs.size() && i < kRecentRunRows; ++i) {
        // Stop needs just the id, copied here because the run list may have changed by the time of
        // the click.
        const Uuid id = runs[i].id;
        auto* row = new AgentRunRow(runs[i], now, [this, id] { model_->stopAgentRun(id); }, runRows_);
        runRows_->layout()->addWidget(row);
        row->show();
    }
}

void AgentsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Time passing doesn't change agentRuns, so no observer would refresh the relative times.
    syncRuns();
}

void AgentsSection::openEditor(const AgentCommand& command, bool isNew) {
    // Without a panel the request is dropped. isNew is false for a row's command and true for one
    // started from a preset or blank.
    if (services_.panel) services_.panel->show(model_, command, isNew);
}

void AgentsSection::addFromPreset(std::size_t index) {
    const auto& presets = addCommandPresetItems();
    // The method is public, so an index from outside the menu may be past the end; it opens
    // nothing.
    if (index >= presets.size()) return;
    openEditor(presets[index].preset.command(homeDirectory()), true);
}

void AgentsSection::addBlank() { openEditor(blankAgentCommand(homeDirectory()), true); }

void AgentsSection::showLog() {
    if (services_.revealer) services_.revealer->reveal(services_.runLogFile.string());
}

}  // namespace vestrel
