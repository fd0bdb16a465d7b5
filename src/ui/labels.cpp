/*
 * Cleans text with plainDisplayText before showing it, either in a QLabel or in a widget that
 * paints one line itself. The one-line widget keeps the whole cleaned text and elides it afresh at
 * each paint, so a change of width needs no new call. Setting the text it already shows does
 * nothing, which spares a layout pass.
 */
#include "ui/labels.hpp"

#include <QPainter>

#include "ui/plain_text.hpp"

namespace vestrel {

PlainLabel::PlainLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setPlainText(text);
}

void PlainLabel::setPlainText(const QString& text) {
    const QString shown = plainDisplayText(text);
    if (shown != QLabel::text()) QLabel::setText(shown);
}

void PlainLabel::setWrapping(bool wraps) { setWordWrap(wraps); }

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setText(text);
}

void ElidedLabel::setText(const QString& text) {
    const QString shown = plainDisplayText(text);
    if (shown == text_) return;
    text_ = shown;
    setAccessibleName(text_);
    updateGeometry();
    update();
}

QString ElidedLabel::displayedText() const { return elidedText(text_, font(), contentsRect().width(), mode_); }

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    mode_ = mode;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QSize ElidedLabel::sizeHint() const {
    // A text 250 pixels wide asks for 251, one 900 wide for 601.
    const QFontMetrics metrics(font());
    // Long texts ask for a bounded width; the layout cuts them further.
    return {std::min(metrics.horizontalAdvance(text_), 600) + 1, metrics.height()};
}

// Zero width lets a layout squeeze the label as far as it must; the text is then elided.
QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(contentsRect(), static_cast<int>(alignment_) | Qt::TextSingleLine, displayedText());
}

}  // namespace vestrel
