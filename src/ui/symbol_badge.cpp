/*
 * Paints a filled circle with either a symbol or a text centred on it. Setting one clears the
 * other, so paintEvent finds at most one to draw; with neither, only the circle appears. The
 * setters skip the repaint when nothing would change.
 */
#include "ui/symbol_badge.hpp"

#include <QPainter>

#include "ui/symbol_catalog.hpp"

namespace vestrel {

SymbolBadge::SymbolBadge(int diameter, int symbolPixels, QWidget* parent)
    : QWidget(parent), symbolPixels_(symbolPixels) {
    setFixedSize(diameter, diameter);
}

void SymbolBadge::setSymbol(const std::string& symbol, const QColor& colour) {
    if (symbol_ == symbol && text_.isEmpty() && foreground_ == colour) return;
    symbol_ = symbol;
    text_.clear();
    foreground_ = colour;
    update();
}

void SymbolBadge::setText(const QString& text, const QFont& font, const QColor& colour) {
    // The empty-symbol test matters: the same text set again after a symbol must still count as a
    // change.
    if (text_ == text && symbol_.empty() && foreground_ == colour && textFont_ == font) return;
    symbol_.clear();
    text_ = text;
    textFont_ = font;
    foreground_ = colour;
    update();
}

void SymbolBadge::setCircle(const QColor& fill) {
    if (circle_ == fill) return;
    circle_ = fill;
    update();
}

void SymbolBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(circle_);
    painter.drawEllipse(QRectF(rect()));
    if (!symbol_.empty()) {
        const QPixmap image = SymbolCatalog::pixmap(symbol_, symbolPixels_, foreground_, devicePixelRatioF());
        // Centred by logical size: at a ratio of 2 a 14 pixel symbol has 28 device pixels, yet on
        // a 24 pixel badge it must start at (24 - 14) / 2 = 5.
        const QSize size = image.deviceIndependentSize().toSize();
        painter.drawPixmap((width() - size.width()) / 2, (height() - size.height()) / 2, image);
    } else if (!text_.isEmpty()) {
        painter.setFont(textFont_);
        painter.setPen(foreground_);
        painter.drawText(rect(), Qt::AlignCenter, text_);
    }
}

}  // namespace vestrel
