/*
 * Builds the rows of the menu: the host header, section and setting labels, and a row each for a
 * viewer, a permission and a paired device. The header watches the model and refreshes itself. The
 * other rows are filled once from the values passed in, so showing new values takes new rows.
 * Their buttons call the function they were given and leave the row in place; removing or hiding
 * it is up to the owner.
 */
#include "ui/menu_rows.hpp"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/buttons.hpp"
#include "ui/labels.hpp"
#include "ui/plain_text.hpp"
#include "ui/symbol_catalog.hpp"
#include "ui/symbol_tile.hpp"
#include "ui/ui_style.hpp"

namespace vestrel {
namespace {

QString rowText(const std::string& text) { return plainDisplayText(text); }

// The header's tile: a circle with a blue-to-violet gradient, the Mac's
// symbol in white, and a soft indigo shadow.
class HeaderTile : public QWidget {
public:
    // setGraphicsEffect gives the tile ownership of the shadow. The effect draws beyond the fixed
    // 44 by 44 square, and the surrounding layout doesn't count that extra space.
    HeaderTile(std::string symbol, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol)) {
        setFixedSize(44, 44);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(toneColor(Tone::indigo, 0.35));
        shadow->setBlurRadius(16);
        shadow->setOffset(0, 3);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Runs from the top left corner to the bottom right, so both ends of the gradient lie
        // outside the circle and its edge shows slightly mixed colours.
        QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
        gradient.setColorAt(0, QColor::fromRgbF(0.36f, 0.55f, 1.0f));
        gradient.setColorAt(1, QColor::fromRgbF(0.42f, 0.27f, 0.95f));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(rect());
        const int pixels = 19;
        // Integer division puts the symbol at (44 - 19) / 2 = 12, with 13 pixels left on the far
        // sides. Asking for the pixmap at each paint, with the current pixel ratio, lets it follow
        // the window to a screen of another density.
        painter.drawPixmap(QRect((width() - pixels) / 2, (height() - pixels) / 2, pixels, pixels),
                           SymbolCatalog::pixmap(symbol_, pixels, Qt::white, devicePixelRatioF()));
    }

private:
    std::string symbol_;
};

// A 7 by 7 circle in one plain colour. It has no valid colour until setColour is called;
// HostHeader does so before its constructor ends.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }
    void setColour(const QColor& colour) {
        colour_ = colour;
        update();
    }
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(rect());
    }

private:
    QColor colour_;
};

QPushButton* borderlessButton(const QString& text, QWidget* parent) {
    auto* button = makeButton(text, ControlSize::small, false, parent);
    button->setFlat(true);
    applyText(button, TextStyle::caption, Tone::tint);
    return button;
}

}  // namespace

// The upper case is written into the text itself: a title "Settings" reads back as "SETTINGS",
// also to code that searches labels by their text.
QLabel* makeSectionTitle(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title.toUpper(), parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("sectionTitle"));
    applyText(label, textFont(TextStyle::caption, QFont::DemiBold), Tone::secondary);
    return label;
}

// Both labels are made in every case, and an empty detail is only hidden. Code can therefore look
// it up by its object name and toggle it later, as MenuContent does for opening at login.
QWidget* makeSettingLabel(const QString& title, const QString& detail, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* titleLabel = new PlainLabel(title, box);
    titleLabel->setObjectName(QStringLiteral("settingTitle"));
    applyText(titleLabel, TextStyle::body);
    column->addWidget(titleLabel);
    auto* detailLabel = new PlainLabel(detail, box);
    detailLabel->setObjectName(QStringLiteral("settingDetail"));
    detailLabel->setWrapping(true);
    applyText(detailLabel, TextStyle::caption, Tone::secondary);
    detailLabel->setVisible(!detail.isEmpty());
    column->addWidget(detailLabel);
    return box;
}

