/*
 * Turns text styles and tones into concrete fonts and colours, puts them on widgets, and sets up
 * the application they are taken from. The font helpers copy the application's font and the
 * neutral tones read its palette at the moment of the call, so installAppearance has to run before
 * views are built. A widget keeps the values it was given and isn't revisited if the application's
 * palette changes later.
 */
#include "ui/ui_style.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "ui/symbol_catalog.hpp"

namespace vestrel {

TextStyleMetrics textStyleMetrics(TextStyle style) {
    switch (style) {
        case TextStyle::largeTitle: return {26, QFont::Normal};
        case TextStyle::title: return {22, QFont::Normal};
        case TextStyle::title2: return {17, QFont::Normal};
        case TextStyle::title3: return {15, QFont::Normal};
        case TextStyle::headline: return {13, QFont::Bold};
        case TextStyle::body: return {13, QFont::Normal};
        case TextStyle::callout: return {12, QFont::Normal};
        case TextStyle::subheadline: return {11, QFont::Normal};
        case TextStyle::footnote: return {10, QFont::Normal};
        case TextStyle::caption: return {10, QFont::Normal};
        case TextStyle::caption2: return {10, QFont::Medium};
    }
    // Reached only by a value outside the enum, since each style returns above; it gets the body
    // style's numbers.
    return {13, QFont::Normal};
}

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont textFont(TextStyle style) {
    const auto metrics = textStyleMetrics(style);
    return systemFont(metrics.pixelSize, metrics.weight);
}

QFont textFont(TextStyle style, QFont::Weight weight) { return systemFont(textStyleMetrics(style).pixelSize, weight); }

QFont monospacedFont(int pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QColor toneColor(Tone tone) {
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    // Copies the text colour and changes only its alpha, so the faded tones blend with whatever
    // lies behind them.
    auto faded = [&](double opacity) {
        QColor colour = text;
        colour.setAlphaF(static_cast<float>(opacity));
        return colour;
    };
    switch (tone) {
        case Tone::primary: return text;
        case Tone::secondary: return faded(0.55);
        case Tone::tertiary: return faded(0.30);
        case Tone::quaternary: return faded(0.10);
        case Tone::tint: return QColor(0, 122, 255);
        case Tone::green: return QColor(52, 199, 89);
        case Tone::orange: return QColor(255, 149, 0);
        case Tone::red: return QColor(255, 59, 48);
        case Tone::indigo: return QColor(88, 86, 214);
        case Tone::white: return QColor(255, 255, 255);
    }
    return text;
}

// Multiplies the tone's own alpha instead of replacing it: secondary at 0.5 gives 0.55 × 0.5 =
// 0.275, while the opaque tint at 0.15 gives just 0.15.
QColor toneColor(Tone tone, double opacity) {
    QColor colour = toneColor(tone);
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

void applyText(QWidget* widget, const QFont& font, const QColor& colour) {
    widget->setFont(font);
    // Starts from the widget's own palette so that its other roles stay. Three roles are set
    // because labels, text fields and buttons each take their text colour from a different one.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

void applyText(QWidget* widget, const QFont& font, Tone tone) { applyText(widget, font, toneColor(tone)); }

void applyText(QWidget* widget, TextStyle style, Tone tone) { applyText(widget, textFont(style), tone); }

void installAppearance(QApplication& application) {
    // An unavailable style comes back null, and the current one then stays. The style goes first
    // because the palette below is taken from whichever style is active.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) application.setStyle(fusion);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(textStyleMetrics(TextStyle::body).pixelSize);
    application.setFont(font);
    application.setPalette(application.style()->standardPalette());
    SymbolCatalog::installTheme();
}

}  // namespace vestrel
