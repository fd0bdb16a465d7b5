/*
 * Shows one pairing request at a time and sends the owner's answer back to the model. A change of
 * the model's pairing property replaces the local copy in request_, and sync() redraws everything
 * from that copy. Three values guard approval: shown_ is the id on screen, arming_ is the running
 * wait, and armed_ is the id whose wait has finished. Allow works while armed_ equals shown_ and
 * the request is still waiting for an answer. build() has to run before the first sync(), which
 * writes to the widgets it creates.
 */
#include "ui/pairing_request_view.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "ui/buttons.hpp"
#include "ui/menu_texts.hpp"
#include "ui/labels.hpp"
#include "ui/plain_text.hpp"
#include "ui/symbol_badge.hpp"
#include "ui/ui_style.hpp"

namespace vestrel {

namespace {

constexpr int padding = 28;
// The width left for text inside the margins that build() sets. sync() measures titles against it,
// so both must use the same padding.
constexpr int contentWidth = Metrics::pairingWidth - 2 * padding;

}  // namespace

// The model is held weakly, so an open panel does not keep it alive. The closing sync() fills the
// widgets while the view is still hidden, which records the request but starts no wait;
// showEvent() does that later.
PairingRequestView::PairingRequestView(std::shared_ptr<HostModel> model, const PairingRequest& request,
                                       MainActorTimers timers, QWidget* parent)
    : QWidget(parent), model_(model), timers_(std::move(timers)), request_(request) {
    setObjectName(QStringLiteral("pairingRequestView"));
    request_->decide = nullptr;  // the view answers through the model, never the handshake itself
    build();
    if (model) {
        observation_ = model->observe(HostModel::Property::pairing, [this] {
            // The pairing is read again from the model instead of being captured, so the callback
            // handles a newer request, a changed stage and no request in the same way.
            auto model = model_.lock();
            request_ = model ? model->pairing() : std::nullopt;
            if (request_) request_->decide = nullptr;
            sync();
        });
    }
    sync();
}

PairingRequestView::~PairingRequestView() = default;

// "123456" becomes "123 456". A four-character "1234" becomes "123 234", and "12345678" becomes
// "123 678". With fewer than three characters the start of the tail is clamped to 0, so "12" gives
// "12 12".
QString PairingRequestView::splitCode(const QString& code) {
    // By position, in characters: a short code repeats its middle, a long one loses it.
    const QList<uint> characters = code.toUcs4();
    const auto first = characters.mid(0, 3);
    const auto last = characters.mid(std::max<qsizetype>(characters.size() - 3, 0));
    auto text = [](const QList<uint>& part) {
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(part.constData()), part.size());
    };
    return text(first) + QChar(u' ') + text(last);
}

namespace {

// The device's name (made plain and cut to about two lines) in typographic
// quotes, then `rest`, which always shows.
QString quotedNameThen(const QString& deviceName, const QString& rest, const QFont& font, int width) {
    // The fixed part is measured first and the name gets what remains of two lines. With a width
    // of 300, a fixed part of 180 and an opening quote of 8, the name has 600 - 180 - 8 = 412
    // pixels. If the fixed part took 500, 92 would remain, and the floor of half the width gives
    // the name 150 instead.
    const QString after = QChar(0x201D) + rest;
    const QFontMetrics metrics(font);
    // About two lines for the name, whatever length the device sent.
    const int room = std::max(2 * width - metrics.horizontalAdvance(after) - metrics.horizontalAdvance(QChar(0x201C)),
                              width / 2);
    // The name is made plain before it is cut, because replaced characters can change its width.
    // Cutting the name alone keeps a long one from pushing the rest of the sentence out of view.
    return QChar(0x201C) + elidedText(plainDisplayText(deviceName), font, room) + after;
}

}  // namespace

QString PairingRequestView::titleText(const QString& deviceName, const QFont& font, int width) {
    return quotedNameThen(deviceName, QStringLiteral(" wants to use this Mac"), font, width);
}

