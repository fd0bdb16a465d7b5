/*
 * Builds the command form, fills it once from the command it was given, and turns later edits into
 * a saved, removed or abandoned command. The four line edits hold the state: each text change,
 * typed or set by code, runs fieldsEdited, which reads them through form() and refreshes the icon,
 * preview and hint. Saving passes the same form to checkForm, then either shows the problem or
 * writes to the model and calls the close callback. The panel makes a fresh editor for each show
 * and supplies its own hide as that callback.
 */
#include "ui/agent_command_editor.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "agents/agent_kind.hpp"
#include "agents/program_resolution.hpp"
#include "model/host_model.hpp"
#include "ui/agent_rows.hpp"
#include "ui/buttons.hpp"
#include "ui/desktop_ports.hpp"
#include "ui/labels.hpp"
#include "ui/symbol_tile.hpp"
#include "ui/ui_style.hpp"

namespace vestrel {
namespace {

QString editorText(const std::string& text) { return QString::fromStdString(text); }

// The preview's box: a rounded rectangle in the quaternary fill.
class PreviewBox : public QWidget {
public:
    explicit PreviewBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(toneColor(Tone::quaternary, 0.5));
        painter.drawRoundedRect(rect(), 8, 8);
    }
};

// The object name matters beyond styling: AgentCommandPanel::show finds the Name field by it, and
// without a match the field gets no focus.
QLineEdit* makeField(const char* objectName, const char* placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(objectName));
    field->setPlaceholderText(QString::fromUtf8(placeholder));
    field->setFont(textFont(TextStyle::body));
    return field;
}

QLabel* makeFieldLabel(const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    applyText(label, TextStyle::body);
    return label;
}

}  // namespace

