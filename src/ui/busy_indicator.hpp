#pragma once
// BusyIndicator: a small spinning arc for work whose end isn't known (a run
// that is still going). It turns only while it is on screen. Main actor only.

#include <QTimer>
#include <QWidget>

namespace vestrel {

class BusyIndicator : public QWidget {
public:
    // `diameter` is the arc's size, centred in a frame of `frame`.
    BusyIndicator(QSize frame, int diameter, QWidget* parent = nullptr);
    bool spinning() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    int angle_ = 0;
    QTimer timer_;
};

}  // namespace vestrel
