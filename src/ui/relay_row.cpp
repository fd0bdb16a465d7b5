/*
 * Shows the relay status line and, below it, an editor that opens and closes. Status flows from
 * the model through relayRowStatus into the labels, both on each observed change and when the
 * editor opens or closes. The draft flows the other way: every edit is checked, and only save()
 * passes it to the model. The two paths share just editing_, which decides the toggle's label and
 * whether the editor shows.
 */
#include "ui/relay_row.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/host_model.hpp"
#include "ui/buttons.hpp"
#include "ui/labels.hpp"
#include "ui/plain_text.hpp"
#include "ui/relay_row_state.hpp"
#include "ui/symbol_tile.hpp"
#include "ui/ui_style.hpp"

namespace vestrel {

RelayRow::RelayRow(std::shared_ptr<HostModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("relayRow"));
    // The widgets must exist before anything can call syncStatus(), which writes to them
    // unconditionally.
    build();
    using P = HostModel::Property;
    for (P property : {P::relayURL, P::relayState, P::relaySetUpBy, P::addresses}) {
        observations_.push_back(model_->observe(property, [this] { syncStatus(); }));
    }
    // Fills the row once by hand, so it doesn't depend on a first change arriving from the model.
    syncStatus();
}

void RelayRow::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* status = new QHBoxLayout;
    status->setSpacing(10);
    symbol_ = new SymbolIcon(18, 16, this);
    symbol_->setObjectName(QStringLiteral("relaySymbol"));
    status->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    title_ = new ElidedLabel({}, this);
    title_->setObjectName(QStringLiteral("relayTitle"));
    applyText(title_, TextStyle::body);
    detail_ = new PlainLabel({}, this);
    detail_->setObjectName(QStringLiteral("relayDetail"));
    detail_->setWrapping(true);
    lines->addWidget(title_);
    lines->addWidget(detail_);
    status->addLayout(lines, 1);
    toggle_ = makeButton({}, ControlSize::small, false, this);
    toggle_->setObjectName(QStringLiteral("relayToggle"));
    toggle_->setFlat(true);
    applyText(toggle_, TextStyle::caption, Tone::tint);
    // One button both opens and cancels. Cancelling leaves the model alone, and the abandoned
    // draft is overwritten the next time the editor opens.
    connect(toggle_, &QPushButton::clicked, this, [this] { setEditing(!editing_); });
    status->addWidget(toggle_, 0, Qt::AlignVCenter);
    column->addLayout(status);

    editor_ = new QWidget(this);
    editor_->setObjectName(QStringLiteral("relayEditor"));
    auto* editorColumn = new QVBoxLayout(editor_);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    editorColumn->setSpacing(8);
    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(6);
    draft_ = new QLineEdit(editor_);
    draft_->setObjectName(QStringLiteral("relayDraft"));
    draft_->setPlaceholderText(QString::fromUtf8(RelayRowText::placeholder));
    draft_->setFont(textFont(TextStyle::body));
    fieldRow->addWidget(draft_, 1);
    save_ = makeButton(QStringLiteral("Save"), ControlSize::small, false, editor_);
    save_->setObjectName(QStringLiteral("relaySave"));
    fieldRow->addWidget(save_);
    editorColumn->addLayout(fieldRow);
    draftProblem_ = new PlainLabel({}, editor_);
    draftProblem_->setObjectName(QStringLiteral("relayDraftProblem"));
    draftProblem_->setWrapping(true);
    applyText(draftProblem_, TextStyle::caption, Tone::orange);
    editorColumn->addWidget(draftProblem_);
    auto* explanation = new PlainLabel(QString::fromUtf8(RelayRowText::explanation), editor_);
    explanation->setWrapping(true);
    applyText(explanation, TextStyle::caption, Tone::secondary);
    editorColumn->addWidget(explanation);
    // Starts closed, to agree with editing_ being false; setEditing() returns early when the two
    // already match.
    editor_->hide();
    column->addWidget(editor_);

    connect(draft_, &QLineEdit::textChanged, this, [this] { syncDraftProblem(); });
    connect(draft_, &QLineEdit::returnPressed, this, [this] { save(); });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
}

void RelayRow::syncStatus() {
    // Filled by position, so the order here must follow the fields of RelayRowFacts.
    const RelayRowFacts facts{model_->relayURL(), model_->relayState(), model_->relaySetUpBy(), model_->addresses(),
                              model_->relayRoomName()};
    const RelayRowStatus status = relayRowStatus(facts);
    symbol_->setSymbol(status.symbol, toneColor(status.symbolTone));
    title_->setText(plainDisplayText(status.title));
    detail_->setPlainText(plainDisplayText(status.detail));
    applyText(detail_, TextStyle::caption, status.detailIsProblem ? Tone::orange : Tone::secondary);
    toggle_->setText(QString::fromStdString(relayRowButtonLabel(editing_, model_->relayURL())));
}

// Keeps the message and the Save button in step: with a problem the message shows and Save is
// disabled, without one the label is hidden and takes no room in the layout.
void RelayRow::syncDraftProblem() {
    const auto problem = relayDraftProblem(draft_->text().toStdString());
    draftProblem_->setPlainText(problem ? QString::fromStdString(*problem) : QString());
    draftProblem_->setVisible(problem.has_value());
    save_->setEnabled(!problem);
}

void RelayRow::setEditing(bool editing) {
    // Asking for the state it is already in does nothing, so a second setEditing(true) can't
    // reload the field over what was typed.
    if (editing == editing_) return;
    editing_ = editing;
    if (editing_) {
        draft_->setText(QString::fromStdString(model_->relayURL()));
        // Called directly because textChanged fires only if the text differs: opening with an
        // empty link on a still empty field would otherwise leave the message and Save unchecked.
        syncDraftProblem();
    }
    editor_->setVisible(editing_);
    // Runs after editing_ has changed, since the toggle's label is made from it.
    syncStatus();
    if (onResize) onResize();
}

void RelayRow::save() {
    const std::string draft = draft_->text().toStdString();
    // Checked again here because Return in the field calls save() too, even while the Save button
    // is disabled.
    if (relayDraftProblem(draft)) return;
    model_->applyRelayURL(draft);
    // Closes after the model has the new link, so the label is worked out from the model as it
    // stands after the call.
    setEditing(false);
}

}  // namespace vestrel