QString PairingRequestView::failedTitleText(const QString& deviceName, const QFont& font, int width) {
    return quotedNameThen(deviceName, QStringLiteral(" couldn't be paired"), font, width);
}

QString PairingRequestView::failureText(PairingFailure::Cause cause) {
    switch (cause) {
        case PairingFailure::Cause::diskFull:
            return QStringLiteral("Its key couldn't be stored because the disk is full. Free some space, then pair "
                                  "it again.");
        case PairingFailure::Cause::readOnly:
            return QStringLiteral("Its key couldn't be stored because the keychain folder can't be written to. "
                                  "Make sure it isn't read-only, then pair it again.");
        case PairingFailure::Cause::other:
            break;
    }
    // Also the answer for a cause outside the enumerators, so a failed pairing always has an
    // explanation.
    return QStringLiteral("Its key couldn't be stored in the keychain folder. The host's log says why.");
}

void PairingRequestView::build() {
    setFixedWidth(Metrics::pairingWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    outer->addWidget(content_);

    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(20);
    stack->setAlignment(Qt::AlignHCenter);

    stack->addSpacing(12);
    icon_ = new SymbolBadge(86, 42, content_);
    icon_->setObjectName(QStringLiteral("deviceIcon"));
    icon_->setCircle(toneColor(Tone::tint, 0.12));
    stack->addWidget(icon_, 0, Qt::AlignHCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    title_ = new PlainLabel({}, content_);
    title_->setObjectName(QStringLiteral("pairingTitle"));
    title_->setWordWrap(true);
    title_->setAlignment(Qt::AlignHCenter);
    // The font has to be in place before sync(), which measures the device name with
    // title_->font().
    applyText(title_, textFont(TextStyle::title3, QFont::DemiBold));
    subtitle_ = new PlainLabel({}, content_);
    subtitle_->setObjectName(QStringLiteral("pairingSubtitle"));
    subtitle_->setWordWrap(true);
    subtitle_->setAlignment(Qt::AlignHCenter);
    applyText(subtitle_, TextStyle::body, Tone::secondary);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    stack->addLayout(titles);

    code_ = new PlainLabel({}, content_);
    code_->setObjectName(QStringLiteral("pairingCode"));
    code_->setAlignment(Qt::AlignCenter);
    QFont codeFont = systemFont(46, QFont::DemiBold);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    codeFont.setStyleHint(QFont::Monospace);
    applyText(code_, codeFont, Tone::primary);
    // HexArgb keeps the alpha channel in the colour string; the default name() format would drop
    // it and paint the box opaque.
    code_->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 18px; padding: 12px 26px;")
                             .arg(toneColor(Tone::quaternary, 0.6).name(QColor::HexArgb)));
    code_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    stack->addWidget(code_, 0, Qt::AlignHCenter);

    explanation_ = new PlainLabel(
        QStringLiteral("It will see your screen and use your mouse and keyboard while it's connected. You can "
                       "forget it later from the menu bar."),
        content_);
    explanation_->setObjectName(QStringLiteral("pairingExplanation"));
    explanation_->setWordWrap(true);
    explanation_->setAlignment(Qt::AlignHCenter);
    applyText(explanation_, TextStyle::callout, Tone::secondary);
    stack->addWidget(explanation_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    deny_ = makeButton(QStringLiteral("Don't Allow"), ControlSize::large, false, content_);
    deny_->setObjectName(QStringLiteral("dontAllowButton"));
    allow_ = makeButton(QStringLiteral("Allow"), ControlSize::large, true, content_);
    allow_->setObjectName(QStringLiteral("allowButton"));
    // Never the focus: Space on a focused button would approve it.
    allow_->setFocusPolicy(Qt::NoFocus);
    ok_ = makeButton(QStringLiteral("OK"), ControlSize::large, true, content_);
    ok_->setObjectName(QStringLiteral("okButton"));
    // Equal stretch splits the row between the visible buttons. Hidden widgets take no room in a
    // layout, so Don't Allow and Allow share it, and OK fills it alone after a failure.
    for (QPushButton* button : {deny_, allow_, ok_}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    stack->addLayout(buttons);
    QObject::connect(deny_, &QPushButton::clicked, this, [this] { answer(false); });
    QObject::connect(allow_, &QPushButton::clicked, this, [this] { answer(true); });
    QObject::connect(ok_, &QPushButton::clicked, this, [this] { closeFailure(); });

}

void PairingRequestView::sync() {
    const std::optional<PairingRequest>& request = request_;
    content_->setVisible(request.has_value());
    if (!request) {
        // With shown_ empty, answer() and closeFailure() do nothing, so a late click or Escape
        // cannot act on a request that has gone. Dropping arming_ ends its wait.
        shown_.reset();
        arming_.reset();
        return;
    }
    // Compared by id, so a change of stage within the same request redraws the view without
    // restarting the wait.
    if (shown_ != request->id) {
        shown_ = request->id;
        // A new request waits its own second; Allow stays off meanwhile.
        startArming();
    }
    icon_->setSymbol(platformSymbol(request->platform), toneColor(Tone::tint));
    const QString name = QString::fromStdString(request->deviceName);
    const bool failed = request->stage == PairingRequest::Stage::failed;
    const bool waiting = request->stage == PairingRequest::Stage::waiting;
    title_->setPlainText(failed ? failedTitleText(name, title_->font(), contentWidth)
                                : titleText(name, title_->font(), contentWidth));
    // A failed stage that carries no failure record falls back to the general explanation.
    subtitle_->setPlainText(failed ? failureText(request->failure ? request->failure->cause
                                                                  : PairingFailure::Cause::other)
                                   : QStringLiteral("Allow it only if the same code is showing on it."));
    code_->setPlainText(splitCode(plainDisplayText(request->code)));
    code_->setVisible(!failed);
    explanation_->setVisible(!failed);
    deny_->setVisible(!failed);
    allow_->setVisible(!failed);
    ok_->setVisible(failed);
    // While the key is stored, neither button answers again.
    deny_->setEnabled(waiting);
    // armed_ holds an id, not a flag, so a request with another id turns Allow off without a
    // reset. The has_value() test matters because two empty optionals compare equal.
    allow_->setEnabled(waiting && armed_.has_value() && armed_ == shown_);
}

// Drops an unfinished wait, then starts a full one if the view is visible and the request on
// screen is not yet armed. Both sync() and showEvent() call it, since the request may arrive
// before or after the view appears.
void PairingRequestView::startArming() {
    arming_.reset();
    if (!isVisible() || !shown_ || armed_ == shown_) return;
    // The timer goes with the view: a job still posted finds it cancelled.
    arming_ = timers_.once(armDelay, [this, arming = *shown_] {
        if (shown_ != arming) return;
        armed_ = arming;
        sync();
    });
}

// Qt already reports the widget as visible here, so startArming() passes its visibility test.
void PairingRequestView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startArming();
}

// Time spent hidden does not count: a wait cut short starts again from zero at the next show.
// armed_ is kept, so a request that had finished its wait stays armed.
void PairingRequestView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    arming_.reset();
}

void PairingRequestView::keyPressEvent(QKeyEvent* event) {
    // Escape is "Don't Allow" (or closes a failed pairing); no key ever approves.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (request_ && request_->stage == PairingRequest::Stage::failed) {
            closeFailure();
        } else {
            answer(false);
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

// Checks the arming again instead of relying on the button's enabled state, so an approval from
// another call path is held to the same wait. Denying needs no wait.
void PairingRequestView::answer(bool allow) {
    if (!shown_) return;
    if (allow && armed_ != shown_) return;
    // The id is copied before the call because a pairing change runs sync(), which can overwrite
    // or clear shown_. The locked pointer keeps the model alive until the call returns.
    const Uuid id = *shown_;
    if (auto model = model_.lock()) model->answerPairing(allow, id);
}

void PairingRequestView::closeFailure() {
    if (!shown_) return;
    const Uuid id = *shown_;
    if (auto model = model_.lock()) model->closeFailedPairing(id);
}

}  // namespace vestrel
