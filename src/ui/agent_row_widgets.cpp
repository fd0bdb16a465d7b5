/*
 * Builds the list rows for commands and for their runs. Each constructor reads its record once,
 * lays out icons and shortened text lines from it and doesn't keep it, so later changes to the
 * record don't reach the row. Text from a record goes through agentRowText before it reaches a
 * label or tooltip. The rows change nothing themselves: a click on a command row or on Stop only
 * calls the function the creator passed in.
 */
#include "ui/agent_row_widgets.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "agents/agent_kind.hpp"
#include "ui/agent_rows.hpp"
#include "ui/buttons.hpp"
#include "ui/busy_indicator.hpp"
#include "ui/labels.hpp"
#include "ui/plain_text.hpp"
#include "ui/symbol_tile.hpp"
#include "ui/ui_style.hpp"

namespace vestrel {
namespace {

QString agentRowText(const std::string& text) { return plainDisplayText(text); }

// Text too long for the width is cut with an ellipsis, at the end unless the caller picks another
// mode.
ElidedLabel* lineLabel(const QString& text, TextStyle style, Tone tone, QWidget* parent,
                       Qt::TextElideMode mode = Qt::ElideRight) {
    auto* label = new ElidedLabel(text, parent);
    label->setElideMode(mode);
    applyText(label, style, tone);
    return label;
}

}  // namespace

AgentCommandRow::AgentCommandRow(const AgentCommand& command, std::function<void()> edit, QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("agentCommandRow"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(plainToolTip(agentRowText("Edit " + command.name)));
    // The callback is moved into the connection, which ends when the row is destroyed, so whatever
    // it captures must stay valid until then. An empty callback makes the click do nothing.
    connect(this, &QAbstractButton::clicked, this, [edit = std::move(edit)] {
        if (edit) edit();
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* tile = new SymbolTile({28, 8, false, 13, toneColor(Tone::tint), toneColor(Tone::tint, 0.14)}, this);
    tile->setObjectName(QStringLiteral("kindTile"));
    tile->setSymbol(agentKindSymbol(agentKind(command.program)));
    row->addWidget(tile, 0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* name = lineLabel(agentRowText(command.name), TextStyle::body, Tone::primary, this);
    name->setObjectName(QStringLiteral("name"));
    // Cutting in the middle keeps both the start and the end of the detail line readable when the
    // row is narrow.
    auto* detail = lineLabel(agentRowText(commandDetailLine(command)), TextStyle::caption, Tone::secondary, this,
                             Qt::ElideMiddle);
    detail->setObjectName(QStringLiteral("detail"));
    lines->addWidget(name);
    lines->addWidget(detail);
    row->addLayout(lines, 1);
    row->addSpacing(6);

    // The check runs once, while the row is built. A program installed or deleted afterwards
    // doesn't change the icon until a new row is made.
    if (const auto missing = missingProgramHelp(command)) {
        auto* warning = new SymbolIcon(16, 14, this);
        warning->setObjectName(QStringLiteral("missingProgram"));
        warning->setSymbol("exclamationmark.triangle.fill", toneColor(Tone::orange));
        warning->setToolTip(plainToolTip(agentRowText(*missing)));
        row->addWidget(warning, 0, Qt::AlignVCenter);
    }
    auto* chevron = new SymbolIcon(10, 10, this);
    chevron->setSymbol("chevron.right", toneColor(Tone::tertiary));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
}

// The layout alone decides the size; without one the hint is an invalid QSize, which tells Qt
// there is no preference.
QSize AgentCommandRow::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(); }

// QAbstractButton leaves painting to its subclasses, so this override is required. It draws only
// the highlight behind the row, as the labels and icons are child widgets that paint themselves.
// At rest it draws nothing.
void AgentCommandRow::paintEvent(QPaintEvent*) {
    if (!underMouse() && !isDown()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A press gives a stronger fill than hovering, 0.8 against 0.4, and wins when both apply.
    painter.setBrush(toneColor(Tone::quaternary, isDown() ? 0.8 : 0.4));
    painter.drawRoundedRect(rect().adjusted(-4, -2, 4, 2), 6, 6);
}

AgentRunRow::AgentRunRow(const AgentRunRecord& run, std::chrono::system_clock::time_point now,
                         std::function<void()> stop, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("agentRunRow"));
    setToolTip(plainToolTip(agentRowText(runHelpText(run))));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    // A status without a symbol is shown by the busy indicator instead. Both are aligned to the
    // top, beside the title and not centred on the three lines.
    const RunStatusIcon icon = runStatusIcon(run);
    if (icon.symbol) {
        auto* status = new SymbolIcon(18, 14, this);
        status->setObjectName(QStringLiteral("status"));
        status->setSymbol(*icon.symbol, toneColor(icon.tone));
        row->addWidget(status, 0, Qt::AlignTop);
    } else {
        auto* busy = new BusyIndicator(QSize(18, 16), 12, this);
        busy->setObjectName(QStringLiteral("running"));
        row->addWidget(busy, 0, Qt::AlignTop);
    }

    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* title = lineLabel(agentRowText(runTitleLine(run)), TextStyle::body, Tone::primary, this);
    title->setObjectName(QStringLiteral("title"));
    auto* instruction = lineLabel(agentRowText(firstNonEmptyLine(run.instruction)), TextStyle::caption, Tone::secondary, this);
    instruction->setObjectName(QStringLiteral("instruction"));
    // The time text is worked out from the moment passed in as now, so it doesn't advance while
    // the row is on screen.
    auto* time = lineLabel(agentRowText(runTimeLine(run, now)), TextStyle::caption2, Tone::tertiary, this);
    time->setObjectName(QStringLiteral("time"));
    lines->addWidget(title);
    lines->addWidget(instruction);
    lines->addWidget(time);
    row->addLayout(lines, 1);
    row->addSpacing(6);

    // A run without an outcome hasn't ended, so only then is there something to stop. A click
    // leaves the row as it is: the button stays until the row is replaced.
    if (!run.outcome) {
        auto* stopButton = makeButton(QStringLiteral("Stop"), ControlSize::small, false, this);
        stopButton->setObjectName(QStringLiteral("stop"));
        stopButton->setFlat(true);
        applyText(stopButton, TextStyle::caption, Tone::tint);
        connect(stopButton, &QPushButton::clicked, this, [stop = std::move(stop)] {
            if (stop) stop();
        });
        row->addWidget(stopButton, 0, Qt::AlignTop);
    }
}

}  // namespace vestrel
