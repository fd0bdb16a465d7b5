/*
 * Paints catalog symbols centred in fixed-size widgets: one kind lays the symbol over a filled
 * shape, the other draws it bare and can turn it. The setters only store state and ask for a
 * repaint, and do neither when nothing changed. Both paint events end in the shared drawSymbol,
 * which asks the catalog for the pixmap on each repaint, so no drawn image is kept here.
 */
#include "ui/symbol_tile.hpp"

#include <QPainter>
#include <QPainterPath>

#include "ui/symbol_catalog.hpp"

namespace vestrel {
namespace {

void drawSymbol(QPainter& painter, const QWidget& widget, const std::string& symbol, int pixels,
                const QColor& colour) {
    if (symbol.empty()) return;
    const qreal ratio = widget.devicePixelRatioF();
    const QPixmap pixmap = SymbolCatalog::pixmap(symbol, pixels, colour, ratio);
    // The target is in logical pixels whatever the screen's ratio: 13 symbol pixels in a 28 pixel
    // tile start at (28 - 13) / 2 = 7.
    const QRect target((widget.width() - pixels) / 2, (widget.height() - pixels) / 2, pixels, pixels);
    painter.drawPixmap(target, pixmap);
}

}  // namespace

SymbolTile::SymbolTile(Look look, QWidget* parent) : QWidget(parent), look_(look) {
    setFixedSize(look_.size, look_.size);
}

void SymbolTile::setSymbol(const std::string& symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    update();
}

QSize SymbolTile::sizeHint() const { return {look_.size, look_.size}; }

void SymbolTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const QRectF box(0, 0, look_.size, look_.size);
    if (look_.circle) {
        shape.addEllipse(box);
    } else {
        shape.addRoundedRect(box, look_.cornerRadius, look_.cornerRadius);
    }
    painter.fillPath(shape, look_.fill);
    drawSymbol(painter, *this, symbol_, look_.symbolPixels, look_.symbolColour);
}

SymbolIcon::SymbolIcon(int width, int symbolPixels, QWidget* parent)
    : QWidget(parent), width_(width), symbolPixels_(symbolPixels) {
    setFixedSize(width_, std::max(width_, symbolPixels_));
}

void SymbolIcon::setSymbol(const std::string& symbol, const QColor& colour) {
    if (symbol == symbol_ && colour == colour_) return;
    symbol_ = symbol;
    colour_ = colour;
    update();
}

void SymbolIcon::setRotation(int degrees) {
    if (degrees == rotation_) return;
    rotation_ = degrees;
    update();
}

QSize SymbolIcon::sizeHint() const { return size(); }

void SymbolIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Painter transforms apply to the drawing in reverse order: the centre moves to the origin,
    // turns there and moves back. Without the two shifts the symbol would swing round the widget's
    // top-left corner.
    if (rotation_ != 0) {
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(rotation_);
        painter.translate(-width() / 2.0, -height() / 2.0);
    }
    drawSymbol(painter, *this, symbol_, symbolPixels_, colour_);
}

}  // namespace vestrel
