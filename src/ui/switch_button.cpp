/*
 * Draws a switch by hand on top of QAbstractButton, which keeps the checked state and handles
 * clicks and keys. The size chosen at construction only sets the size hint; painting works from
 * the actual rectangle, so track and knob scale with the widget.
 */
#include "ui/switch_button.hpp"

#include <QPainter>

#include "ui/ui_style.hpp"

namespace vestrel {

SwitchButton::SwitchButton(QWidget* parent, Size size) : QAbstractButton(parent), size_(size) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Tab gives it focus but a click doesn't, so clicking brings up no focus ring.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchButton::sizeHint() const {
    switch (size_) {
        case Size::mini: return {26, 15};
        case Size::small: return {32, 18};
        case Size::regular: return {40, 22};
    }
    return {32, 18};
}

bool SwitchButton::hitButton(const QPoint& position) const { return rect().contains(position); }

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    QColor fill = isChecked() ? toneColor(Tone::tint) : toneColor(Tone::primary, 0.18);
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.5f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    const qreal inset = 1.5;
    const qreal knob = track.height() - 2 * inset;
    // At 40 × 22 the track is 39 × 21 and the knob 18 wide, so x goes from 2 when off to 20 when
    // on.
    const qreal x = isChecked() ? track.right() - inset - knob : track.left() + inset;
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.drawEllipse(QRectF(x, track.top() + inset, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(toneColor(Tone::tint, 0.5), 1.5));
        painter.drawRoundedRect(track, radius, radius);
    }
}

}  // namespace vestrel
