/*
 * Shows the readiness checklist as a header with a summary and a list of rows that folds away.
 * Changes to four model properties and clicks on the header both end in sync(), which computes the
 * entries afresh, updates the summary and chevron, and replaces all rows. expanded_ is the one
 * piece of view state kept here; the rest is read from the model each time. The relay row's button
 * runs the callback given at construction, and onResize tells the owner when folding has changed
 * the height.
 */
#include "ui/readiness_section.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/host_model.hpp"
#include "ui/buttons.hpp"
#include "ui/labels.hpp"
#include "ui/menu_rows.hpp"
#include "ui/readiness_items.hpp"
#include "ui/symbol_tile.hpp"
#include "ui/ui_style.hpp"

namespace vestrel {
namespace {

// The header: a flat button over the whole row.
class HeaderButton : public QAbstractButton {
public:
    explicit HeaderButton(QWidget* parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }
    // The size follows the labels laid out inside the button, as it has no text or icon of its
    // own.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    // QAbstractButton leaves painting pure virtual, so an override is required; the child widgets
    // draw all that is seen.
    void paintEvent(QPaintEvent*) override {}
};

// Builds one row owned by `parent`. The detail line and the button are created only when the entry
// has them, so `action` is unused for an entry without button text.
QWidget* checklistRow(const ChecklistItem& item, const std::function<void()>& action, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromStdString("checklist-" + item.id));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const ChecklistSymbol symbol = checklistSymbol(item);
    auto* icon = new SymbolIcon(18, 14, row);
    icon->setObjectName(QStringLiteral("status"));
    icon->setSymbol(symbol.symbol, toneColor(symbol.tone));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* title = new PlainLabel(QString::fromStdString(item.title), row);
    title->setObjectName(QStringLiteral("title"));
    title->setWrapping(true);
    applyText(title, TextStyle::body);
    lines->addWidget(title);
    if (item.detail) {
        auto* detail = new PlainLabel(QString::fromStdString(*item.detail), row);
        detail->setObjectName(QStringLiteral("detail"));
        detail->setWrapping(true);
        applyText(detail, TextStyle::caption, Tone::secondary);
        lines->addWidget(detail);
    }
    layout->addLayout(lines, 1);
    layout->addSpacing(6);
    if (!item.button.empty()) {
        auto* button = makeButton(QString::fromStdString(item.button), ControlSize::small, false, row);
        button->setObjectName(QStringLiteral("button"));
        button->setFlat(true);
        applyText(button, TextStyle::caption, Tone::tint);
        // The action is copied into the lambda because the parameter is a reference that may not
        // outlive this call. With the row as context, the connection ends when the row is
        // destroyed.
        QObject::connect(button, &QPushButton::clicked, row, [action] {
            if (action) action();
        });
        layout->addWidget(button, 0, Qt::AlignTop);
    }
    return row;
}

}  // namespace

ReadinessSection::ReadinessSection(std::shared_ptr<HostModel> model, std::function<void()> setUpRelay, bool expanded,
                                   QWidget* parent)
    : QWidget(parent), model_(std::move(model)), setUpRelay_(std::move(setUpRelay)), expanded_(expanded) {
    setObjectName(QStringLiteral("readinessSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    header_ = new HeaderButton(this);
    header_->setObjectName(QStringLiteral("checklistHeader"));
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(5);
    headerRow->addWidget(makeSectionTitle(QString::fromUtf8(kChecklistTitle), header_));
    chevron_ = new SymbolIcon(10, 9, header_);
    chevron_->setSymbol("chevron.right", toneColor(Tone::tertiary));
    headerRow->addWidget(chevron_, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    summary_ = new PlainLabel({}, header_);
    summary_->setObjectName(QStringLiteral("checklistSummary"));
    headerRow->addWidget(summary_);
    column->addWidget(header_);
    // Toggles from the current expanded_ value, so clicks and outside calls to setExpanded() stay
    // in step.
    connect(header_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });

    rows_ = new QWidget(this);
    rows_->setObjectName(QStringLiteral("checklistRows"));
    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(10);
    column->addWidget(rows_);

    using P = HostModel::Property;
    // These are the four facts that checklistItems() reads, so a change in one of them refreshes
    // the list. A new fact there needs its property added here too.
    for (P property : {P::readiness, P::relayState, P::canRecordScreen, P::canControl}) {
        observations_.push_back(model_->observe(property, [this] { sync(); }));
    }
    // Called directly and not through setExpanded(), so the first layout does not trigger
    // onResize.
    sync();
}

void ReadinessSection::setExpanded(bool expanded) {
    // Setting the present state again does nothing, which spares a rebuild and a needless
    // onResize. On a real change sync() runs first, so the callback sees the rows already shown or
    // hidden.
    if (expanded == expanded_) return;
    expanded_ = expanded;
    sync();
    if (onResize) onResize();
}

// The rows are rebuilt even while folded, so opening the section shows current entries. The
// summary in the header stays right in both states.
void ReadinessSection::sync() {
    const auto items = checklistItems(
        {model_->readiness(), model_->relayState(), model_->canRecordScreen(), model_->canControl()});
    const ChecklistSummary summary = checklistSummary(checklistCount(items));
    summary_->setPlainText(QString::fromStdString(summary.text));
    applyText(summary_, TextStyle::caption, summary.tone);
    chevron_->setRotation(expanded_ ? 90 : 0);

    auto* layout = rows_->layout();
    // takeAt() hands over the layout item, which is deleted here, but that item does not own its
    // widget, so the row needs its own removal. deleteLater() lets a row survive until control
    // returns to the event loop, in case this runs from a click on its button. Hiding it first
    // keeps the old row from showing beside the new ones.
    while (QLayoutItem* old = layout->takeAt(0)) {
        if (QWidget* widget = old->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete old;
    }
    for (const ChecklistItem& item : items) {
        // Matched by the entry's id, so renaming "relay" in the checklist would leave its button
        // doing nothing.
        const std::function<void()> action = item.id == "relay" ? setUpRelay_ : std::function<void()>{};
        QWidget* row = checklistRow(item, action, rows_);
        layout->addWidget(row);
        // A child added to a parent that is already visible starts hidden, so it is shown
        // explicitly. While rows_ itself is hidden, the row stays out of sight.
        row->show();
    }
    rows_->setVisible(expanded_);
}

}  // namespace vestrel
