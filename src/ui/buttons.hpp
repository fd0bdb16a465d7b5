#pragma once
// Button looks shared by the views: control sizes and the prominent (filled
// with the tint) style. A view's buttons are plain QPushButtons that never
// act as a dialog's default button, so Return does nothing unless a view
// binds it on purpose.

#include <QPushButton>

namespace vestrel {

enum class ControlSize { mini, small, regular, large };

// A push button with the text, the size and, when prominent, the tint fill.
QPushButton* makeButton(const QString& text, ControlSize size = ControlSize::regular, bool prominent = false,
                        QWidget* parent = nullptr);
void setControlSize(QPushButton* button, ControlSize size);
void setProminent(QPushButton* button, bool prominent);

}  // namespace vestrel
