#pragma once
// Labels for text that may come from outside. Both show their text as plain
// text only; never use a bare QLabel (it reads anything that looks like HTML
// as rich text) for a device name, a viewer's text or a message.
//
// PlainLabel: plain text that may wrap onto several lines.
// ElidedLabel: one line, cut with an ellipsis to the width it gets.

#include <QLabel>
#include <QString>
#include <QWidget>

namespace vestrel {

class PlainLabel : public QLabel {
public:
    explicit PlainLabel(const QString& text = {}, QWidget* parent = nullptr);
    // Sets the text after making it safe to show (see plain_text.hpp).
    void setPlainText(const QString& text);
    void setWrapping(bool wraps);
};

class ElidedLabel : public QWidget {
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    // What is drawn at the current width.
    QString displayedText() const;
    void setElideMode(Qt::TextElideMode mode);
    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Qt::TextElideMode mode_ = Qt::ElideRight;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace vestrel
