/*
 * Draws a ring with an arc turning over it. Showing the widget starts the timer, each tick moves
 * the angle and asks for a repaint, and hiding stops it; the next show resumes from the angle it
 * had.
 */
#include "ui/busy_indicator.hpp"

#include <QPainter>

#include "ui/ui_style.hpp"

namespace vestrel {

BusyIndicator::BusyIndicator(QSize frame, int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    setFixedSize(frame);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 80 ms make a turn take about 0.96 s.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A diameter of 14 gives a pen of 2, and 7 gives the 1.5 minimum. The circle is inset by half
    // the pen, since a stroke is centred on its path.
    const qreal pen = std::max(1.5, diameter_ / 7.0);
    const QRectF circle(QPointF((width() - diameter_) / 2.0 + pen / 2, (height() - diameter_) / 2.0 + pen / 2),
                        QSizeF(diameter_ - pen, diameter_ - pen));
    painter.setPen(QPen(toneColor(Tone::quaternary, 1.0), pen));
    painter.drawEllipse(circle);
    painter.setPen(QPen(toneColor(Tone::secondary), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, counter-clockwise.
    painter.drawArc(circle, -angle_ * 16, 100 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

}  // namespace vestrel
