#pragma once
// The look every view shares, in one place: text styles, colours and metrics.
// One point of the system's design is one device-independent pixel here, and
// fonts are set in pixels, so windows look the same under any X server's DPI.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include "ui/view_tone.hpp"

class QApplication;
class QWidget;

namespace vestrel {

enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

struct TextStyleMetrics {
    int pixelSize;
    QFont::Weight weight;
};

// The table of text styles (the desktop's standard sizes, in pixels).
TextStyleMetrics textStyleMetrics(TextStyle style);
QFont textFont(TextStyle style);
QFont textFont(TextStyle style, QFont::Weight weight);
// "The system font at N points" with a weight.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// Digits and code: the fixed-width font at a size.
QFont monospacedFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// Each tone's colour. Secondary, tertiary and quaternary are the window text
// at decreasing opacity; the tint stands for the accent colour.
QColor toneColor(Tone tone);
QColor toneColor(Tone tone, double opacity);

// Sets a widget's font and text colour.
void applyText(QWidget* widget, TextStyle style, Tone tone = Tone::primary);
void applyText(QWidget* widget, const QFont& font, Tone tone = Tone::primary);
void applyText(QWidget* widget, const QFont& font, const QColor& colour);

namespace Metrics {
constexpr int menuWidth = 340;  // fixed widths include their padding
constexpr int pairingWidth = 400;
constexpr int pairingHeight = 460;
constexpr int welcomeWidth = 560;
constexpr int welcomeHeight = 620;
constexpr int editorWidth = 480;
constexpr int editorHeight = 440;
constexpr int largeButtonHeight = 32;
constexpr int regularButtonHeight = 26;
constexpr int smallButtonHeight = 22;
}  // namespace Metrics

// The separator between parts of one line: a space, U+00B7, a space.
inline const QString lineSeparator = QStringLiteral(" \u00B7 ");

// The application's appearance: the Fusion style, DejaVu Sans as the font, a
// light palette, and the Adwaita icon theme (set explicitly, so symbols show
// under any desktop and under Xvfb).
void installAppearance(QApplication& application);

}  // namespace vestrel
