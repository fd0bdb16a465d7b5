#pragma once
// SymbolBadge: a symbol drawn in one colour on a filled circle (the device
// icon of the pairing panel, the step marks of the welcome window), or a
// short text on the circle in place of a symbol.

#include <QColor>
#include <QString>
#include <QWidget>

#include <string>

namespace vestrel {

class SymbolBadge : public QWidget {
public:
    SymbolBadge(int diameter, int symbolPixels, QWidget* parent = nullptr);

    void setSymbol(const std::string& symbol, const QColor& colour);
    void setText(const QString& text, const QFont& font, const QColor& colour);
    void setCircle(const QColor& fill);

    const std::string& symbol() const { return symbol_; }
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int symbolPixels_;
    std::string symbol_;
    QString text_;
    QFont textFont_;
    QColor foreground_;
    QColor circle_;
};

}  // namespace vestrel