// The command is moved into a member, so the editor works on its own copy. buildLayout has to run
// before the fields are filled, because it creates them and connects their textChanged signals,
// and it reads isNew_ to choose the title and buttons.
AgentCommandEditor::AgentCommandEditor(std::shared_ptr<HostModel> model, AgentCommand original, bool isNew,
                                       std::shared_ptr<FileChooser> chooser, std::function<void()> close,
                                       QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      original_(std::move(original)),
      isNew_(isNew),
      chooser_(std::move(chooser)),
      close_(std::move(close)) {
    setObjectName(QStringLiteral("agentCommandEditor"));
    buildLayout();

    // Load: once, here, so a later show or focus change never overwrites typing.
    const AgentCommandForm loaded = formForCommand(original_);
    name_->setText(editorText(loaded.name));
    program_->setText(editorText(loaded.program));
    arguments_->setText(editorText(loaded.arguments));
    folder_->setText(editorText(loaded.folder));
    // setText emits textChanged only when the text differs, so a command with four empty fields
    // would emit nothing. This call gives the icon, preview and hint their first values in that
    // case too.
    fieldsEdited();
    setProblem(loadProblem(loaded));
}

// Runs once, from the constructor. The widgets have the editor or a box inside it as parent, so Qt
// deletes them together with it. The fields are connected near the end, when everything
// fieldsEdited touches exists.
void AgentCommandEditor::buildLayout() {
    setFixedWidth(Metrics::editorWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    // Header: the kind icon follows the Program field.
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    kindTile_ = new SymbolTile({48, 0, true, 22, toneColor(Tone::tint), toneColor(Tone::tint, 0.12)}, this);
    kindTile_->setObjectName(QStringLiteral("kindTile"));
    header->addWidget(kindTile_, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* title = new PlainLabel(isNew_ ? QStringLiteral("Add a Command") : QStringLiteral("Edit Command"), this);
    title->setObjectName(QStringLiteral("title"));
    applyText(title, textFont(TextStyle::title3, QFont::DemiBold));
    auto* subtitle = new PlainLabel(
        QStringLiteral("Your devices can run it, with what you type added as its last argument."), this);
    subtitle->setWrapping(true);
    applyText(subtitle, TextStyle::callout, Tone::secondary);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    column->addLayout(header);

    // The four fields.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    name_ = makeField("name", "Claude Code", this);
    program_ = makeField("program", AgentEditorText::programPlaceholder, this);
    arguments_ = makeField("arguments", "-p", this);
    folder_ = makeField("folder", "~/Projects", this);
    auto* chooseProgramButton = makeButton(QStringLiteral("Choose\u2026"), ControlSize::regular, false, this);
    chooseProgramButton->setObjectName(QStringLiteral("chooseProgram"));
    auto* chooseFolderButton = makeButton(QStringLiteral("Choose\u2026"), ControlSize::regular, false, this);
    chooseFolderButton->setObjectName(QStringLiteral("chooseFolder"));
    // The row starts without a parent, and adding it to the grid hands it over. The stretch of 1
    // gives spare width to the field, so the button keeps its natural size.
    auto withButton = [this](QLineEdit* field, QPushButton* button) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(field, 1);
        row->addWidget(button);
        return row;
    };
    grid->addWidget(makeFieldLabel("Name", this), 0, 0);
    grid->addWidget(name_, 0, 1);
    grid->addWidget(makeFieldLabel("Program", this), 1, 0);
    grid->addLayout(withButton(program_, chooseProgramButton), 1, 1);
    grid->addWidget(makeFieldLabel("Arguments", this), 2, 0);
    grid->addWidget(arguments_, 2, 1);
    grid->addWidget(makeFieldLabel("Folder", this), 3, 0);
    grid->addLayout(withButton(folder_, chooseFolderButton), 3, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    // Preview and hint.
    auto* previewBlock = new QVBoxLayout;
    previewBlock->setSpacing(6);
    auto* box = new PreviewBox(this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(10, 10, 10, 10);
    preview_ = new QLabel(box);
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setTextFormat(Qt::PlainText);  // the owner's own text, shown exactly
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    preview_->setWordWrap(true);
    applyText(preview_, monospacedFont(textStyleMetrics(TextStyle::callout).pixelSize));
    boxLayout->addWidget(preview_);
    previewBlock->addWidget(box);
    hint_ = new PlainLabel({}, this);
    hint_->setObjectName(QStringLiteral("hint"));
    hint_->setWrapping(true);
    previewBlock->addWidget(hint_);
    column->addLayout(previewBlock);

    // The problem, while there is one.
    problemRow_ = new QWidget(this);
    problemRow_->setObjectName(QStringLiteral("problemRow"));
    auto* problemLayout = new QHBoxLayout(problemRow_);
    problemLayout->setContentsMargins(0, 0, 0, 0);
    problemLayout->setSpacing(6);
    auto* warning = new SymbolIcon(16, 14, problemRow_);
    warning->setSymbol("exclamationmark.triangle.fill", toneColor(Tone::orange));
    problemLayout->addWidget(warning, 0, Qt::AlignTop);
    problemText_ = new PlainLabel({}, problemRow_);
    problemText_->setObjectName(QStringLiteral("problem"));
    problemText_->setWrapping(true);
    applyText(problemText_, TextStyle::callout, Tone::orange);
    problemLayout->addWidget(problemText_, 1);
    problemRow_->hide();
    column->addWidget(problemRow_);

    // Buttons.
    auto* buttons = new QHBoxLayout;
    if (!isNew_) {
        auto* removeButton = makeButton(QStringLiteral("Remove"), ControlSize::large, false, this);
        removeButton->setObjectName(QStringLiteral("remove"));
        applyText(removeButton, removeButton->font(), Tone::red);
        connect(removeButton, &QPushButton::clicked, this, [this] { remove(); });
        buttons->addWidget(removeButton);
    }
    buttons->addStretch(1);
    auto* cancelButton = makeButton(QStringLiteral("Cancel"), ControlSize::large, false, this);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    auto* saveButton = makeButton(isNew_ ? QStringLiteral("Add") : QStringLiteral("Save"), ControlSize::large, true, this);
    saveButton->setObjectName(QStringLiteral("save"));
    buttons->addWidget(cancelButton);
    buttons->addWidget(saveButton);
    column->addLayout(buttons);

    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    connect(chooseProgramButton, &QPushButton::clicked, this, [this] { chooseProgram(); });
    connect(chooseFolderButton, &QPushButton::clicked, this, [this] { chooseFolder(); });
    for (QLineEdit* field : {name_, program_, arguments_, folder_}) {
        // textChanged also fires for setText, unlike textEdited, so a path put in by a chooser
        // updates the preview just as typing does.
        connect(field, &QLineEdit::textChanged, this, [this] { fieldsEdited(); });
    }
    // Return saves and Escape cancels from anywhere in the panel.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Qt treats the main Return key and the keypad's Enter as different keys, so each gets its
        // own shortcut. A QShortcut covers its parent's whole window by default, so it works while
        // a field has the focus.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] { save(); });
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { cancel(); });
}

// Returns the text exactly as it stands, spaces included. Trimming, splitting and resolving are
// left to the form functions, so the preview and the save start from the same input.
AgentCommandForm AgentCommandEditor::form() const {
    return {name_->text().toStdString(), program_->text().toStdString(), arguments_->text().toStdString(),
            folder_->text().toStdString()};
}

// Recomputes everything from the current text instead of tracking which field changed. It leaves
// the problem row alone: an earlier message stays while the owner types, until a choice clears it
// or a failed save replaces it.
void AgentCommandEditor::fieldsEdited() {
    const AgentCommandForm current = form();
    kindTile_->setSymbol(agentKindSymbol(agentKind(current.program)));
    preview_->setText(editorText(commandPreview(current)));
    const KindHint hint = kindHint(current.program);
    hint_->setPlainText(editorText(hint.text));
    applyText(hint_, TextStyle::caption, hint.tone);
}

// Keeps the stored problem, its text and the row's visibility in step; nullopt clears the text and
// hides the row. The window is then resized, because the row adds or frees height. In the
// constructor of an editor without a parent, window() is the editor itself.
void AgentCommandEditor::setProblem(std::optional<std::string> problem) {
    problem_ = std::move(problem);
    problemText_->setPlainText(problem_ ? editorText(*problem_) : QString());
    problemRow_->setVisible(problem_.has_value());
    if (window()) window()->adjustSize();
}

// Checks against the model's list as it is now, not as it was when the form opened, so a name
// taken meanwhile is still caught. On failure nothing is stored and the form stays open with the
// typing intact.
void AgentCommandEditor::save() {
    const FormCheck check = checkForm(form(), original_, model_->agentCommands());
    if (!check.command) {
        setProblem(check.problem);
        return;
    }
    model_->saveAgentCommand(*check.command);
    if (close_) close_();
}

void AgentCommandEditor::remove() {
    // A new command gets no Remove button, but this method is public, so the case is refused here
    // as well.
    if (isNew_) return;
    model_->removeAgentCommand(original_.id);
    if (close_) close_();
}

void AgentCommandEditor::cancel() {
    if (close_) close_();
}

void AgentCommandEditor::chooseProgram() {
    const auto chosen = chooser_->choose(
        window(), {FileChoice::Kind::file, AgentEditorText::programChooserMessage,
                   programChooserFolder(program_->text().toStdString())});
    // Without a choice, the fields and any problem on show stay as they were.
    if (!chosen) return;
    program_->setText(editorText(*chosen));
    // Suggests a name only when the field is completely empty, so typed text, even a single space,
    // is kept. Choosing /usr/local/bin/claude gives the last component claude, which
    // capitalisedWords turns into Claude.
    if (name_->text().isEmpty()) name_->setText(editorText(capitalisedWords(lastPathComponent(*chosen))));
    setProblem(std::nullopt);
}

void AgentCommandEditor::chooseFolder() {
    const auto chosen = chooser_->choose(
        window(), {FileChoice::Kind::folder, AgentEditorText::folderChooserMessage,
                   folderChooserFolder(folder_->text().toStdString())});
    if (!chosen) return;
    // The home folder is written as "~" here; checkForm expands it again, so the stored folder is
    // absolute.
    folder_->setText(editorText(folderFieldText(*chosen)));
    setProblem(std::nullopt);
}

AgentCommandPanel::AgentCommandPanel(std::shared_ptr<FileChooser> chooser)
    : chooser_(std::move(chooser)),
      holder_({QStringLiteral("agentCommandPanel"), QString(),
               Qt::Tool | Qt::WindowStaysOnTopHint, QSize(Metrics::editorWidth, Metrics::editorHeight)}) {}

// The command is copied into the editor, so the reference only has to last for this call. The
// close callback captures this panel, so the panel must outlive any editor that can still call it.
void AgentCommandPanel::show(std::shared_ptr<HostModel> model, const AgentCommand& command, bool isNew) {
    auto* editor = new AgentCommandEditor(std::move(model), command, isNew, chooser_, [this] { hide(); });
    holder_.show(editor);
    // Typing goes to the Name field once the panel is active.
    if (auto* name = editor->findChild<QLineEdit*>(QStringLiteral("name"))) name->setFocus(Qt::OtherFocusReason);
}

void AgentCommandPanel::hide() { holder_.hide(); }

// The cast is unchecked. It relies on show() giving the holder nothing but an AgentCommandEditor
// as content; a null content stays null.
AgentCommandEditor* AgentCommandPanel::editor() const {
    return static_cast<AgentCommandEditor*>(holder_.content());
}

}  // namespace vestrel
