#pragma once
// SwitchButton: an on/off switch (a checkable button drawn as a track with a
// knob). Like every control here, its owner writes back to the model only
// from `clicked` (the owner's own action), never from `toggled`.

#include <QAbstractButton>

namespace vestrel {

class SwitchButton : public QAbstractButton {
public:
    enum class Size { mini, small, regular };

    explicit SwitchButton(QWidget* parent = nullptr, Size size = Size::small);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    Size size_;
};

}  // namespace vestrel