// The symbol is read once, here, and stays as it was; name, status and dot follow the model. The
// closing sync() fills them for the first time.
HostHeader::HostHeader(std::shared_ptr<HostModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("hostHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new HeaderTile(model_->symbol(), this), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    name_ = new ElidedLabel({}, this);
    name_->setObjectName(QStringLiteral("macName"));
    applyText(name_, TextStyle::headline);
    lines->addWidget(name_);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    dot_ = new StatusDot(this);
    dot_->setObjectName(QStringLiteral("statusDot"));
    statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
    status_ = new ElidedLabel({}, this);
    status_->setObjectName(QStringLiteral("statusLine"));
    applyText(status_, TextStyle::subheadline, Tone::secondary);
    statusRow->addWidget(status_, 1);
    lines->addLayout(statusRow);
    row->addLayout(lines, 1);

    using P = HostModel::Property;
    for (P property : {P::macName, P::serverState, P::isOnConsole, P::viewers}) {
        observations_.push_back(model_->observe(property, [this] { sync(); }));
    }
    sync();
}

void HostHeader::sync() {
    name_->setText(rowText(model_->macName()));
    status_->setText(rowText(model_->statusLine()));
    // The cast relies on the constructor having stored a StatusDot in dot_; with a widget of
    // another type it would be undefined behaviour.
    static_cast<StatusDot*>(dot_)->setColour(toneColor(statusDotTone(model_->serverState(), model_->isOnConsole())));
}

// Shows the viewer as it was when the row was made and keeps no reference to it. The button only
// asks for the disconnect; the row goes when MenuContent rebuilds its list after the model's
// viewers change.
ViewerRow::ViewerRow(const HostModel::Viewer& viewer, std::function<void()> disconnect, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("viewerRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* tile = new SymbolTile({30, 8, false, 15, toneColor(Tone::tint), toneColor(Tone::tint, 0.14)}, this);
    tile->setObjectName(QStringLiteral("platform"));
    tile->setSymbol(platformSymbol(viewer.platform));
    row->addWidget(tile, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* name = new ElidedLabel(rowText(viewer.name), this);
    name->setObjectName(QStringLiteral("name"));
    applyText(name, TextStyle::body);
    auto* detail = new ElidedLabel(
        rowText(viewerDetailLine(viewer.display, viewer.isTestPicture, viewer.isRelayed, viewer.isPeerToPeer)), this);
    detail->setObjectName(QStringLiteral("detail"));
    applyText(detail, TextStyle::caption, Tone::secondary);
    lines->addWidget(name);
    lines->addWidget(detail);
    // The text column takes all spare width. Since the elided labels accept a width of zero, a
    // long name is cut rather than pushing the button out of the row.
    row->addLayout(lines, 1);
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("disconnect"));
    button->setAutoRaise(true);
    button->setToolTip(QStringLiteral("Disconnect"));
    button->setIcon(QIcon(SymbolCatalog::pixmap("xmark.circle.fill", 15, toneColor(Tone::secondary), devicePixelRatioF())));
    button->setIconSize(QSize(15, 15));
    connect(button, &QToolButton::clicked, this, [disconnect = std::move(disconnect)] {
        if (disconnect) disconnect();
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
}

// The detail wraps, so the row's height depends on its width, which is why MenuContent has to
// measure its column for a given width. The row doesn't watch the permission: syncPermissions
// hides it once access is granted.
PermissionRow::PermissionRow(const PermissionRowText& text, std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("permissionRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* tile = new SymbolTile({30, 8, false, 15, toneColor(Tone::orange), toneColor(Tone::orange, 0.15)}, this);
    tile->setSymbol(text.symbol);
    row->addWidget(tile, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* title = new PlainLabel(QString::fromStdString(text.title), this);
    title->setObjectName(QStringLiteral("title"));
    applyText(title, TextStyle::body);
    auto* detail = new PlainLabel(QString::fromStdString(text.detail), this);
    detail->setWrapping(true);
    applyText(detail, TextStyle::caption, Tone::secondary);
    lines->addWidget(title);
    lines->addWidget(detail);
    row->addLayout(lines, 1);
    auto* allow = makeButton(QStringLiteral("Allow\u2026"), ControlSize::small, false, this);
    allow->setObjectName(QStringLiteral("allow"));
    connect(allow, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
    row->addWidget(allow, 0, Qt::AlignVCenter);
}

// `now` is passed in, so the rows of one list can share the same moment. The caption stays as
// worked out here until the list is rebuilt, which MenuContent also does each time it is shown.
PairedDeviceRow::PairedDeviceRow(const PairedDevice& device, std::chrono::system_clock::time_point now,
                                 std::function<void()> forget, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pairedDeviceRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* symbol = new SymbolIcon(18, 16, this);
    symbol->setSymbol(platformSymbol(device.platform), toneColor(Tone::secondary));
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* name = new ElidedLabel(rowText(device.deviceName), this);
    name->setObjectName(QStringLiteral("name"));
    applyText(name, TextStyle::body);
    auto* caption = new ElidedLabel(rowText(pairedDeviceCaption(device.pairedAt, device.lastUsed, now)), this);
    caption->setObjectName(QStringLiteral("caption"));
    applyText(caption, TextStyle::caption, Tone::secondary);
    lines->addWidget(name);
    lines->addWidget(caption);
    row->addLayout(lines, 1);
    auto* forgetButton = borderlessButton(QStringLiteral("Forget"), this);
    forgetButton->setObjectName(QStringLiteral("forget"));
    // An empty function is allowed here, as in the viewer and permission rows: the button then
    // does nothing.
    connect(forgetButton, &QPushButton::clicked, this, [forget = std::move(forget)] {
        if (forget) forget();
    });
    row->addWidget(forgetButton, 0, Qt::AlignVCenter);
}

}  // namespace vestrel
