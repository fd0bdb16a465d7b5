/*
 * Builds the welcome page once and from then on only updates it in place. The constructor creates
 * the header, the steps and the footer, then subscribes to the model; each change runs sync, which
 * redraws the texts and badges from the model's current values. Permission buttons don't touch the
 * badges themselves: they run their request and ask the model to refresh, and the result returns
 * through the same observers. The login choice stays in the view until finish hands it over. The
 * model is held weakly, so each use locks it first and does without it when it is gone.
 */
#include "ui/welcome_view.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "ui/buttons.hpp"
#include "ui/labels.hpp"
#include "ui/symbol_badge.hpp"
#include "ui/ui_style.hpp"

namespace vestrel {

namespace {

constexpr int headerHeight = 250;
constexpr int bodyPadding = 28;

// The header's gradient, from the top-left corner to the bottom-right one.
class GradientHeader : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The gradient is rebuilt from the current rectangle on each paint, so its ends stay in the
    // corners at any size.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0.0, QColor::fromRgbF(0.05f, 0.08f, 0.24f));
        gradient.setColorAt(0.5, QColor::fromRgbF(0.23f, 0.13f, 0.45f));
        gradient.setColorAt(1.0, QColor::fromRgbF(0.88f, 0.45f, 0.37f));
        painter.fillRect(rect(), gradient);
    }
};

}  // namespace

WelcomeView::WelcomeView(std::shared_ptr<HostModel> model, bool startsWithMac, std::function<void()> done,
                         PermissionRequests requests, MainActorTimers timers, QWidget* parent,
                         std::chrono::milliseconds interval)
    : QWidget(parent),
      model_(model),
      done_(std::move(done)),
      requests_(std::move(requests)),
      startsWithMac_(startsWithMac),
      timers_(std::move(timers)),
      interval_(interval) {
    setObjectName(QStringLiteral("welcomeView"));
    setFixedWidth(Metrics::welcomeWidth);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildHeader());
    stack->addWidget(buildBody());

    // Observing comes after both halves are built, because sync uses the intro label, the Mac
    // symbol and the steps without null checks. The callbacks capture this, so their tokens are
    // kept as a member of the view.
    for (auto property : {HostModel::Property::macName, HostModel::Property::canRecordScreen,
                          HostModel::Property::canControl}) {
        if (model) observations_.push_back(model->observe(property, [this] { sync(); }));
    }
    // Fills in the present state without waiting for a first change. With a null model this
    // returns at once, and the intro and badges keep their initial look.
    sync();
}

WelcomeView::~WelcomeView() = default;

QWidget* WelcomeView::buildHeader() {
    auto* header = new GradientHeader(this);
    header->setObjectName(QStringLiteral("welcomeHeader"));
    header->setFixedHeight(headerHeight);
    auto* stack = new QVBoxLayout(header);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    stack->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    auto* symbols = new QHBoxLayout;
    symbols->setSpacing(14);
    symbols->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    macSymbol_ = new SymbolBadge(64, 58, header);
    macSymbol_->setObjectName(QStringLiteral("macSymbol"));
    macSymbol_->setCircle(Qt::transparent);
    auto* phone = new SymbolBadge(38, 34, header);
    phone->setCircle(Qt::transparent);
    phone->setSymbol("iphone", Qt::white);
    symbols->addWidget(macSymbol_, 0, Qt::AlignBottom);
    auto* raised = new QVBoxLayout;
    raised->setContentsMargins(0, 0, 0, 2);
    raised->addWidget(phone);
    symbols->addLayout(raised);
    stack->addLayout(symbols);

    auto* title = new PlainLabel(QStringLiteral("Your Mac, in your pocket."), header);
    title->setAlignment(Qt::AlignHCenter);
    applyText(title, systemFont(28, QFont::Bold), Tone::white);
    stack->addWidget(title);

    intro_ = new PlainLabel({}, header);
    intro_->setObjectName(QStringLiteral("welcomeIntro"));
    intro_->setWordWrap(true);
    intro_->setAlignment(Qt::AlignHCenter);
    // A wrapped label centred in a column would take its narrowest width and
    // lose lines: give it the whole 400 points it may use.
    intro_->setFixedWidth(400);
    applyText(intro_, textFont(TextStyle::callout), QColor::fromRgbF(1, 1, 1, 0.85f));
    stack->addWidget(intro_, 0, Qt::AlignHCenter);
    return header;
}

// Builds one row and registers it for sync. The done test is stored and asked again at each sync,
// so it should read the model and not remember an earlier answer. An empty action means a row
// without a button.
QWidget* WelcomeView::buildStep(int number, const QString& title, const QString& detail,
                                std::function<bool(const HostModel&)> done, std::function<void()> action) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("welcomeStep%1").arg(number));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(14);
    line->setAlignment(Qt::AlignTop);

    Step step;
    step.number = number;
    step.done = std::move(done);
    step.badge = new SymbolBadge(28, 13, row);
    step.badge->setObjectName(QStringLiteral("stepBadge"));
    line->addWidget(step.badge, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* titleLabel = new PlainLabel(title, row);
    applyText(titleLabel, TextStyle::headline);
    auto* detailLabel = new PlainLabel(detail, row);
    detailLabel->setWordWrap(true);
    applyText(detailLabel, TextStyle::callout, Tone::secondary);
    texts->addWidget(titleLabel);
    texts->addWidget(detailLabel);
    line->addLayout(texts, 1);
    line->addSpacing(12);

    if (action) {
        step.allow = makeButton(QStringLiteral("Allow\u2026"), ControlSize::regular, false, row);
        step.allow->setObjectName(QStringLiteral("allowStep%1").arg(number));
        // The action moves into the connection, which lasts no longer than the button or this
        // view. It runs even when the model is gone; only the refresh after it is skipped.
        QObject::connect(step.allow, &QPushButton::clicked, this, [this, action = std::move(action)] {
            action();
            // The request records the consent: ask for the permissions again at once.
            if (auto model = model_.lock()) model->refreshPermissions();
        });
        line->addWidget(step.allow, 0, Qt::AlignTop);
    }
    // The vector stores a copy, so the step is added only after its badge and button are set. The
    // widgets themselves belong to the row; the step just points at them.
    steps_.push_back(step);
    return row;
}

