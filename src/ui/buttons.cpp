/*
 * Sets up push buttons in a shared look: makeButton creates one, takes it out of default-button
 * handling, then applies size and fill through the two setters. Those can also be called later on
 * an existing button, as each overwrites what it set before.
 */
#include "ui/buttons.hpp"

#include "ui/ui_style.hpp"

namespace vestrel {

void setControlSize(QPushButton* button, ControlSize size) {
    // Starting values are those of the regular size; large changes only the height.
    int height = Metrics::regularButtonHeight;
    int pixels = textStyleMetrics(TextStyle::body).pixelSize;
    switch (size) {
        case ControlSize::mini:
            height = 18;
            pixels = 10;
            break;
        case ControlSize::small:
            height = Metrics::smallButtonHeight;
            pixels = 11;
            break;
        case ControlSize::regular: break;
        case ControlSize::large: height = Metrics::largeButtonHeight; break;
    }
    QFont font = button->font();
    font.setPixelSize(pixels);
    button->setFont(font);
    button->setMinimumHeight(height);
}

void setProminent(QPushButton* button, bool prominent) {
    if (!prominent) {
        // An empty sheet removes the fill and gives the button back its normal style.
        button->setStyleSheet({});
        return;
    }
    const QColor tint = toneColor(Tone::tint);
    // name() leaves out alpha, so the disabled fill, a 20% primary, is written as HexArgb to keep
    // it.
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: none;"
                                         " border-radius: 6px; padding: 4px 14px; }"
                                         "QPushButton:pressed { background-color: %2; }"
                                         "QPushButton:disabled { background-color: %3; color: rgba(255,255,255,180); }")
                              .arg(tint.name(), tint.darker(120).name(), toneColor(Tone::primary, 0.2).name(QColor::HexArgb)));
}

QPushButton* makeButton(const QString& text, ControlSize size, bool prominent, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // A push button inside a dialog is auto-default unless told otherwise, and would then react to
    // Return.
    button->setAutoDefault(false);
    button->setDefault(false);
    setControlSize(button, size);
    setProminent(button, prominent);
    return button;
}

}  // namespace vestrel
