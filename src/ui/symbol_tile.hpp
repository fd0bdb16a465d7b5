#pragma once
// SymbolTile: a symbol centred on a filled rounded square or circle, as the
// command rows, the editor's header, the viewer and permission rows draw
// them. SymbolIcon: a bare symbol in one colour, a fixed width wide.

#include <QColor>
#include <QWidget>

#include <string>

namespace vestrel {

class SymbolTile : public QWidget {
public:
    struct Look {
        int size = 28;           // the tile's width and height
        int cornerRadius = 8;    // ignored for a circle
        bool circle = false;
        int symbolPixels = 13;   // the symbol's drawn size
        QColor symbolColour;
        QColor fill;
    };

    SymbolTile(Look look, QWidget* parent = nullptr);
    void setSymbol(const std::string& symbol);
    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
    std::string symbol_;
};

class SymbolIcon : public QWidget {
public:
    SymbolIcon(int width, int symbolPixels, QWidget* parent = nullptr);
    void setSymbol(const std::string& symbol, const QColor& colour);
    // The symbol turned by `degrees` about its centre (a chevron pointing down).
    void setRotation(int degrees);
    const std::string& symbol() const { return symbol_; }
    QColor colour() const { return colour_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int width_;
    int symbolPixels_;
    int rotation_ = 0;
    std::string symbol_;
    QColor colour_;
};

}  // namespace vestrel