QWidget* WelcomeView::buildBody() {
    auto* body = new QWidget(this);
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(bodyPadding, bodyPadding, bodyPadding, bodyPadding);
    stack->setSpacing(18);

    // The request is passed by value, so the button holds its own copy, and an empty request
    // leaves the row without a button.
    stack->addWidget(buildStep(
        1, QStringLiteral("Allow Screen Recording"),
        QStringLiteral("So your devices can see this Mac's screen and hear its sound."),
        [](const HostModel& model) { return model.canRecordScreen(); }, requests_.screenRecording));
    stack->addWidget(buildStep(
        2, QStringLiteral("Allow Accessibility"), QStringLiteral("So your devices can move the pointer, click and type."),
        [](const HostModel& model) { return model.canControl(); }, requests_.accessibility));
    // Nothing in the model tells whether this step is done, so its test stays false: the row keeps
    // its number 3 and never shows a check.
    stack->addWidget(buildStep(3, QStringLiteral("Open Vestrel on your iPhone or iPad"),
                               QStringLiteral("Macs on your Apple Account appear by themselves. Any other Mac pairs "
                                              "once, with a six-digit code."),
                               [](const HostModel&) { return false; }, nullptr));

    auto* note = new PlainLabel(
        QStringLiteral("Allowing records your consent; Vestrel Host then uses this computer's X display to show "
                       "the screen and to move the pointer."),
        body);
    note->setObjectName(QStringLiteral("welcomeNote"));
    note->setWordWrap(true);
    applyText(note, TextStyle::caption, Tone::secondary);
    stack->addWidget(note);

    auto* footer = new QHBoxLayout;
    auto* choice = new QVBoxLayout;
    choice->setSpacing(1);
    startsWithMacBox_ = new QCheckBox(QStringLiteral("Start with this Mac"), body);
    startsWithMacBox_->setObjectName(QStringLiteral("startsWithMac"));
    startsWithMacBox_->setChecked(startsWithMac_);
    // The clicked signal comes from the owner's action and not from setChecked. The choice is only
    // remembered here; the model hears of it in finish.
    QObject::connect(startsWithMacBox_, &QCheckBox::clicked, this, [this](bool checked) { startsWithMac_ = checked; });
    auto* explanation =
        new PlainLabel(QStringLiteral("Opens Vestrel Host when you log in, so it's ready after a restart."), body);
    applyText(explanation, TextStyle::caption, Tone::secondary);
    explanation->setContentsMargins(22, 0, 0, 0);
    choice->addWidget(startsWithMacBox_);
    choice->addWidget(explanation);
    footer->addLayout(choice);
    footer->addStretch(1);
    auto* done = makeButton(QStringLiteral("Done"), ControlSize::large, true, body);
    done->setObjectName(QStringLiteral("doneButton"));
    QObject::connect(done, &QPushButton::clicked, this, [this] { finish(); });
    footer->addWidget(done, 0, Qt::AlignVCenter);
    stack->addLayout(footer);
    return body;
}

// Works in both directions and can be repeated freely: a permission that is withdrawn brings back
// the number and the button. A granted one shows a white check on green and hides the button.
void WelcomeView::sync() {
    auto model = model_.lock();
    if (!model) return;
    intro_->setPlainText(QStringLiteral("Vestrel Host lets your iPhone, iPad and vUduda Rez show and control %1.")
                             .arg(QString::fromStdString(model->macName())));
    macSymbol_->setSymbol(model->symbol(), Qt::white);
    for (const Step& step : steps_) {
        const bool done = step.done(*model);
        if (done) {
            step.badge->setCircle(toneColor(Tone::green));
            step.badge->setSymbol("checkmark", Qt::white);
        } else {
            // The tint is opaque, so the circle gets an alpha of 0.15 and the number stands on it
            // in the full colour.
            step.badge->setCircle(toneColor(Tone::tint, 0.15));
            step.badge->setText(QString::number(step.number), systemFont(14, QFont::DemiBold), toneColor(Tone::tint));
        }
        // The step on the phone has no button, hence the null check.
        if (step.allow) step.allow->setVisible(!done);
    }
}

// Compares with the model's setting, not with the box's first state: a view built with true while
// the model says false turns the login item on even if the box was never touched. The callback
// comes last and runs without a model too.
void WelcomeView::finish() {
    if (auto model = model_.lock(); model && startsWithMac_ != model->opensAtLogin())
        model->setOpensAtLogin(startsWithMac_);
    if (done_) done_();
}

void WelcomeView::keyPressEvent(QKeyEvent* event) {
    // Return is "Done", wherever the focus is (no button takes it first).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        finish();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WelcomeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timer goes with the view (or its hiding): a job still posted finds it cancelled.
    refresh_ = timers_.repeating(interval_, [this] {
        if (auto model = model_.lock()) model->refreshPermissions();
    });
}

// Dropping the handle ends the refreshing while nobody sees the page; the next show event makes a
// new timer.
void WelcomeView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    refresh_.reset();
}

}  // namespace vestrel
